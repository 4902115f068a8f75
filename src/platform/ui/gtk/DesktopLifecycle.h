#pragma once

#include "platform/ui/controllers/Application.h"

#include <memory>

typedef struct _GtkWindow GtkWindow;
typedef struct _GdkSurface GdkSurface;
typedef struct _GMemoryMonitor GMemoryMonitor;

namespace quoravel::platform::ui::gtk {

// The desktop's side of the application's life cycle: the window that
// shows the app decides its state, and the system's memory monitor its
// memory warnings.
//
//   window shown and focused              -> active
//   window shown, another window focused  -> inactive
//   window minimised or not shown         -> background
//
// The facts come from GTK (the window's `is-active`, its mapping, the
// toplevel surface's minimised state) and GLib's GMemoryMonitor
// ("low-memory-warning", any level). Each change is applied on the next turn
// of the main RunLoop through Application::setState, which steps through
// the states between and tells the delegate; a memory warning reaches
// Application::receiveMemoryWarning. Main thread; holds a reference to the
// window while it lives.
class DesktopLifecycle {
public:
    DesktopLifecycle(GtkWindow* window, Application& application);
    ~DesktopLifecycle();
    DesktopLifecycle(const DesktopLifecycle&) = delete;
    DesktopLifecycle& operator=(const DesktopLifecycle&) = delete;

    // The state the window's facts give.
    static ApplicationState stateFor(bool focused, bool shown, bool minimised);

    // Reads the window now and moves the application to the state it gives.
    void update();
    // The memory monitor the warnings come from (the process's default one).
    GMemoryMonitor* memoryMonitor() const { return memory_; }

private:
    struct Callbacks;
    void scheduleUpdate();
    void followSurface();

    GtkWindow* window_;
    Application& application_;
    GdkSurface* surface_ = nullptr;
    GMemoryMonitor* memory_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quoravel::platform::ui::gtk
