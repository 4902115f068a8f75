#include "support/gtk/XWindowClose.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>

#include <cstring>

namespace quoravel::test {

int xCloseWindowsOf(pid_t pid) {
    // Loaded here rather than linked, as the pointer's helper does.
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11)
        return 0;
    auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
    auto atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(x11, "XInternAtom"));
    auto tree = reinterpret_cast<Status (*)(Display*, Window, Window*, Window*, Window**, unsigned*)>(
        dlsym(x11, "XQueryTree"));
    auto property = reinterpret_cast<int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*,
                                             unsigned long*, unsigned long*, unsigned char**)>(
        dlsym(x11, "XGetWindowProperty"));
    auto send = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(x11, "XSendEvent"));
    auto release = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFree"));
    auto flush = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XFlush"));
    auto rootOf = reinterpret_cast<Window (*)(Display*)>(dlsym(x11, "XDefaultRootWindow"));
    if (!open || !close || !atom || !tree || !property || !send || !release || !flush || !rootOf)
        return 0;
    Display* display = open(nullptr);
    if (!display)
        return 0;
    Atom wmPid = atom(display, "_NET_WM_PID", False);
    Atom protocols = atom(display, "WM_PROTOCOLS", False);
    Atom deleteWindow = atom(display, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int asked = 0;
    if (tree(display, rootOf(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (property(display, children[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) != Success || !data)
                continue;
            bool ours = format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
            release(data);
            if (!ours)
                continue;
            XEvent event;
            std::memset(&event, 0, sizeof event);
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            if (send(display, children[i], False, NoEventMask, &event))
                ++asked;
        }
        if (children)
            release(children);
    }
    flush(display);
    close(display);
    return asked;
}

} // namespace quoravel::test
