/*
 * Adds up the area the X server reports as damaged in a GTK window. The constructor opens a second
 * X connection and registers for raw damage reports there, so they never mix with GTK's own
 * events; takeDamagedArea drains and sums them. A setup step that fails leaves damage_ at 0, and
 * the watch then reports an area of 0. The watch keeps GTK's display pointer without owning it, so
 * that display must stay open while areas are taken.
 */
#include "support/gtk/XDamageWatch.h"

#include <gtk/gtk.h>
// After GTK: the X headers define short macros (None, Bool) our headers use.
#include <X11/extensions/Xdamage.h>
#include <gdk/x11/gdkx.h>

#include <dlfcn.h>

namespace quoravel::test {

namespace {

// Loaded here rather than linked: only these tests need them.
struct Library {
    // The handles are never closed, so function pointers taken from them stay valid for the whole
    // run.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* damage = dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
    template <typename F>
    F x(const char* name) const {
        return x11 ? reinterpret_cast<F>(dlsym(x11, name)) : nullptr;
    }
    template <typename F>
    F d(const char* name) const {
        return damage ? reinterpret_cast<F>(dlsym(damage, name)) : nullptr;
    }
};

const Library& library() {
    static const Library lib;
    return lib;
}

} // namespace

XDamageWatch::XDamageWatch(GtkWidget* widget) {
    GdkDisplay* gdkDisplay = gtk_widget_get_display(widget);
    GtkNative* native = gtk_widget_get_native(widget);
    // Needs a realized widget: without a surface there is no X window to watch.
    if (!GDK_IS_X11_DISPLAY(gdkDisplay) || !native || !gtk_native_get_surface(native))
        return;
    const Library& lib = library();
    auto open = lib.x<Display* (*)(const char*)>("XOpenDisplay");
    auto sync = lib.x<int (*)(Display*, int)>("XSync");
    auto query = lib.d<int (*)(Display*, int*, int*)>("XDamageQueryExtension");
    auto create = lib.d<Damage (*)(Display*, Drawable, int)>("XDamageCreate");
    if (!open || !sync || !query || !create)
        return;
    auto* ours = open(gdk_display_get_name(gdkDisplay));
    if (!ours)
        return;
    display_ = ours;
    widgetDisplay_ = gdk_x11_display_get_xdisplay(gdkDisplay);
    int errorBase = 0;
    // On failure display_ stays set while damage_ is 0, so the destructor still closes the
    // connection.
    if (!query(ours, &eventBase_, &errorBase))
        return;
    // Raw rectangles report each damage as it happens, with no need to subtract the region between
    // reports.
    damage_ = create(ours, gdk_x11_surface_get_xid(gtk_native_get_surface(native)), XDamageReportRawRectangles);
    sync(ours, False);
    // Discards what is already queued, so the first call by a test counts from here.
    takeDamagedArea();
}

XDamageWatch::~XDamageWatch() {
    const Library& lib = library();
    auto* ours = static_cast<Display*>(display_);
    if (!ours)
        return;
    // The damage object goes first, while the connection it belongs to is still open.
    if (damage_)
        if (auto destroy = lib.d<void (*)(Display*, Damage)>("XDamageDestroy"))
            destroy(ours, damage_);
    if (auto close = lib.x<int (*)(Display*)>("XCloseDisplay"))
        close(ours);
}

double XDamageWatch::takeDamagedArea() {
    if (!damage_)
        return 0;
    const Library& lib = library();
    auto sync = lib.x<int (*)(Display*, int)>("XSync");
    auto pending = lib.x<int (*)(Display*)>("XPending");
    auto next = lib.x<int (*)(Display*, XEvent*)>("XNextEvent");
    auto* ours = static_cast<Display*>(display_);
    // What GTK sent is done before our own round trip brings the reports.
    sync(static_cast<Display*>(widgetDisplay_), False);
    sync(ours, False);
    double area = 0;
    // The sync has already queued the reports, so XNextEvent does not block while the count is
    // above 0.
    while (pending(ours) > 0) {
        XEvent event;
        next(ours, &event);
        // Extension event numbers are assigned at run time, hence the base from the query.
        if (event.type == eventBase_ + XDamageNotify) {
            const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
            // Two reports of 10 by 20 on the same spot add 400, not 200.
            area += double(notify.area.width) * notify.area.height;
        }
    }
    return area;
}

} // namespace quoravel::test
