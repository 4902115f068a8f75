#pragma once

#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>

namespace quoravel::platform::ui {

class ViewController;

// The root of a view tree shown on a screen. At most one window is the key
// window (the one that takes input); the desktop host shows it. Main thread.
class Window : public View {
public:
    explicit Window(const Rect& frame = {});
    ~Window() override;

    static std::shared_ptr<Window> create(const Rect& frame) { return std::make_shared<Window>(frame); }

    // Makes this the key window and shows it (un-hides it).
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    // The key window, or none. Not owned: the application keeps its windows.
    static Window* keyWindow();

    // The controller whose view fills the window (controllers/). Replacing
    // it takes the old root's view out and puts the new one in at the
    // window's size; while the window is shown, the old root gets
    // viewWillDisappear/viewDidDisappear and the new one
    // viewWillAppear/viewDidAppear (not animated). Making the window key and
    // visible makes its root appear. The window joins the application's
    // windows (Application::addWindow).
    const std::shared_ptr<ViewController>& rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Whoever shows the window (the desktop host) is told when a layer in it
    // changed what it shows, with the part of the layer (in its own
    // coordinates) that changed when only that did and the layer stayed
    // where it was, else none (anything of it may have moved); and of each
    // view that enters it (the view itself, then each of its subviews),
    // after its didMoveToWindow. One observer of each; empty to stop.
    using DisplayObserver = std::function<void(const Layer&, const std::optional<Rect>& area)>;
    void setDisplayObserver(DisplayObserver observer) { displayObserver_ = std::move(observer); }
    void setViewEnteredObserver(std::function<void(View&)> observer) { viewEnteredObserver_ = std::move(observer); }
    void layerDisplayChanged(const Layer& layer, const std::optional<Rect>& area = std::nullopt) {
        if (displayObserver_)
            displayObserver_(layer, area);
    }
    void viewDidEnter(View& view) {
        if (viewEnteredObserver_)
            viewEnteredObserver_(view);
    }

private:
    std::shared_ptr<ViewController> rootViewController_;
    DisplayObserver displayObserver_;
    std::function<void(View&)> viewEnteredObserver_;
};

} // namespace quoravel::platform::ui
