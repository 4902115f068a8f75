#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace quoravel::platform {

// Lets a local tool (scripts/push-payload) deliver push payloads and
// notification actions to the running program, since no push channel
// reaches a desktop. It exports on the session bus, under the bus name
// "<application id>.LocalPush", the object "/com/quoravel/LocalPush" with
// the interface "com.quoravel.LocalPush":
//   Deliver(s payload)                 a JSON object, as the push service sends
//   DeliverAction(s identifier, s payload)   identifier "" for none
// which hand it to RemoteNotifications::shared(). A payload that is not a
// JSON object, or is larger than 64 KiB, is refused with a D-Bus error and
// nothing is delivered.
//
// For development only: anything of the same user on the session bus may
// call it, so the program makes it only when asked to (the setting
// QUORAVEL_LOCAL_PUSH_BRIDGE=1, which scripts/run gives).
// Made, used and released on the main thread; the calls arrive on GLib's
// default main context, which must be iterated on the main thread.
class LocalPushBridge {
public:
    static constexpr const char* ObjectPath = "/com/quoravel/LocalPush";
    static constexpr const char* InterfaceName = "com.quoravel.LocalPush";

    struct Options {
        std::string applicationId = "com.quoravel.player";
        std::optional<std::string> busAddress; // none: the session bus
    };

    // Never fails: without a bus nothing is exported and one line says so.
    static std::unique_ptr<LocalPushBridge> create(Options options);
    ~LocalPushBridge();
    LocalPushBridge(const LocalPushBridge&) = delete;
    LocalPushBridge& operator=(const LocalPushBridge&) = delete;

    bool isPublished() const { return registration_ != 0; }
    bool ownsBusName() const { return nameOwned_; }
    const std::string& busName() const { return busName_; }

private:
    LocalPushBridge() = default;

    std::string busName_;
    GDBusConnection* connection_ = nullptr;
    unsigned registration_ = 0;
    unsigned nameOwner_ = 0;
    bool nameOwned_ = false;
};

} // namespace quoravel::platform
