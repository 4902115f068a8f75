#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel::shell {

class TransitionContainer;

// Told before every swap. Held strongly by the container.
class TransitionContainerDelegate {
public:
    virtual ~TransitionContainerDelegate() = default;
    virtual void transitionContainerWillTransitionTo(TransitionContainer& container,
                                                     platform::ui::ViewController& next) = 0;
};

// Shows exactly one child controller, filling its view, and swaps it for
// another in a 0.3 s animated transition. While a child is shown the
// container's navigation item mirrors the child's (title, title view, left
// and right items), following each change of the child's item.
//
// Swaps are serialised: a swap asked for while one animates waits until it
// completes and then starts from the child that swap left current, so every
// child is observed and released once and the last request ends up shown.
// Main thread only.
class TransitionContainer : public platform::ui::ViewController {
public:
    static std::shared_ptr<TransitionContainer> create(std::shared_ptr<platform::ui::ViewController> first);
    ~TransitionContainer() override;

    // The child now shown; replaced only when a swap's animation completes.
    const std::shared_ptr<platform::ui::ViewController>& currentViewController() const { return current_; }
    bool isSwapping() const { return swapping_; }

    std::shared_ptr<TransitionContainerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<TransitionContainerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Swaps to `next` with `transition` drawn over the 0.3 s animation.
    void transitionTo(std::shared_ptr<platform::ui::ViewController> next,
                      platform::ui::ViewTransition transition = platform::ui::ViewTransition::CrossDissolve);

    // The current child's title (none when it has none); setting stores the
    // container's own and leaves the child alone.
    std::optional<std::string> currentTitle() const;

    void mirrorNavigationItem();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    static constexpr double swapDuration = 0.3;

protected:
    // For subclasses: call `adoptFirstChild` right after make_shared.
    TransitionContainer() = default;
    void adoptFirstChild(std::shared_ptr<platform::ui::ViewController> first);

private:
    void observe(platform::ui::ViewController& child);
    void startSwap(std::shared_ptr<platform::ui::ViewController> next, platform::ui::ViewTransition transition);
    static void fill(platform::ui::View& container, platform::ui::View& child);

    std::shared_ptr<platform::ui::ViewController> current_;
    std::shared_ptr<TransitionContainerDelegate> delegate_;
    platform::ObserverToken itemObservation_;
    bool swapping_ = false;
    // The latest swap asked for while one animates; earlier waiting ones are
    // superseded, since only the last request decides what ends up shown.
    std::shared_ptr<platform::ui::ViewController> pending_;
    platform::ui::ViewTransition pendingTransition_ = platform::ui::ViewTransition::CrossDissolve;
};

// The nearest TransitionContainer among `controller`'s ancestors (never the
// controller itself); none when there is none.
TransitionContainer* transitionContainerOf(const platform::ui::ViewController& controller);

} // namespace quoravel::shell
