#include "platform/ui/gtk/X11WindowLoss.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

// X11's headers last: their macros (None, Bool, Status...) are for this file
// alone, which compiles on its own for that reason.
#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <xcb/xcb.h>

extern "C" {
// Xlib's hook for the errors of one display, called before the process's
// error handler whatever handler GDK has pushed meanwhile (declared in
// Xlibint.h, whose macros clash with C++).
using XWireToError = Bool (*)(Display*, XErrorEvent*, xError*);
XWireToError XESetWireToError(Display*, int, XWireToError);
}

namespace quoravel::platform::ui::gtk {

struct X11WindowLoss::Watch {
    // Cleared by GLib when the window is finalized.
    GtkWindow* window = nullptr;
    std::function<void()> lost;
    // The Xlib display and window while the window is realized on X11.
    Display* xdisplay = nullptr;
    unsigned long xid = 0;
    bool happened = false;
    bool told = false;
};

namespace {

using Watch = X11WindowLoss::Watch;

// Every live watch; the hooks below are process-wide.
std::vector<std::weak_ptr<Watch>>& watches() {
    static std::vector<std::weak_ptr<Watch>> all;
    return all;
}

// The displays whose errors pass through `onWireError`, with the hooks that
// were there before, and the display's name for a connection of our own.
struct HookedDisplay {
    Display* xdisplay;
    std::string name;
    std::array<XWireToError, 256> previous{};
    bool lost = false;
    // GDK's hidden leader of the program's windows, and whether it is gone.
    unsigned long leader = 0;
    bool leaderLost = false;
};
std::vector<HookedDisplay>& hookedDisplays() {
    static std::vector<HookedDisplay> all;
    return all;
}
HookedDisplay* hooked(Display* xdisplay) {
    for (auto& display : hookedDisplays())
        if (display.xdisplay == xdisplay)
            return &display;
    return nullptr;
}

void tell(const std::shared_ptr<Watch>& watch) {
    if (watch->told)
        return;
    watch->told = true;
    // The owner may let the watch go while it is told.
    auto lost = watch->lost;
    if (lost)
        lost();
}

// Marks the loss; the owner hears of it on the main loop, outside Xlib's
// reading of the stream that brought it.
void markLost(const std::shared_ptr<Watch>& watch) {
    if (watch->happened)
        return;
    watch->happened = true;
    if (auto* display = hooked(watch->xdisplay))
        display->lost = true;
    auto* later = new std::weak_ptr<Watch>(watch);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            if (auto watch = static_cast<std::weak_ptr<Watch>*>(data)->lock())
                tell(watch);
            return G_SOURCE_REMOVE;
        },
        later, [](gpointer data) { delete static_cast<std::weak_ptr<Watch>*>(data); });
}

// Which of `xids` the server no longer has, asked on a connection of our
// own (the display's own is locked while its errors are handled). None,
// all taken as still there, when no connection can be made.
std::vector<unsigned long> windowsGone(const std::string& displayName, const std::vector<unsigned long>& xids) {
    std::vector<unsigned long> gone;
    if (xids.empty())
        return gone;
    xcb_connection_t* connection = xcb_connect(displayName.c_str(), nullptr);
    if (!xcb_connection_has_error(connection)) {
        for (unsigned long xid : xids) {
            xcb_generic_error_t* error = nullptr;
            auto cookie = xcb_get_window_attributes(connection, static_cast<xcb_window_t>(xid));
            if (auto* reply = xcb_get_window_attributes_reply(connection, cookie, &error))
                free(reply);
            if (error && error->error_code == BadWindow)
                gone.push_back(xid);
            free(error);
        }
    }
    xcb_disconnect(connection);
    return gone;
}

bool namesWindow(const XErrorEvent* error, unsigned long xid) {
    return error->resourceid == xid && (error->error_code == BadWindow || error->error_code == BadDrawable);
}

// The leader went: every watched window of its display is lost with it.
void leaderLost(HookedDisplay& display) {
    display.leaderLost = true;
    std::vector<std::shared_ptr<Watch>> here;
    for (const auto& weak : watches())
        if (auto watch = weak.lock(); watch && watch->xdisplay == display.xdisplay)
            here.push_back(std::move(watch));
    for (const auto& watch : here)
        markLost(watch);
}

// Every error of a hooked display comes here first. While no watched
// window is lost, an error that shows one gone (naming it, or made by a
// request on something that went with it) marks it lost; any other goes
// on as before. Once one is lost, the display's errors are dropped.
Bool onWireError(Display* xdisplay, XErrorEvent* error, xError* wire) {
    HookedDisplay* display = hooked(xdisplay);
    if (!display)
        return True;
    // GDK keeps the gone leader's id for the rest of the run.
    if (display->leaderLost && namesWindow(error, display->leader))
        return False;
    if (!display->lost) {
        std::vector<std::shared_ptr<Watch>> here;
        std::vector<unsigned long> asked;
        for (const auto& weak : watches())
            if (auto watch = weak.lock(); watch && watch->xdisplay == xdisplay && watch->xid) {
                asked.push_back(watch->xid);
                here.push_back(std::move(watch));
            }
        if (!here.empty() && display->leader && !display->leaderLost)
            asked.push_back(display->leader);
        auto gone = windowsGone(display->name, asked);
        auto isGone = [&](unsigned long xid) {
            return namesWindow(error, xid) || std::find(gone.begin(), gone.end(), xid) != gone.end();
        };
        if (!here.empty() && display->leader && !display->leaderLost && isGone(display->leader))
            leaderLost(*display);
        for (const auto& watch : here)
            if (isGone(watch->xid))
                markLost(watch);
    }
    if (display->lost)
        return False;
    XWireToError previous = display->previous[error->error_code];
    return previous ? previous(xdisplay, error, wire) : True;
}

// GDK's X events, before GDK's own handling: a watched window's
// DestroyNotify is told at once, so that the owner destroys the GtkWindow
// and GDK then meets a surface it has already taken down.
gboolean onXEvent(GdkX11Display* x11Display, gpointer data, gpointer) {
    const auto* event = static_cast<const XEvent*>(data);
    if (event->type != DestroyNotify)
        return FALSE;
    // The leader is no window of GTK's, only GDK's surface: GDK would take
    // it down as one destroyed behind its back (an assertion with the GL
    // renderer), and name it to the window manager all the same. GDK never
    // hears of it; the program's windows end with it.
    HookedDisplay* display = hooked(gdk_x11_display_get_xdisplay(GDK_DISPLAY(x11Display)));
    if (display && display->leader && event->xdestroywindow.window == display->leader) {
        if (!display->leaderLost) {
            leaderLost(*display);
            for (const auto& weak : watches())
                if (auto watch = weak.lock(); watch && watch->xdisplay == display->xdisplay)
                    tell(watch);
        }
        return TRUE;
    }
    std::vector<std::shared_ptr<Watch>> gone;
    for (const auto& weak : watches())
        if (auto watch = weak.lock(); watch && watch->xid && watch->xid == event->xdestroywindow.window)
            gone.push_back(std::move(watch));
    for (const auto& watch : gone) {
        markLost(watch);
        tell(watch);
    }
    return FALSE;
}

void hook(GdkDisplay* display) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    if (hooked(xdisplay))
        return;
    auto& added = hookedDisplays().emplace_back(HookedDisplay{xdisplay, XDisplayString(xdisplay)});
    if (GdkSurface* leader = gdk_x11_display_get_default_group(display))
        added.leader = gdk_x11_surface_get_xid(leader);
    for (int code = 1; code < 256; ++code)
        added.previous[code] = XESetWireToError(xdisplay, code, onWireError);
    g_signal_connect(display, "xevent", G_CALLBACK(onXEvent), nullptr);
    // A later display may come at the same address.
    g_signal_connect(display, "closed", G_CALLBACK(+[](GdkDisplay*, gboolean, gpointer closed) {
        std::erase_if(hookedDisplays(), [closed](const HookedDisplay& d) { return d.xdisplay == closed; });
    }), xdisplay);
}

void realized(GtkWidget* widget, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!GDK_IS_X11_DISPLAY(display) || !surface)
        return;
    hook(display);
    watch->xdisplay = gdk_x11_display_get_xdisplay(display);
    watch->xid = gdk_x11_surface_get_xid(surface);
}

void unrealized(GtkWidget*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    watch->xid = 0;
}

} // namespace

X11WindowLoss::X11WindowLoss(GtkWindow* window, std::function<void()> lost) : watch_(std::make_shared<Watch>()) {
    watch_->window = window;
    watch_->lost = std::move(lost);
    auto& all = watches();
    std::erase_if(all, [](const std::weak_ptr<Watch>& weak) { return weak.expired(); });
    all.push_back(watch_);
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&watch_->window));
    g_signal_connect_after(window, "realize", G_CALLBACK(realized), watch_.get());
    g_signal_connect(window, "unrealize", G_CALLBACK(unrealized), watch_.get());
    if (gtk_widget_get_realized(GTK_WIDGET(window)))
        realized(GTK_WIDGET(window), watch_.get());
}

X11WindowLoss::~X11WindowLoss() {
    if (watch_->window) {
        g_signal_handlers_disconnect_by_data(watch_->window, watch_.get());
        g_object_remove_weak_pointer(G_OBJECT(watch_->window), reinterpret_cast<gpointer*>(&watch_->window));
    }
    watch_->lost = nullptr;
    HookedDisplay* display = watch_->happened ? hooked(watch_->xdisplay) : nullptr;
    if (!display)
        return;
    // The errors for requests that were on their way to the lost window are
    // in once the server has answered everything sent so far; after them
    // the display's errors count again, unless another window is lost.
    XSync(watch_->xdisplay, False);
    display = hooked(watch_->xdisplay);
    if (!display)
        return;
    display->lost = false;
    for (const auto& weak : watches())
        if (auto other = weak.lock(); other && other != watch_ && other->happened && other->xdisplay == watch_->xdisplay)
            display->lost = true;
}

bool X11WindowLoss::happened() const { return watch_->happened; }

} // namespace quoravel::platform::ui::gtk
