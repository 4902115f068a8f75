#pragma once

#include "platform/ui/Geometry.h"

#include <functional>
#include <optional>
#include <string>

namespace quoravel::platform::ui {

class View;

// Small presentation-only moves for the table and its cells: each adds a
// layer animation that shows a view travelling from where it was shown to
// where its model already is (or, for an exit, away from it), so the model
// stays exact at once and hit testing uses the final places. Animations are
// keyed so that a newer move of the same kind takes over from the value on
// screen. `onStop` (optional) runs once with whether the move ran to its
// end. Durations are in seconds; a duration of 0 or less adds nothing and
// calls nothing. Main thread.
class ViewMotion {
public:
    using Stop = std::function<void(bool finished)>;

    // The frame the view shows now (its layer's presented position and
    // bounds; transforms are not taken into account).
    static Rect presentedFrame(const View& view);
    // From `from` to the model frame; nothing when they are equal. Returns
    // whether an animation was added.
    static bool moveFrom(View& view, const Rect& from, double duration, Stop onStop = {});
    // From the model frame to `to` (an exit); returns whether added.
    static bool moveTo(View& view, const Rect& to, double duration, Stop onStop = {});
    // Opacity from `from` (0 by default) to the model's, or from `from` (the
    // model's by default) to 0; a fade that takes over from another passes
    // the opacity shown when it began.
    static bool fadeIn(View& view, double duration, Stop onStop = {}, std::optional<double> from = std::nullopt);
    static bool fadeOut(View& view, double duration, Stop onStop = {}, std::optional<double> from = std::nullopt);
    // Removes every move this class added to the view (they stop with
    // finished = false).
    static void stop(View& view);

    static constexpr const char* positionKey = "motion.position";
    static constexpr const char* boundsKey = "motion.bounds";
    static constexpr const char* opacityKey = "motion.opacity";
};

} // namespace quoravel::platform::ui
