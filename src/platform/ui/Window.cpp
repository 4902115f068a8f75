#include "platform/ui/Window.h"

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
}

void Window::makeKeyWindow() { keyWindowInstance = this; }

bool Window::isKeyWindow() const { return keyWindowInstance == this; }

Window* Window::keyWindow() { return keyWindowInstance; }

} // namespace quoravel::platform::ui
