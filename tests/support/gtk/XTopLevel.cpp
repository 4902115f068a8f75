#include "support/gtk/XTopLevel.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

namespace quoravel::test {

namespace {

// Loaded here rather than linked: only this test needs it.
struct Xlib {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F get(const char* name) const {
        return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    }
    decltype(&XOpenDisplay) open = get<decltype(&XOpenDisplay)>("XOpenDisplay");
    decltype(&XCloseDisplay) close = get<decltype(&XCloseDisplay)>("XCloseDisplay");
    decltype(&XInternAtom) atom = get<decltype(&XInternAtom)>("XInternAtom");
    decltype(&XQueryTree) tree = get<decltype(&XQueryTree)>("XQueryTree");
    decltype(&XGetWindowProperty) property = get<decltype(&XGetWindowProperty)>("XGetWindowProperty");
    decltype(&XGetClassHint) classHint = get<decltype(&XGetClassHint)>("XGetClassHint");
    decltype(&XFree) free = get<decltype(&XFree)>("XFree");
    decltype(&XGetWindowAttributes) attributes = get<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
    decltype(&XSetErrorHandler) onError = get<decltype(&XSetErrorHandler)>("XSetErrorHandler");
    decltype(&XSync) sync = get<decltype(&XSync)>("XSync");
    bool usable() const {
        return open && close && atom && tree && property && classHint && free && attributes && onError && sync;
    }
};

// The 32-bit items of a property (Xlib hands them over as longs).
std::vector<unsigned long> cardinals(const Xlib& x, Display* display, ::Window window, Atom name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (x.property(display, window, name, 0, 1L << 24, False, AnyPropertyType, &type, &format, &count, &after,
                   &data) == Success &&
        data && format == 32)
        items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        x.free(data);
    return items;
}

::Window findByPid(const Xlib& x, Display* display, ::Window under, Atom pidAtom, pid_t pid, int depth) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!x.tree(display, under, &root, &parent, &children, &count))
        return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        auto owner = cardinals(x, display, children[i], pidAtom);
        XWindowAttributes shown{};
        // GTK's hidden leader window carries the process id too.
        if (!owner.empty() && static_cast<pid_t>(owner[0]) == pid && x.attributes(display, children[i], &shown) &&
            shown.map_state == IsViewable)
            found = children[i];
        else if (depth > 0)
            found = findByPid(x, display, children[i], pidAtom, pid, depth - 1);
    }
    if (children)
        x.free(children);
    return found;
}

// A window can go between the listing and the question about it (the
// program opens and closes its own); Xlib's own handler would end the test
// process for that. Such a window is simply not the one looked for.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

} // namespace

std::optional<XTopLevel> xTopLevelOf(pid_t pid) {
    static const Xlib x;
    if (!x.usable())
        return std::nullopt;
    Display* display = x.open(nullptr);
    if (!display)
        return std::nullopt;
    auto previousHandler = x.onError(ignoreXError);
    std::optional<XTopLevel> result(std::in_place);
    const ::Window window =
        findByPid(x, display, DefaultRootWindow(display), x.atom(display, "_NET_WM_PID", False), pid, 2);
    if (window) {
        result->window = window;
        XClassHint hint{};
        if (x.classHint(display, window, &hint)) {
            result->instanceName = hint.res_name ? hint.res_name : "";
            result->className = hint.res_class ? hint.res_class : "";
            if (hint.res_name)
                x.free(hint.res_name);
            if (hint.res_class)
                x.free(hint.res_class);
        }
        auto icon = cardinals(x, display, window, x.atom(display, "_NET_WM_ICON", False));
        for (std::size_t at = 0; at + 2 <= icon.size();) {
            XTopLevel::Icon one{static_cast<int>(icon[at]), static_cast<int>(icon[at + 1]), {}};
            const std::size_t size = static_cast<std::size_t>(one.width) * static_cast<std::size_t>(one.height);
            at += 2;
            if (one.width <= 0 || one.height <= 0 || at + size > icon.size())
                break;
            for (std::size_t i = 0; i < size; ++i)
                one.pixels.push_back(static_cast<std::uint32_t>(icon[at + i]));
            at += size;
            result->icons.push_back(std::move(one));
        }
    }
    x.sync(display, False);
    x.onError(previousHandler);
    x.close(display);
    return result;
}

} // namespace quoravel::test
