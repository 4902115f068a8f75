/*
 * Reads back what a program has published on its window, over a short-lived X connection opened
 * for each call. xTopLevelOf finds the window through xShownTopLevelsOf and copies its class names
 * and icons out of the raw properties; values of an unexpected format are left out.
 * xDeleteWindowProperty takes the window id found that way and removes one property.
 */
#include "support/gtk/XTopLevel.h"

#include "support/gtk/XClientWindows.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quoravel::test {

namespace {

// The whole of a property's value, or none.
std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(xcb_connection_t* connection,
                                                                         xcb_window_t window, xcb_atom_t name) {
    // The limit counts 4-byte units, so up to 64 MiB come back in one reply. Any type is accepted,
    // which is why callers check the format.
    return {xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24),
                                   nullptr),
            &std::free};
}

} // namespace

std::optional<XTopLevel> xTopLevelOf(pid_t pid) {
    XConnection x;
    if (!x)
        return std::nullopt;
    // Present from here on: an empty result says the server answered but no window is shown.
    std::optional<XTopLevel> result(std::in_place);
    const auto windows = xShownTopLevelsOf(x.get(), pid);
    if (windows.empty())
        return result;
    // The server lists siblings from bottom to top, so among several shown windows on one level
    // this is the lowest.
    const xcb_window_t window = windows.front();
    result->window = window;
    // WM_CLASS: the instance's name and the class's, each ending in a NUL.
    if (auto wmClass = property(x.get(), window, XCB_ATOM_WM_CLASS); wmClass && wmClass->format == 8) {
        const char* text = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
        const std::size_t length = static_cast<std::size_t>(xcb_get_property_value_length(wmClass.get()));
        // The value need not end in a NUL, so both searches are bounded. For "app", NUL, "App",
        // NUL the length is 8 and `end` is 3; the class starts at 4 with 4 bytes left.
        const std::size_t end = strnlen(text, length);
        result->instanceName.assign(text, end);
        if (end + 1 < length)
            result->className.assign(text + end + 1, strnlen(text + end + 1, length - end - 1));
    }
    if (auto icon = property(x.get(), window, x.atom("_NET_WM_ICON")); icon && icon->format == 32) {
        const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(icon.get()));
        const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(icon.get())) / 4;
        // Icons follow one another as width, height and width * height pixels: a 16 by 16 icon
        // takes 258 items. A bad size or a cut-off icon ends the list, keeping those already read.
        for (std::size_t at = 0; at + 2 <= count;) {
            XTopLevel::Icon one{static_cast<int>(items[at]), static_cast<int>(items[at + 1]), {}};
            const std::size_t size = static_cast<std::size_t>(one.width) * static_cast<std::size_t>(one.height);
            at += 2;
            if (one.width <= 0 || one.height <= 0 || at + size > count)
                break;
            one.pixels.assign(items + at, items + at + size);
            at += size;
            result->icons.push_back(std::move(one));
        }
    }
    return result;
}

bool xDeleteWindowProperty(unsigned long window, const char* name) {
    XConnection x;
    if (!x)
        return false;
    // The check waits for the server's answer. Deleting a property the window does not have is no
    // error, so that gives true as well.
    xcb_generic_error_t* error =
        xcb_request_check(x.get(), xcb_delete_property_checked(x.get(), static_cast<xcb_window_t>(window), x.atom(name)));
    std::free(error);
    return error == nullptr;
}

} // namespace quoravel::test
