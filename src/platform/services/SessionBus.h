#pragma once

#include "platform/foundation/Error.h"

#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace quoravel::platform {

// Opens a private connection to the session bus (or to `address`), so that
// closing it never touches a connection someone else shares. Without a
// configured session bus it fails at once rather than letting GLib try to
// launch one. Blocks for the connection handshake; any thread. The caller
// owns the connection (g_object_unref).
class SessionBus {
public:
    static Result<GDBusConnection*> connect(const std::optional<std::string>& address = std::nullopt);
    // The bus name element made of `text`: letters, digits, '_' and '-';
    // never starting with a digit.
    static std::string nameElement(const std::string& text);
};

} // namespace quoravel::platform
