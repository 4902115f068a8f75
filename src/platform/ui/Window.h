#pragma once

#include "platform/ui/View.h"

namespace quoravel::platform::ui {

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
};

} // namespace quoravel::platform::ui
