#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace quoravel::test {

// A D-Bus session bus of the test's own: a dbus-daemon started for the
// fixture and ended (and reaped) when it goes. It starts no service on
// demand: a name is there only when a test's own code takes it. `address()` is empty when the
// daemon could not start; the test then fails with the reason.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    const std::string& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::string configPath_;
    std::string address_;
    std::string failure_;
};

// Runs `loop` and GLib's default main context, both on this thread, until
// `condition` holds or `deadline` of real time passes; returns whether it
// held. For code that hears from GLib (D-Bus, GIO monitors).
bool waitWithGLib(platform::RunLoop& loop, const std::function<bool()>& condition,
                  platform::Duration deadline = std::chrono::seconds(10));

} // namespace quoravel::test
