/*
 * Opens a bus connection in two steps, first settling the address and then making a new connection
 * to it, and turns free text into a valid name element. An address from the caller skips the
 * session lookup and its check. Failures carry code 1 for no configured bus, 2 for a failed
 * address lookup and 3 for a failed connection.
 */
#include "platform/services/SessionBus.h"

#include <gio/gio.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace quoravel::platform {

namespace {

constexpr const char* kBusErrorDomain = "com.quoravel.platform.SessionBus";

bool sessionBusConfigured() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    // Without an address variable, a socket named "bus" in the runtime directory counts as
    // configured. The error_code overload makes an unreadable path answer false instead of
    // throwing.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
    }
    return false;
}

} // namespace

Result<GDBusConnection*> SessionBus::connect(const std::optional<std::string>& address) {
    GError* error = nullptr;
    std::string target;
    if (address) {
        target = *address;
    } else {
        if (!sessionBusConfigured())
            return makeError(kBusErrorDomain, 1, "no session bus is configured");
        char* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!found) {
            // The message is copied out before g_error_free releases the text it points to.
            std::string message = error ? error->message : "unknown";
            if (error)
                g_error_free(error);
            return makeError(kBusErrorDomain, 2, message);
        }
        target = found;
        g_free(found);
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        target.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        std::string message = error ? error->message : "unknown";
        if (error)
            g_error_free(error);
        return makeError(kBusErrorDomain, 3, message);
    }
    // With exit-on-close set, GLib would end the whole process when the bus goes away.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

std::string SessionBus::nameElement(const std::string& text) {
    std::string element;
    // "3rd party.app" becomes "3rd_party_app" here and "_3rd_party_app" below; empty text becomes
    // "_". The cast matters because isalnum is undefined for negative char values.
    for (char c : text)
        element += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    if (element.empty() || std::isdigit(static_cast<unsigned char>(element[0])))
        element.insert(element.begin(), '_');
    return element;
}

} // namespace quoravel::platform
