#include "GallerySupport.h"

#include "bridge/BridgeTestSupport.h"
#include "bridge/PageViewManagers.h"
#include "bridge/PlaybackBridgeFixture.h"
#include "bridge/ReactHandlerRegistrar.h"
#include "bridge/ReactViewController.h"
#include "platform/script/ScriptRootView.h"
#include "platform/script/ScriptViewManager.h"
#include "platform/services/NativeAdLibrary.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "views/HexColor.h"

namespace quoravel::test {
namespace {

using nlohmann::json;
using namespace platform::ui;

// The runtime page host: under its launch overlay, then showing a page of
// buttons and a page with the mini player bar placed in it.
class BridgeGallery : public PlaybackBridgeFixture {
protected:
    ~BridgeGallery() override {
        platform::ScriptViewManagerRegistry::reset();
        Application::resetShared();
        Screen::resetMain();
    }
    std::shared_ptr<bridge::ReactViewController> host(const std::string& module, json props) {
        return std::make_shared<bridge::ReactViewController>(module, std::move(props), page.sharedBridge(), registrar,
                                                             player, nullptr, nullptr);
    }
    PageRecorder page{*this};
    std::shared_ptr<bridge::ReactHandlerRegistrar> registrar =
        std::make_shared<bridge::ReactHandlerRegistrar>(page.sharedBridge(), player, bridge::ReactHandlerRegistrar::Factories{});
};

TEST_F(BridgeGallery, runtimePageHost) {
    QUORAVEL_GALLERY_FOLDER(folder, "bridge");
    bridge::registerPageViewManagers(nullptr, [] {
        auto bar = Label::create();
        bar->setText("  Night Set - DJ One");
        bar->setTextColor(Color::white());
        bar->setBackgroundColor(views::HexColor::literal("#1f2a35"));
        return bar;
    });
    auto window = Window::create(Screen::main().bounds);
    window->makeKeyAndVisible();

    auto buttons = host("Buttons", {{"buttons", json::array({{{"testID", "play"}, {"title", "Play Night Set"}},
                                                             {{"testID", "queue"}, {"title", "Add to Queue"}},
                                                             {{"testID", "menu"}, {"title", "More"}}})}});
    window->setRootViewController(buttons);
    test::gallery::snap(*window, folder, "page-host-launch-overlay");
    ASSERT_TRUE(waitUntil([&] { return buttons->rootView()->hasContent(); }));
    drain();
    advanceSeconds(0.1);
    test::gallery::snap(*window, folder, "page-host-overlay-fading");
    advanceSeconds(0.2);
    test::gallery::snap(*window, folder, "page-host-buttons");

    auto placed = host("Placed", {{"miniPlayers", 1}});
    window->setRootViewController(placed);
    ASSERT_TRUE(waitUntil([&] { return placed->rootView()->hasContent(); }));
    drain();
    advanceSeconds(0.3);
    test::gallery::snap(*window, folder, "page-host-mini-player");
}

} // namespace
} // namespace quoravel::test
