#include "support/RunLoopFixture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>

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
// the same work takes many times longer.
#if defined(__SANITIZE_THREAD__)
constexpr int sanitizerSlowdown = 6;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int sanitizerSlowdown = 3;
#else
constexpr int sanitizerSlowdown = 1;
#endif

// The test runner ends a test that runs past QUORAVEL_TEST_HANG_SECONDS
// (tests/support/process/HangWatch.cpp); read before any test runs.
const std::optional<std::chrono::seconds> hangLimit = []() -> std::optional<std::chrono::seconds> {
    const char* setting = std::getenv("QUORAVEL_TEST_HANG_SECONDS");
    const long seconds = setting ? std::strtol(setting, nullptr, 10) : 0;
    return seconds > 0 ? std::optional(std::chrono::seconds(seconds)) : std::nullopt;
}();

// When the running test started, for the guards' share of the limit.
std::atomic<std::chrono::steady_clock::rep> testStarted{0};

class TestStartClock : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        testStarted = std::chrono::steady_clock::now().time_since_epoch().count();
    }
};

const bool testStartClockInstalled = [] {
    if (hangLimit)
        testing::UnitTest::GetInstance()->listeners().Append(new TestStartClock);
    return true;
}();

} // namespace

platform::Duration scaledDeadline(platform::Duration deadline) {
    platform::Duration scaled = deadline * sanitizerSlowdown;
    if (!hangLimit || testStarted.load() == 0)
        return scaled;
    // A guard runs out a tenth of the runner's limit before it, however
    // many came before it in the test: the test then fails with its own
    // message and ends what it started, rather than being cut off.
    const auto started = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(testStarted.load()));
    const auto end = started + *hangLimit - *hangLimit / 10;
    const auto left = end - std::chrono::steady_clock::now();
    return std::clamp(left, platform::Duration::zero(), scaled);
}

bool RunLoopFixture::waitUntil(const std::function<bool()>& condition, platform::Duration deadline) {
    deadline = scaledDeadline(deadline);
    bool held = loop_->runUntil(condition, deadline);
    EXPECT_TRUE(held) << "condition did not hold before the deadline";
    return held;
}

} // namespace quoravel::test
