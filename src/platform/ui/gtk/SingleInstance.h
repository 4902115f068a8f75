#pragma once

#include "platform/foundation/Error.h"

#include <functional>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace quoravel::platform::ui::gtk {

// One program per user: the first start owns the application id as a name
// on the session bus and is the primary; a later start finds the name
// taken, is remote, hands its link (or, without one, a plain activation) to
// the primary, waits for its answer and leaves.
//
// The primary serves the interface "<id>.Instance" at the id's object path
// ("/com/example/app" for "com.example.app"): Open(s link) -> (b opened,
// s text) and Activate(). Its calls arrive on GLib's default main context,
// which the program's GLibRunLoopBridge iterates on the main thread. Links
// handed over are unchecked text from another process: the receiver checks
// them as it checks a launch link. The name is kept until `release` (or
// the destructor), so a start while the primary is still closing finds it
// and is told so. Main thread only.
class SingleInstance {
public:
    enum class Role {
        Primary,    // this process runs the program; links come to `onOpen`
        Remote,     // another process runs it; `handOver`, then leave
        Standalone  // no session bus (or the name could not be asked for): runs on its own
    };

    // What the primary made of a link or an activation: whether it did what
    // was asked, and a line saying so for the listener.
    struct Answer {
        bool done = false;
        std::string text;
    };

    static constexpr const char* ErrorDomain = "com.quoravel.platform.SingleInstance";
    // NotAnswering: the primary is there but answers nothing (held
    // stopped, or hung); its description says so in a line for the listener.
    enum ErrorCode : long { NotRemote = 1, NotText = 2, NoAnswer = 3, NotAnswering = 4 };

    // Asks for the name on the session bus ($DBUS_SESSION_BUS_ADDRESS).
    // `problem` says why the role is Standalone.
    explicit SingleInstance(const std::string& applicationId);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    const std::string& problem() const { return problem_; }

    // Remote only: sends the link or, with none, an activation to the
    // primary and waits for its answer. A link that is not UTF-8 text is
    // refused (NotText) without being sent; NoAnswer when the primary could
    // not be reached; NotAnswering, at once, when it is held stopped, or
    // once the wait for its answer has run out.
    Result<Answer> handOver(const std::optional<std::string>& link);

    // Primary only: gives up the name and stops answering; later starts
    // become primaries of their own. Called once the program is done with
    // its files; the destructor does it too.
    void release();

    // Primary only: a link from a later start, and a later start without
    // one. Without `onOpen` a link is answered as not opened.
    std::function<Answer(const std::string& link)> onOpen;
    std::function<Answer()> onActivate;

private:
    GDBusConnection* connection_ = nullptr;
    std::string name_;
    std::string objectPath_;
    std::string interface_;
    unsigned registration_ = 0;
    bool ownsName_ = false;
    Role role_ = Role::Standalone;
    std::string problem_;
};

} // namespace quoravel::platform::ui::gtk
