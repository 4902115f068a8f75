/*
 * Settles which process runs the program by asking the session bus for a name, and carries a later
 * start's link to the process that has it. The constructor connects, registers the object and
 * requests the name, in that order; a failure at any step leaves the role Standalone with
 * `problem_` set. In a Primary, bus calls reach the handler in the constructor's table, which
 * answers through `onOpen` or `onActivate`. In a Remote, `handOver` makes such a call and blocks
 * for the reply. `release` withdraws the object and the name, and the destructor then closes the
 * connection.
 */
#include "platform/ui/gtk/SingleInstance.h"

#include "platform/services/SessionBus.h"

#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quoravel::platform::ui::gtk {

namespace {

// Long enough for a primary busy starting up; a hung one is not waited on forever.
constexpr int answerTimeoutMs = 20000;

// Both methods return a boolean and a string, so `handOver` can expect "(bs)" from either. GDBus
// checks incoming calls against this description, so the handler sees only these two methods, with
// arguments of the declared types.
std::string introspection(const std::string& interface) {
    return "<node><interface name='" + interface +
          "'>"
          "<method name='Open'><arg type='s' name='link' direction='in'/>"
          "<arg type='b' name='opened' direction='out'/><arg type='s' name='text' direction='out'/></method>"
          "<method name='Activate'>"
          "<arg type='b' name='done' direction='out'/><arg type='s' name='text' direction='out'/></method>"
          "</interface></node>";
}

// Copies the message before freeing the error, and leaves the caller's pointer null, ready for
// another GLib call.
std::string takeMessage(GError*& error, const char* fallback) {
    std::string text = error ? error->message : fallback;
    g_clear_error(&error);
    return text;
}

// The process that owns `name` on the bus, when the bus says.
std::optional<unsigned> ownerProcess(GDBusConnection* connection, const std::string& name) {
    // The bus itself answers this, so it works even while the owner is stopped. On failure the
    // caller only loses the process number and the check for a stopped process.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply)
        return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid > 0 ? std::optional<unsigned>(pid) : std::nullopt;
}

// Whether the process is held still (a job-control or debugger stop): it
// can answer nothing until it is let go on, so there is no use waiting.
bool isStopped(unsigned pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The state follows the command's name, which is in parentheses and
    // may itself hold them.
    auto close = line.rfind(')');
    // In "12 (my (app)) T 1" the last parenthesis ends the name and the state is two characters
    // on. Searching for the first one would land inside the name. A line too short to hold a state
    // counts as not stopped.
    if (close == std::string::npos || close + 2 >= line.size())
        return false;
    char state = line[close + 2];
    return state == 'T' || state == 't';
}

std::string theRunningProgram(std::optional<unsigned> pid) {
    return pid ? "the running program (process " + std::to_string(*pid) + ")" : "the running program";
}

} // namespace

SingleInstance::SingleInstance(const std::string& applicationId) : name_(applicationId) {
    // Checked first, because the object path, the interface and the bus name all derive from the
    // id.
    if (!g_application_id_is_valid(applicationId.c_str())) {
        problem_ = "\"" + applicationId + "\" is not a valid application id";
        return;
    }
    objectPath_ = "/" + applicationId;
    std::replace(objectPath_.begin(), objectPath_.end(), '.', '/');
    // Object paths allow no dashes: "com.example.my-app" becomes "/com/example/my_app". A later
    // start derives the same path from the same id, which is how its call finds the object.
    std::replace(objectPath_.begin(), objectPath_.end(), '-', '_');
    interface_ = applicationId + ".Instance";

    // A connection of its own: the name goes with it, and with nothing else.
    auto connected = SessionBus::connect();
    if (!connected) {
        problem_ = "the session bus could not be reached (" + connected.error().description + ")";
        return;
    }
    // From here on the destructor closes and unreferences the connection, also when a later step
    // fails.
    connection_ = *connected;
    GError* error = nullptr;

    // Served before the name is ours, so no later start calls in between.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection(interface_).c_str(), &error);
    if (!node) {
        problem_ = takeMessage(error, "the interface could not be described");
        return;
    }
    static const GDBusInterfaceVTable table = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<SingleInstance*>(data);
            // No handler: the program is still starting or already closing.
            Answer answer{false, "it is starting or closing; try again in a moment"};
            if (g_strcmp0(method, "Open") == 0) {
                const char* link = nullptr;
                // "&s" borrows the string from `parameters` without a copy, so it is not to be
                // freed or kept past this call.
                g_variant_get(parameters, "(&s)", &link);
                if (self->onOpen)
                    answer = self->onOpen(link ? link : "");
            } else {
                // Without a handler an activation is answered as done, whereas Open keeps the
                // refusal set above.
                answer = self->onActivate ? self->onActivate() : Answer{true, ""};
            }
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(bs)", answer.done, answer.text.c_str()));
        },
        nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, objectPath_.c_str(), node->interfaces[0], &table,
                                                      this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) {
        problem_ = takeMessage(error, "the instance could not be served");
        return;
    }

    // With this flag a taken name gives reply 3 at once. Without it the bus would queue this
    // process and could make it the owner later, when it has already acted as a later start.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        problem_ = "the name could not be asked for (" + takeMessage(error, "unknown") + ")";
        return;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    switch (result) {
    case 1: // primary owner
    case 4: // already owner
        // Kept apart from `role_`: `release` clears this flag, while the role goes on saying what
        // the start found.
        ownsName_ = true;
        role_ = Role::Primary;
        break;
    case 3: // exists
        role_ = Role::Remote;
        // A Remote serves nothing; the zeroed id tells `release` that there is nothing left to
        // unregister.
        g_dbus_connection_unregister_object(connection_, registration_);
        registration_ = 0;
        break;
    default:
        problem_ = "the name could not be had";
        break;
    }
}

SingleInstance::~SingleInstance() {
    // Needs the connection still open, so it comes before the close.
    release();
    if (connection_) {
        // Whatever is still queued out (a reply, the name's release) leaves first.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

// May be called again, as the destructor does after an explicit call: the registration and the
// flag are cleared on the first pass, so the second does nothing.
void SingleInstance::release() {
    if (!connection_)
        return;
    if (registration_) {
        g_dbus_connection_unregister_object(connection_, registration_);
        registration_ = 0;
    }
    if (ownsName_) {
        ownsName_ = false;
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ReleaseName",
                                                      g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }
}

Result<SingleInstance::Answer> SingleInstance::handOver(const std::optional<std::string>& link) {
    // Only a constructor that got as far as the name request sets Remote, so past this check
    // `connection_` is not null.
    if (role_ != Role::Remote)
        return makeError(ErrorDomain, NotRemote, "this process is not a later start");
    // D-Bus strings must be UTF-8. With the length given, the check also refuses an embedded NUL,
    // at which `c_str()` below would cut the link short.
    if (link && !g_utf8_validate(link->data(), static_cast<gssize>(link->size()), nullptr))
        return makeError(ErrorDomain, NotText, "the link is not text (not UTF-8)");
    auto owner = ownerProcess(connection_, name_);
    if (owner && isStopped(*owner))
        return makeError(ErrorDomain, NotAnswering,
                         theRunningProgram(owner) + " is stopped and does not answer: let it go on (kill -CONT " +
                             std::to_string(*owner) + ") or end it, then start again");
    GError* error = nullptr;
    // Blocks this thread for up to `answerTimeoutMs`. If the primary has gone since the name was
    // found taken, NO_AUTO_START keeps the bus from launching a service for it, and the call fails
    // as NoAnswer.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, name_.c_str(), objectPath_.c_str(), interface_.c_str(), link ? "Open" : "Activate",
        link ? g_variant_new("(s)", link->c_str()) : nullptr, G_VARIANT_TYPE("(bs)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, answerTimeoutMs, nullptr, &error);
    if (!reply) {
        // Only a timeout means that the primary was silent; other errors keep their own message
        // under NoAnswer.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            g_clear_error(&error);
            return makeError(ErrorDomain, NotAnswering,
                             theRunningProgram(owner) + " does not answer (it may be hung, or stopped): end it, then start again");
        }
        return makeError(ErrorDomain, NoAnswer, takeMessage(error, "no answer"));
    }
    gboolean done = FALSE;
    const char* text = nullptr;
    g_variant_get(reply, "(b&s)", &done, &text);
    // `text` points into `reply`, so it is copied before the reply is released.
    Answer answer{done != FALSE, text ? text : ""};
    g_variant_unref(reply);
    return answer;
}

} // namespace quoravel::platform::ui::gtk
