#pragma once

namespace quoravel::platform::ui {

class GestureRecognizer;
class Touch;

// Lets an owner steer a recogniser: whether it may look at a touch, whether
// it may leave the possible state, and whether it may run alongside another.
// Held weakly by the recogniser. Main thread; called during touch delivery,
// so it must not add or remove recognisers of the views under the touch.
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    // Asked when a touch goes down; false hides that touch from the recogniser.
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer& recognizer, const Touch& touch) {
        return true;
    }
    // Asked when the recogniser is about to begin (or, for a discrete one, to
    // recognise); false makes it fail.
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) { return true; }
    // Asked of either side's delegate when one of two recognisers under the
    // same touches is about to begin while the other is possible or running;
    // true from either lets both run.
    virtual bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer& recognizer,
                                                                GestureRecognizer& other) {
        return false;
    }
};

} // namespace quoravel::platform::ui
