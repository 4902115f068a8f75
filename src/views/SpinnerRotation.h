#pragma once

#include "platform/ui/Layer.h"

#include <string>

namespace quoravel::views {

// The turning of the app's spinners: half a turn every 0.6 s, cumulative
// (so it never jumps back), 10000 passes, under one key so that adding it
// again replaces the running one. Main thread.
class SpinnerRotation {
public:
    static constexpr const char* key = "rotationAnimation";
    static constexpr const char* keyPath = "transform.rotation.z";
    static constexpr double passDuration = 0.6;
    static constexpr double passes = 10000;

    static void add(platform::ui::Layer& layer, double halfTurn);
    // The 0.2 s fade of a spinner's alpha.
    static void fade(platform::ui::View& view, double alpha);
};

} // namespace quoravel::views
