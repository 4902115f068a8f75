#pragma once

namespace quoravel::platform::ui {
class View;
}

namespace quoravel::platform::ui::layout {

// Solves the constraints of a view tree and assigns the frames. Main thread.
class LayoutEngine {
public:
    // Solves every constraint held by `root` and its descendants, and sets the
    // frames of the views they place through View::setFrame. Called by
    // View::layoutIfNeeded before any layoutSubviews runs.
    static void updateLayout(View& root);
};

} // namespace quoravel::platform::ui::layout
