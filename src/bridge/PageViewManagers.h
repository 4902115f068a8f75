#pragma once

#include "bridge/NativeAdView.h"
#include "platform/script/ScriptViewManager.h"

#include <functional>
#include <memory>

namespace quoravel::platform::ui {
class View;
}

namespace quoravel::bridge {

// "NativeAdView": a new NativeAdView per placement; event "onAdLoad".
class NativeAdViewManager {
public:
    static platform::ScriptViewManager manager(NativeAdView::PresentingController presentingController);
};

// "NativeAdElementView": properties "elementType" (text) and "tappable".
class NativeAdElementViewManager {
public:
    static platform::ScriptViewManager manager();
};

// "MiniPlayer": a new mini player bar per placement, made by the shell's
// factory (the bar shows and controls the current entry by itself); each
// placement writes "MiniPlayerView: " and the bar's description to standard
// error.
class MiniPlayerViewManager {
public:
    using MiniPlayerFactory = std::function<std::shared_ptr<platform::ui::View>()>;
    static platform::ScriptViewManager manager(MiniPlayerFactory createMiniPlayer);
};

// Registers the three with every root view of the process. Main thread.
void registerPageViewManagers(NativeAdView::PresentingController presentingController,
                              MiniPlayerViewManager::MiniPlayerFactory createMiniPlayer);

} // namespace quoravel::bridge
