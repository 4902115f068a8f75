/*
 * Drives the server's pointer and keyboard from a test, so that GTK receives input by its normal
 * X11 route. Each function checks for an X11 display, loads its Xlib and XTEST functions by name,
 * works out the target in X pixels and then sends requests on GTK's own connection. Returning true
 * means the requests were sent; GTK handles the resulting events later, when its main loop runs.
 * The library handles are static, so loading is tried once per function and a failure is
 * remembered.
 */
#include "support/gtk/XTestPointer.h"

#include <gtk/gtk.h>
// After GTK: the X headers define short macros (None, Bool) our headers use.
#include <gdk/x11/gdkx.h>

#include <dlfcn.h>

namespace quoravel::test {

bool xtestClick(GtkWidget* widget, double x, double y) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(display))
        return false;
    // Loaded here rather than linked: only this test needs them.
    static void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    // Pointers from these handles are called with GTK's Display, which works because dlopen hands
    // back the libX11 that is already loaded in the process.
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xtst || !x11)
        return false;
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned, int, unsigned long);
    using Translate = int (*)(Display*, ::Window, ::Window, int, int, int*, int*, ::Window*);
    using Flush = int (*)(Display*);
    using Raise = int (*)(Display*, ::Window);
    using Sync = int (*)(Display*, int);
    auto motion = reinterpret_cast<Motion>(dlsym(xtst, "XTestFakeMotionEvent"));
    auto button = reinterpret_cast<Button>(dlsym(xtst, "XTestFakeButtonEvent"));
    auto translate = reinterpret_cast<Translate>(dlsym(x11, "XTranslateCoordinates"));
    auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    auto raise = reinterpret_cast<Raise>(dlsym(x11, "XRaiseWindow"));
    auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    // Checked together before the first request, so a missing function leaves the screen
    // untouched.
    if (!motion || !button || !translate || !flush || !raise || !sync)
        return false;

    GtkNative* native = gtk_widget_get_native(widget);
    double nx = 0, ny = 0, sx = 0, sy = 0;
    if (!gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), x, y, &nx, &ny))
        return false;
    // The widget tree can start inside its surface, past client-side shadows for instance; this
    // offset turns native coordinates into surface ones.
    gtk_native_get_surface_transform(native, &sx, &sy);
    GdkSurface* surface = gtk_native_get_surface(native);
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // GTK counts in logical pixels, X in device pixels. At scale 2, a native x of 30 with an
    // offset of 14 becomes (30 + 14) * 2 = 88.
    int scale = gdk_surface_get_scale_factor(surface);
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    const ::Window ours = gdk_x11_surface_get_xid(surface);
    // Other test programs may show windows on the same display: ours goes on
    // top, and the click is made only if nothing covers the spot.
    raise(xdisplay, ours);
    sync(xdisplay, False);
    translate(xdisplay, ours, DefaultRootWindow(xdisplay), static_cast<int>((nx + sx) * scale),
              static_cast<int>((ny + sy) * scale), &rootX, &rootY, &child);
    int ignoredX = 0, ignoredY = 0;
    ::Window top = 0;
    // Translating from the root to itself leaves the point as it is; the call is made for its last
    // result, the root's child that lies at that point.
    translate(xdisplay, DefaultRootWindow(xdisplay), DefaultRootWindow(xdisplay), rootX, rootY, &ignoredX, &ignoredY,
              &top);
    // Compares with direct children of the root, so a window inside a window manager's frame is
    // refused too: there the frame is found.
    if (top != ours)
        return false;
    // Screen -1 is the one the pointer is on, and the last argument is a delay in milliseconds.
    // The motion goes first because a fake button event carries no position.
    motion(xdisplay, -1, rootX, rootY, 0);
    button(xdisplay, 1, True, 0);
    button(xdisplay, 1, False, 0);
    // Xlib buffers requests; without this the click might wait until GTK next writes.
    flush(xdisplay);
    return true;
}

// The key goes to whichever window has the focus, so the focus is moved first. No modifier is
// pressed: a keysym found only on a key's shifted level arrives as the unshifted one.
bool xtestKey(GtkWidget* widget, const char* keysym) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(display))
        return false;
    static void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xtst || !x11)
        return false;
    using Key = int (*)(Display*, unsigned, int, unsigned long);
    using StringToKeysym = KeySym (*)(const char*);
    using KeysymToKeycode = KeyCode (*)(Display*, KeySym);
    using Focus = int (*)(Display*, ::Window, int, ::Time);
    using Flush = int (*)(Display*);
    using Sync = int (*)(Display*, int);
    auto key = reinterpret_cast<Key>(dlsym(xtst, "XTestFakeKeyEvent"));
    auto toKeysym = reinterpret_cast<StringToKeysym>(dlsym(x11, "XStringToKeysym"));
    auto toKeycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
    auto focus = reinterpret_cast<Focus>(dlsym(x11, "XSetInputFocus"));
    auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    if (!key || !toKeysym || !toKeycode || !focus || !flush || !sync)
        return false;
    GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(widget));
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    // An unknown name becomes NoSymbol, and a keysym that no key carries gives keycode 0; both end
    // in false below.
    const KeyCode code = toKeycode(xdisplay, toKeysym(keysym));
    if (!surface || !code)
        return false;
    focus(xdisplay, gdk_x11_surface_get_xid(surface), RevertToParent, CurrentTime);
    // Waits until the server has processed the focus change before keys are sent.
    sync(xdisplay, False);
    key(xdisplay, code, True, 0);
    key(xdisplay, code, False, 0);
    flush(xdisplay);
    return true;
}

bool xMovePointerOff(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(display))
        return false;
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11)
        return false;
    using Geometry = int (*)(Display*, ::Drawable, ::Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
    using Translate = int (*)(Display*, ::Window, ::Window, int, int, int*, int*, ::Window*);
    using Warp = int (*)(Display*, ::Window, ::Window, int, int, unsigned, unsigned, int, int);
    using Sync = int (*)(Display*, int);
    auto geometry = reinterpret_cast<Geometry>(dlsym(x11, "XGetGeometry"));
    auto translate = reinterpret_cast<Translate>(dlsym(x11, "XTranslateCoordinates"));
    auto warp = reinterpret_cast<Warp>(dlsym(x11, "XWarpPointer"));
    auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    if (!geometry || !translate || !warp || !sync)
        return false;
    GtkNative* native = gtk_widget_get_native(widget);
    if (!native)
        return false;
    // Realizing creates the X window without showing it, so the pointer can be moved away before
    // the window first appears.
    if (!gtk_native_get_surface(native))
        gtk_widget_realize(GTK_WIDGET(native));
    GdkSurface* surface = gtk_native_get_surface(native);
    if (!surface)
        return false;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const ::Window root = DefaultRootWindow(xdisplay);
    const ::Window ours = gdk_x11_surface_get_xid(surface);
    ::Window ignored = 0;
    int ignoredX = 0, ignoredY = 0;
    unsigned screenWidth = 0, screenHeight = 0, width = 0, height = 0, border = 0, depth = 0;
    int left = 0, top = 0;
    // Asks for the screen's size, the window's size and the window's top left corner in root
    // coordinates. A result of 0 means failure, and the pointer is then left alone.
    if (!geometry(xdisplay, root, &ignored, &ignoredX, &ignoredY, &screenWidth, &screenHeight, &border, &depth) ||
        !geometry(xdisplay, ours, &ignored, &ignoredX, &ignoredY, &width, &height, &border, &depth) ||
        !translate(xdisplay, ours, root, 0, 0, &left, &top, &ignored))
        return false;
    // A window that grows as it is shown grows from its top left corner:
    // the corners farthest from it first.
    const int right = static_cast<int>(screenWidth) - 1, bottom = static_cast<int>(screenHeight) - 1;
    const int corners[][2] = {{right, bottom}, {right, 0}, {0, bottom}, {0, 0}};
    for (const auto& corner : corners) {
        const int x = corner[0], y = corner[1];
        // Right and bottom edges are exclusive. On a 1920 by 1080 screen, a window of 800 by 600
        // at (0, 0) leaves (1919, 1079) free, so the first corner is taken.
        const bool covered = x >= left && x < left + static_cast<int>(width) && y >= top && y < top + static_cast<int>(height);
        if (covered)
            continue;
        // With no source window the move is unconditional, and with the root as destination x and
        // y are absolute.
        warp(xdisplay, 0, root, 0, 0, 0, 0, x, y);
        // The pointer has moved on the server by the time this returns, so a window shown next
        // does not find it in the old place.
        sync(xdisplay, False);
        return true;
    }
    return false;
}

} // namespace quoravel::test
