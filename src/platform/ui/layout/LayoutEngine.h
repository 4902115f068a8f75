#pragma once

namespace quoravel::platform::ui {
class View;
}

namespace quoravel::platform::ui::layout {

// Solves the constraints of a view tree and assigns the frames. Main thread.
//
// Each root view keeps one solver across passes, so a pass after a changed
// constant, priority, intrinsic size or code-set frame only re-optimises what
// moved. The solver's unknowns are every constrained view's left, top, width
// and height in the root's coordinates; its superviews come along, held to
// their frames unless constraints place them. A view that translates its
// autoresizing mask keeps its frame (it's pinned); the others get the solved
// frame, rounded to the main screen's pixel grid, through View::setFrame,
// parents before children. A view's intrinsic size, on an axis that has one,
// adds "size <= intrinsic" at its hugging priority and "size >= intrinsic" at
// its compression resistance.
//
// A constraint whose item has gone, or has left the subtree of the view that
// holds it, is taken off that view on the next pass.
//
// A required constraint that can't hold with the others is broken: left out
// of the solution (it stays installed and is tried again on later passes)
// and reported once through layoutLog while it stays broken. Layout never
// ends the process over constraints.
class LayoutEngine {
public:
    // Solves every constraint held by `root` and its descendants, and sets the
    // frames of the views they place through View::setFrame. Called by
    // View::layoutIfNeeded before any layoutSubviews runs.
    static void updateLayout(View& root);

    // Forgets the solver kept for root's tree: the next pass builds it anew.
    static void discardState(View& root);
};

} // namespace quoravel::platform::ui::layout
