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

bool RunLoopFixture::waitUntil(const std::function<bool()>& condition, platform::Duration deadline) {
    bool held = loop_->runUntil(condition, deadline);
    EXPECT_TRUE(held) << "condition did not hold before the deadline";
    return held;
}

} // namespace quoravel::test
