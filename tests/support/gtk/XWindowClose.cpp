#include "support/gtk/XWindowClose.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>

namespace quoravel::test {
namespace {

// Loaded here rather than linked, as the pointer's helper does.
struct XLibrary {
    Display* (*open)(const char*) = nullptr;
    int (*close)(Display*) = nullptr;
    Atom (*atom)(Display*, const char*, Bool) = nullptr;
    Status (*tree)(Display*, Window, Window*, Window*, Window**, unsigned*) = nullptr;
    int (*property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
                    unsigned char**) = nullptr;
    Status (*send)(Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*release)(void*) = nullptr;
    int (*sync)(Display*, Bool) = nullptr;
    Window (*rootOf)(Display*) = nullptr;
    XErrorHandler (*onError)(XErrorHandler) = nullptr;

    bool load() {
        static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11)
            return false;
        auto bind = [](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(x11, name));
            return function != nullptr;
        };
        return bind(open, "XOpenDisplay") && bind(close, "XCloseDisplay") && bind(atom, "XInternAtom") &&
               bind(tree, "XQueryTree") && bind(property, "XGetWindowProperty") && bind(send, "XSendEvent") &&
               bind(release, "XFree") && bind(sync, "XSync") && bind(rootOf, "XDefaultRootWindow") &&
               bind(onError, "XSetErrorHandler");
    }
};

// Runs `act` on each top-level window of `pid`; the number it acted on.
int forWindowsOf(pid_t pid, const std::function<bool(const XLibrary&, Display*, Window)>& act) {
    XLibrary x;
    if (!x.load())
        return 0;
    Display* display = x.open(nullptr);
    if (!display)
        return 0;
    // A window may go between the look and the act: its error is no failure.
    XErrorHandler previous = x.onError(+[](Display*, XErrorEvent*) { return 0; });
    Atom wmPid = x.atom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    int acted = 0;
    if (x.tree(display, x.rootOf(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (x.property(display, children[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success || !data)
                continue;
            bool ours = format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
            x.release(data);
            if (ours && act(x, display, children[i]))
                ++acted;
        }
        if (children)
            x.release(children);
    }
    x.sync(display, False);
    x.onError(previous);
    x.close(display);
    return acted;
}

} // namespace

int xCloseWindowsOf(pid_t pid) {
    return forWindowsOf(pid, [](const XLibrary& x, Display* display, Window window) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = x.atom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(x.atom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        return x.send(display, window, False, NoEventMask, &event) != 0;
    });
}

} // namespace quoravel::test
