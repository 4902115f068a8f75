/*
 * Exports a small D-Bus object whose two methods hand JSON payloads to the notification centre.
 * `create` connects, exports the object and then asks for the bus name, in that order, so whoever
 * sees the name finds the object behind it. A step that fails returns the bridge as far as it got,
 * and the destructor undoes just the steps that were done. Each call goes through `onMethodCall`,
 * which has `payloadOf` check the text before anything is delivered.
 */
#include "platform/services/LocalPushBridge.h"

#include "platform/foundation/Json.h"
#include "platform/services/RemoteNotifications.h"
#include "platform/services/SessionBus.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace quoravel::platform {

namespace {

constexpr std::size_t kMaxPayload = 64 * 1024;

// The method names and argument types must agree with what `onMethodCall` unpacks. GLib refuses
// calls that don't match this description, so the handler can take whatever is not "Deliver" for
// "DeliverAction".
constexpr const char* kPushIntrospection = R"(<node>
  <interface name="com.quoravel.LocalPush">
    <method name="Deliver"><arg direction="in" name="payload" type="s"/></method>
    <method name="DeliverAction">
      <arg direction="in" name="identifier" type="s"/>
      <arg direction="in" name="payload" type="s"/>
    </method>
  </interface>
</node>)";

// Parsed once, at the first use, and never freed, as the returned interface belongs to the node.
GDBusInterfaceInfo* interfaceInfo() {
    static GDBusNodeInfo* node = [] {
        GError* error = nullptr;
        GDBusNodeInfo* parsed = g_dbus_node_info_new_for_xml(kPushIntrospection, &error);
        if (!parsed)
            fatalError(std::string("local push introspection data does not parse: ") + error->message);
        return parsed;
    }();
    return node->interfaces[0];
}

// The size is checked first, so text that is too long is never parsed; exactly 65536 bytes still
// pass. Valid JSON that is an array, a string or a number is refused too.
std::optional<nlohmann::json> payloadOf(const char* text) {
    std::string_view view(text);
    if (view.size() > kMaxPayload)
        return std::nullopt;
    auto parsed = parseJson(view);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return std::move(*parsed);
}

void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, void*) {
    const char* identifier = "";
    const char* text = "";
    // "&s" lends pointers into `parameters` instead of copying, so they need no freeing but must
    // not be kept after this call.
    if (std::string_view(method) == "Deliver")
        g_variant_get(parameters, "(&s)", &text);
    else
        g_variant_get(parameters, "(&s&s)", &identifier, &text);
    auto payload = payloadOf(text);
    if (!payload) {
        std::string problem = "the payload must be a JSON object of at most 64 KiB, nested at most " +
                              std::to_string(maximumJsonDepth) + " levels";
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   problem.c_str());
        return;
    }
    if (std::string_view(method) == "Deliver")
        RemoteNotifications::shared().deliver(std::move(*payload));
    else
        RemoteNotifications::shared().deliverAction(
            *identifier ? std::optional<std::string>(identifier) : std::nullopt, std::move(*payload));
    // The sender hears of success only after the delivery has returned. Every path answers the
    // invocation exactly once, as answering gives it up.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable{&onMethodCall, nullptr, nullptr, {}};

} // namespace

std::unique_ptr<LocalPushBridge> LocalPushBridge::create(Options options) {
    std::unique_ptr<LocalPushBridge> bridge(new LocalPushBridge());
    std::string name;
    std::size_t start = 0;
    // Each element between dots goes through `nameElement` on its own, which keeps the dots as
    // separators. "com.quoravel.player" is cut at 3 and 12 into three parts; empty parts, as in
    // "a..b", are dropped.
    while (true) {
        auto dot = options.applicationId.find('.', start);
        auto part = options.applicationId.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!part.empty())
            name += (name.empty() ? "" : ".") + SessionBus::nameElement(part);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    bridge->busName_ = name + ".LocalPush";

    auto connection = SessionBus::connect(options.busAddress);
    if (!connection) {
        std::fprintf(stderr, "Local push: no session bus (%s); payloads can't be delivered locally\n",
                     connection.error().description.c_str());
        return bridge;
    }
    bridge->connection_ = *connection;
    GError* error = nullptr;
    bridge->registration_ = g_dbus_connection_register_object(bridge->connection_, ObjectPath, interfaceInfo(),
                                                              &kVTable, nullptr, nullptr, &error);
    if (!bridge->registration_) {
        std::fprintf(stderr, "Local push: cannot export: %s\n", error ? error->message : "unknown");
        if (error)
            g_error_free(error);
        return bridge;
    }
    // Without queueing, a name held by someone else is reported as lost at once instead of being
    // waited for. The callbacks run from the main context, so `nameOwned_` stays false until it
    // has been iterated. They get a plain pointer, which stays valid because the destructor gives
    // the name up.
    bridge->nameOwner_ = g_bus_own_name_on_connection(
        bridge->connection_, bridge->busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, void* self) { static_cast<LocalPushBridge*>(self)->nameOwned_ = true; },
        [](GDBusConnection*, const char* lost, void* self) {
            std::fprintf(stderr, "Local push: the bus name %s is not ours\n", lost);
            static_cast<LocalPushBridge*>(self)->nameOwned_ = false;
        },
        bridge.get(), nullptr);
    return bridge;
}

// Undoes `create` backwards: first the name, so no new caller finds the object, then the object,
// then the connection. An id of 0 marks a step that never succeeded.
LocalPushBridge::~LocalPushBridge() {
    if (nameOwner_)
        g_bus_unown_name(nameOwner_);
    if (connection_) {
        if (registration_)
            g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

} // namespace quoravel::platform
