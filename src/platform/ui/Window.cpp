#include "platform/ui/Window.h"

#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ViewController.h"

namespace quoravel::platform::ui {

namespace {
Window* keyWindowInstance = nullptr;
}

Window::Window(const Rect& frame) : View(frame) {}

Window::~Window() {
    if (keyWindowInstance == this)
        keyWindowInstance = nullptr;
}

void Window::makeKeyAndVisible() {
    makeKeyWindow();
    setHidden(false);
    if (rootViewController_ && rootViewController_->appearanceState() == ViewController::AppearanceState::Disappeared) {
        rootViewController_->beginAppearanceTransition(true, false);
        rootViewController_->endAppearanceTransition();
    }
}

void Window::makeKeyWindow() {
    keyWindowInstance = this;
    if (auto self = weak_from_this().lock())
        Application::shared().addWindow(std::static_pointer_cast<Window>(self));
}

bool Window::isKeyWindow() const { return keyWindowInstance == this; }

Window* Window::keyWindow() { return keyWindowInstance; }

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (controller == rootViewController_)
        return;
    auto old = std::move(rootViewController_);
    rootViewController_ = std::move(controller);
    bool shown = !isHidden() && isKeyWindow();
    if (old && shown)
        old->beginAppearanceTransition(false, false);
    if (rootViewController_) {
        auto& view = rootViewController_->view();
        view->setFrame(bounds());
        view->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        if (shown)
            rootViewController_->beginAppearanceTransition(true, false);
        insertSubview(view, 0);
    }
    if (old && old->isViewLoaded() && old->viewIfLoaded()->superview() == this)
        old->viewIfLoaded()->removeFromSuperview();
    if (old && shown)
        old->endAppearanceTransition();
    if (rootViewController_ && shown)
        rootViewController_->endAppearanceTransition();
    if (auto self = weak_from_this().lock())
        Application::shared().addWindow(std::static_pointer_cast<Window>(self));
}

} // namespace quoravel::platform::ui
