/*
 * Describes three native views that pages can place by name, each through a manager whose create
 * function makes the view for a placement. registerPageViewManagers hands all three to the
 * registry. What a view needs from the app, the presenter or the mini player factory, is captured
 * by value in its create function and so lives as long as that function does.
 */
#include "bridge/PageViewManagers.h"

#include "bridge/NativeAdElementView.h"

#include <cstdio>

namespace quoravel::bridge {

platform::ScriptViewManager NativeAdViewManager::manager(NativeAdView::PresentingController presentingController) {
    platform::ScriptViewManager manager;
    manager.name = "NativeAdView";
    // The presenter is copied into each view, not moved, because create may run many times.
    manager.create = [presentingController](platform::ScriptEventEmitter emit) {
        return std::make_shared<NativeAdView>(std::move(emit), presentingController);
    };
    return manager;
}

platform::ScriptViewManager NativeAdElementViewManager::manager() {
    platform::ScriptViewManager manager;
    manager.name = "NativeAdElementView";
    manager.create = [](platform::ScriptEventEmitter) { return std::make_shared<NativeAdElementView>(); };
    manager.setProperty = [](platform::ui::View& view, const std::string& property, const nlohmann::json& value) {
        // The setter receives a plain View, so the cast confirms that it is the kind this manager
        // makes.
        auto* element = dynamic_cast<NativeAdElementView*>(&view);
        if (!element)
            return;
        // An unknown property or a value of the wrong type is ignored, and the element keeps what
        // it had: "tappable" given as 1 changes nothing.
        if (property == "elementType" && value.is_string())
            element->setElementType(value.get<std::string>());
        else if (property == "tappable" && value.is_boolean())
            element->setTappable(value.get<bool>());
    };
    return manager;
}

platform::ScriptViewManager MiniPlayerViewManager::manager(MiniPlayerFactory createMiniPlayer) {
    platform::ScriptViewManager manager;
    manager.name = "MiniPlayer";
    manager.create = [createMiniPlayer](platform::ScriptEventEmitter) -> std::shared_ptr<platform::ui::View> {
        // Without a factory the placement yields a null view, which the log line shows as
        // "(null)".
        auto view = createMiniPlayer ? createMiniPlayer() : nullptr;
        // Every placement leaves its line in the system log (standard error).
        std::fprintf(stderr, "MiniPlayerView: %s\n", view ? view->description().c_str() : "(null)");
        return view;
    };
    return manager;
}

void registerPageViewManagers(NativeAdView::PresentingController presentingController,
                              MiniPlayerViewManager::MiniPlayerFactory createMiniPlayer) {
    platform::ScriptViewManagerRegistry::registerManager(NativeAdViewManager::manager(std::move(presentingController)));
    platform::ScriptViewManagerRegistry::registerManager(NativeAdElementViewManager::manager());
    platform::ScriptViewManagerRegistry::registerManager(MiniPlayerViewManager::manager(std::move(createMiniPlayer)));
}

} // namespace quoravel::bridge
