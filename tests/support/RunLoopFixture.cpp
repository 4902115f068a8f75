#include "support/RunLoopFixture.h"

namespace quoravel::test {

RunLoopFixture::RunLoopFixture(ClockKind kind) {
    if (kind == ClockKind::Virtual) {
        virtualClock_ = std::make_shared<platform::VirtualClock>();
        loop_ = std::make_unique<platform::RunLoop>(virtualClock_);
    } else {
        loop_ = std::make_unique<platform::RunLoop>();
    }
    scope_ = std::make_unique<platform::MainRunLoopScope>(*loop_);
}

namespace {

// A wait's deadline (real time, whichever clock the loop's timers follow)
// only guards against a lost event; under the sanitizers on a busy machine
// the same work takes many times longer (the test runner ends a test that
// truly hangs).
#if defined(__SANITIZE_THREAD__)
constexpr int sanitizerSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int sanitizerSlowdown = 3;
#else
constexpr int sanitizerSlowdown = 1;
#endif

} // namespace

platform::Duration scaledDeadline(platform::Duration deadline) {
    return deadline * sanitizerSlowdown;
}

bool RunLoopFixture::waitUntil(const std::function<bool()>& condition, platform::Duration deadline) {
    deadline = scaledDeadline(deadline);
    bool held = loop_->runUntil(condition, deadline);
    EXPECT_TRUE(held) << "condition did not hold before the deadline";
    return held;
}

} // namespace quoravel::test
