#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkApplication GtkApplication;

namespace quoravel::platform::ui::gtk {

// One program per user, the desktop's way: a GtkApplication (GLib's
// application uniqueness on the session bus, with G_APPLICATION_HANDLES_OPEN)
// under the application id. The first start owns the id on the bus and is
// the primary; a later start finds it there, is remote, hands its link (or,
// without one, a plain activation) to the primary and leaves.
//
// Only registration is used: the main loop stays ours, and the primary's
// calls arrive on GLib's default main context, which the program's
// GLibRunLoopBridge iterates on the main thread. Links handed over are
// unchecked text from another process: the receiver checks them as it
// checks a launch link. Main thread only.
class SingleInstance {
public:
    enum class Role {
        Primary,    // this process runs the program; links come to `onOpen`
        Remote,     // another process runs it; `handOver`, then leave
        Standalone  // no session bus (or no registration): runs on its own
    };

    // Registers on the session bus ($DBUS_SESSION_BUS_ADDRESS). `problem`
    // says why the role is Standalone.
    explicit SingleInstance(const std::string& applicationId);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    const std::string& problem() const { return problem_; }

    // Remote only: sends the link (as the desktop's opener would) or, with
    // none, an activation to the primary, and waits until the message has
    // left. False when it could not be sent.
    bool handOver(const std::optional<std::string>& link);

    // Primary only: a link from a later start, and a later start without one.
    std::function<void(const std::string& link)> onOpen;
    std::function<void()> onActivate;

private:
    GtkApplication* application_ = nullptr;
    Role role_ = Role::Standalone;
    std::string problem_;
    unsigned long openHandler_ = 0;
    unsigned long activateHandler_ = 0;
};

} // namespace quoravel::platform::ui::gtk
