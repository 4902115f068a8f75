#pragma once

#include "nativescreens/QVDialogView.h"

#include "platform/ui/View.h"

#include <functional>
#include <memory>

namespace quoravel::nativescreens {

// A full-screen container that shows one dialog card at a time in a
// placeholder 80 % of its width: the first card drops in from above with a
// spring, each next one swings in from the bottom left while the current
// one flies out to the bottom right, and the last one shrinks away. Main
// thread; completions run on the main loop when the animation ends.
class QVDialogFlowView : public platform::ui::View {
public:
    using Completion = std::function<void(bool finished)>;

    explicit QVDialogFlowView(const platform::ui::Rect& frame = {});
    static std::shared_ptr<QVDialogFlowView> create(const platform::ui::Rect& frame = {}) {
        return std::make_shared<QVDialogFlowView>(frame);
    }

    const std::shared_ptr<QVDialogView>& currentDialogView() const { return currentDialogView_; }
    const std::shared_ptr<platform::ui::View>& placeholder() const { return placeholder_; }

    // With the current card: nothing happens and the completion is not
    // called. An interrupted change keeps the old card current.
    void transitionToDialog(const std::shared_ptr<QVDialogView>& dialog, Completion completion = {});
    // Without a current card: nothing happens and the completion is not called.
    void dismissCurrentDialog(Completion completion = {});

private:
    std::shared_ptr<platform::ui::View> placeholder_;
    std::shared_ptr<QVDialogView> currentDialogView_;
};

} // namespace quoravel::nativescreens
