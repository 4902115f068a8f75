/*
 * Derives the application's state from the GTK window's focus, mapping and minimised flag, and
 * passes on low-memory warnings. Signal handlers do not act on the state themselves: they post an
 * update to the main run loop, which reads all three conditions afresh and sets the result. The
 * minimised flag belongs to the GDK surface, which can come and go with the window's realisation,
 * so followSurface moves the listener along. The object holds references to the window, the
 * surface and the memory monitor until its destructor.
 */
#include "platform/ui/gtk/DesktopLifecycle.h"

#include "platform/foundation/RunLoop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace quoravel::platform::ui::gtk {

struct DesktopLifecycle::Callbacks {
    static void changed(GObject*, GParamSpec*, gpointer self) { static_cast<DesktopLifecycle*>(self)->scheduleUpdate(); }
    static void mappedOrNot(GtkWidget*, gpointer self) { static_cast<DesktopLifecycle*>(self)->scheduleUpdate(); }
    static void realized(GtkWidget*, gpointer self) {
        auto* lifecycle = static_cast<DesktopLifecycle*>(self);
        // Realising gives the window its surface, so the state listener has to be attached here.
        lifecycle->followSurface();
        lifecycle->scheduleUpdate();
    }
    static void lowMemory(GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer self) {
        auto* lifecycle = static_cast<DesktopLifecycle*>(self);
        // The posted work may run after this object is gone; the weak pointer expires with it and
        // the warning is then dropped.
        std::weak_ptr<bool> alive = lifecycle->alive_;
        Application* application = &lifecycle->application_;
        RunLoop::main().post([alive, application] {
            if (alive.lock())
                application->receiveMemoryWarning();
        });
    }
};

DesktopLifecycle::DesktopLifecycle(GtkWindow* window, Application& application)
    : window_(GTK_WINDOW(g_object_ref(window))), application_(application) {
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(Callbacks::changed), this);
    // After GTK's own handlers, so that the mapped flag is already the new one.
    g_signal_connect_after(window_, "map", G_CALLBACK(Callbacks::mappedOrNot), this);
    g_signal_connect_after(window_, "unmap", G_CALLBACK(Callbacks::mappedOrNot), this);
    g_signal_connect_after(window_, "realize", G_CALLBACK(Callbacks::realized), this);
    // The window may be realised already, in which case no realize signal would come for its
    // present surface.
    followSurface();
    memory_ = g_memory_monitor_dup_default();
    if (memory_)
        g_signal_connect(memory_, "low-memory-warning", G_CALLBACK(Callbacks::lowMemory), this);
    // Sets the first state without waiting for a signal.
    scheduleUpdate();
}

DesktopLifecycle::~DesktopLifecycle() {
    *alive_ = false;
    // The handlers carry a raw pointer to this object, and the window, surface and monitor may
    // outlive it, so they are disconnected before the references are dropped.
    g_signal_handlers_disconnect_by_data(window_, this);
    if (surface_) {
        g_signal_handlers_disconnect_by_data(surface_, this);
        g_object_unref(surface_);
    }
    if (memory_) {
        g_signal_handlers_disconnect_by_data(memory_, this);
        g_object_unref(memory_);
    }
    g_object_unref(window_);
}

ApplicationState DesktopLifecycle::stateFor(bool focused, bool shown, bool minimised) {
    // Being out of sight outweighs focus: a window that is focused but minimised is Background,
    // while one shown without focus is Inactive.
    if (!shown || minimised)
        return ApplicationState::Background;
    return focused ? ApplicationState::Active : ApplicationState::Inactive;
}

void DesktopLifecycle::followSurface() {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    // An unchanged surface keeps its one handler; connecting again would double the updates.
    if (surface == surface_)
        return;
    if (surface_) {
        g_signal_handlers_disconnect_by_data(surface_, this);
        g_object_unref(surface_);
    }
    // GTK lends the surface without a reference, so one is taken to keep the later disconnect
    // valid.
    surface_ = surface ? GDK_SURFACE(g_object_ref(surface)) : nullptr;
    if (surface_)
        g_signal_connect(surface_, "notify::state", G_CALLBACK(Callbacks::changed), this);
}

// Several signals in a row post several updates, each reading the conditions when it runs, so the
// last one settles the state.
void DesktopLifecycle::scheduleUpdate() {
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main().post([alive, this] {
        if (alive.lock())
            update();
    });
}

void DesktopLifecycle::update() {
    followSurface();
    // The surface may be null before realisation, which counts as not minimised; the mapped flag
    // then makes the state Background.
    bool minimised = surface_ && GDK_IS_TOPLEVEL(surface_) &&
                     (gdk_toplevel_get_state(GDK_TOPLEVEL(surface_)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    application_.setState(stateFor(gtk_window_is_active(window_), gtk_widget_get_mapped(GTK_WIDGET(window_)), minimised));
}

} // namespace quoravel::platform::ui::gtk
