#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace quoravel::test {

// Gives each test its own main run loop. With Clock::Virtual the test moves
// time itself (`advance`); with Clock::Real it waits for other threads'
// results with `waitUntil`, which fails the test at its deadline instead of
// hanging.
class RunLoopFixture : public ::testing::Test {
public:
    enum class ClockKind { Virtual, Real };

    explicit RunLoopFixture(ClockKind kind = ClockKind::Virtual);

    platform::RunLoop& loop() { return *loop_; }
    platform::VirtualClock* virtualClock() { return virtualClock_.get(); }

    void advance(platform::Duration by) { loop_->advance(by); }
    void advanceSeconds(double s) { loop_->advance(platform::seconds(s)); }
    // Runs the loop until `condition` holds; a failed expectation when the
    // deadline passes first.
    bool waitUntil(const std::function<bool()>& condition,
                   platform::Duration deadline = std::chrono::seconds(10));
    // Runs what is already posted.
    void drain() { loop_->runOnce(); }

private:
    std::shared_ptr<platform::VirtualClock> virtualClock_;
    std::unique_ptr<platform::RunLoop> loop_;
    std::unique_ptr<platform::MainRunLoopScope> scope_;
};

// A guard's deadline for work on another thread: `deadline` on a quiet
// machine, stretched by how much slower the sanitizer of this build runs,
// and ending, whatever the test's guards before it took, a tenth of the
// runner's limit for one test (QUORAVEL_TEST_HANG_SECONDS) before that
// limit: the test fails with its own message, never cut off by the runner.
platform::Duration scaledDeadline(platform::Duration deadline);

class RealRunLoopFixture : public RunLoopFixture {
public:
    RealRunLoopFixture() : RunLoopFixture(ClockKind::Real) {}
};

} // namespace quoravel::test
