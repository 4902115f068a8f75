#pragma once

#include "platform/foundation/RunLoop.h"
#include "support/PrivateBus.h"

#include <string>
#include <vector>

namespace quoravel::test {

// The local push tool, scripts/push-payload, run against a D-Bus session
// bus of the test's own, as a person hands a payload to a running program
// whose local push bridge is on. Main thread of the test.
class PushPayloadTool {
public:
    // Fails the test (and goes on) when the bus could not start.
    PushPayloadTool();

    const PrivateBus& bus() const { return bus_; }

    // Runs the tool with `arguments` (no shell: they reach it as given) while
    // `loop` and GLib's default context turn, so the bridge under test can
    // answer. Its exit status; -1 when it could not start, or did not end
    // within the deadline (it is then killed, and the test fails).
    int run(platform::RunLoop& loop, const std::vector<std::string>& arguments);

private:
    PrivateBus bus_;
};

} // namespace quoravel::test
