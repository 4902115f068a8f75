/*
 * Opens one D-Bus connection and sends it synchronous MPRIS requests: a play command and reads of
 * three player properties. The reads go through property(), which unwraps the reply that call()
 * brings back. Failures never surface as errors: a missing connection, a failed call or a value of
 * the wrong type becomes an empty string, false or -1.
 */
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>

namespace quoravel::test {

// The desktop's media controls, as playerctl drives them: the program's
// now-playing player on the programs' session bus. Blocking calls, to
// another process.
class MediaControls {
public:
    explicit MediaControls(const std::string& address) {
        GError* error = nullptr;
        // The message bus flag makes GIO send the Hello that a bus expects before it routes other
        // messages.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // The error text is dropped; a failed connection shows only as a null connection_, through
        // connected().
        if (error)
            g_error_free(error);
    }
    ~MediaControls() {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    MediaControls(const MediaControls&) = delete;
    MediaControls& operator=(const MediaControls&) = delete;

    bool connected() const { return connection_ != nullptr; }
    void play() { g_variant_unref_if(call("org.mpris.MediaPlayer2.Player", "Play", nullptr)); }
    std::string status() {
        GVariant* value = property("PlaybackStatus");
        // The string belongs to value, so it is copied into text before the unref.
        std::string text = value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
        g_variant_unref_if(value);
        return text;
    }
    bool canPlay() {
        GVariant* value = property("CanPlay");
        bool can = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref_if(value);
        return can;
    }
    // -1 means no position could be read, as distinct from 0 at the start; 2500000 is 2.5 seconds
    // in.
    std::int64_t positionMicroseconds() {
        GVariant* value = property("Position");
        std::int64_t position = value && g_variant_is_of_type(value, G_VARIANT_TYPE_INT64) ? g_variant_get_int64(value) : -1;
        g_variant_unref_if(value);
        return position;
    }

private:
    static void g_variant_unref_if(GVariant* value) {
        if (value)
            g_variant_unref(value);
    }
    GVariant* call(const char* interface, const char* method, GVariant* parameters) {
        if (!connection_)
            return nullptr;
        // Waits at most 5000 ms; an error or timeout gives null. The caller owns the reply.
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.mpris.MediaPlayer2.quoravel",
                                                      "/org/mpris/MediaPlayer2", interface, method, parameters,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        return reply;
    }
    GVariant* property(const char* name) {
        GVariant* reply = call("org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", name));
        if (!reply)
            return nullptr;
        GVariant* inner = nullptr;
        // Get wraps its result in a variant; "v" hands out a new reference, so inner outlives the
        // reply and the caller must unref it.
        g_variant_get(reply, "(v)", &inner);
        g_variant_unref(reply);
        return inner;
    }

    GDBusConnection* connection_ = nullptr;
};

} // namespace quoravel::test
