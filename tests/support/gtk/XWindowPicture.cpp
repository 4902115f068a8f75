#include "support/gtk/XWindowPicture.h"

#include <gtk/gtk.h>
// After GTK: the X headers define short macros (None, Bool) our headers use.
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

#include <cmath>
#include <dlfcn.h>

namespace quoravel::test {

XWindowPicture xWindowPicture(GtkWidget* window) {
    XWindowPicture picture;
    GdkDisplay* display = gtk_widget_get_display(window);
    GtkNative* native = gtk_widget_get_native(window);
    if (!GDK_IS_X11_DISPLAY(display) || !native || !gtk_native_get_surface(native))
        return picture;
    // Loaded here rather than linked: only these tests need it.
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    using GetImage = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    auto getImage = x11 ? reinterpret_cast<GetImage>(dlsym(x11, "XGetImage")) : nullptr;
    if (!getImage)
        return picture;
    GdkSurface* surface = gtk_native_get_surface(native);
    const int scale = gdk_surface_get_scale_factor(surface);
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    const int x0 = static_cast<int>(std::lround(sx * scale)), y0 = static_cast<int>(std::lround(sy * scale));
    const int width = gtk_widget_get_width(window) * scale, height = gtk_widget_get_height(window) * scale;
    XImage* image = getImage(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x0, y0,
                             static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            auto channel = [&](unsigned long mask) {
                unsigned long v = p & mask;
                while (mask && !(mask & 1)) {
                    mask >>= 1;
                    v >>= 1;
                }
                return static_cast<std::uint32_t>(mask ? v * 255 / mask : 0);
            };
            picture.pixels.push_back(channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                                     channel(image->blue_mask));
        }
    XDestroyImage(image);
    return picture;
}

} // namespace quoravel::test
