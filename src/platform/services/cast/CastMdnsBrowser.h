#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/cast/CastReceiver.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

struct AvahiClient;
struct AvahiGLibPoll;
struct AvahiServiceBrowser;

namespace quoravel::platform {

// Browses the local network for receivers ("_googlecast._tcp") through the
// Avahi daemon, resolving each to its address, port and TXT record ("id"
// the device id, "fn" the friendly name, "md" the model, "ca" the
// capability bits).
//
// Runs on GLib's default main context: that context must be iterated on the
// main thread (the one running the main RunLoop), and every callback comes
// from there. Nothing is reported until it is. Without a running daemon
// the browser waits for one to appear; `state` tells.
//
// Main thread only. Destroying the browser stops it; no callback follows.
class CastMdnsBrowser {
public:
    struct Callbacks {
        // A receiver resolved, or resolved again with other details.
        std::function<void(const CastReceiver&)> found;
        // The last announcement of that device id went away.
        std::function<void(const std::string& deviceId)> lost;
    };
    enum class State { WaitingForDaemon, Browsing, Failed };

    static constexpr const char* serviceType = "_googlecast._tcp";
    // Said once a run on standard error when no Avahi daemon runs.
    static constexpr const char* NoDaemonNotice =
        "Cast: speakers on the network can't be found here (no Avahi daemon runs); only speakers set up in the "
        "program's settings are offered";

    explicit CastMdnsBrowser(Callbacks callbacks);
    ~CastMdnsBrowser();
    CastMdnsBrowser(const CastMdnsBrowser&) = delete;
    CastMdnsBrowser& operator=(const CastMdnsBrowser&) = delete;

    State state() const { return state_; }
    // Why browsing failed, when it did.
    const std::optional<Error>& failure() const { return failure_; }

    // The receiver an announcement describes; nothing without an "id".
    // Public for tests: TXT entries are "key=value" texts.
    static std::optional<CastReceiver> receiverFromAnnouncement(const std::string& host, std::uint16_t port,
                                                                const std::vector<std::string>& txt);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    State state_ = State::WaitingForDaemon;
    std::optional<Error> failure_;
};

} // namespace quoravel::platform
