#pragma once

#include "platform/foundation/Clock.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quoravel::platform {

class RunLoop;

namespace detail {
struct TimerState {
    std::function<void()> fire;
    Duration interval{};
    bool repeats = false;
    bool valid = true;
};
} // namespace detail

enum class Repeats { No, Yes };

// Owns one scheduled timer: destroying or invalidating the handle stops it.
// Main-thread only, like the timers themselves.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
    TimerHandle(TimerHandle&&) noexcept = default;
    TimerHandle& operator=(TimerHandle&& other) noexcept;
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle() { invalidate(); }

    void invalidate();
    bool isValid() const { return state_ && state_->valid; }

private:
    std::shared_ptr<detail::TimerState> state_;
};

// Keeps a teardown action registered with a run loop; destroying the handle
// withdraws it. Safe to destroy after the loop is gone. Main-thread only.
class TeardownHandle {
public:
    TeardownHandle() = default;
    explicit TeardownHandle(std::shared_ptr<std::function<void()>> action) : action_(std::move(action)) {}
    TeardownHandle(TeardownHandle&&) noexcept = default;
    TeardownHandle& operator=(TeardownHandle&&) noexcept = default;
    TeardownHandle(const TeardownHandle&) = delete;
    TeardownHandle& operator=(const TeardownHandle&) = delete;

private:
    std::shared_ptr<std::function<void()>> action_;
};

// The program's main loop. Everything of the program's own runs on the thread
// that created the loop; `post` is the one entry that other threads may call
// (it takes a lock, appends and wakes the loop). Timers and delays read the
// loop's clock, which tests replace with a VirtualClock and move with
// `advance`, so timer behaviour is tested without sleeping.
class RunLoop {
public:
    explicit RunLoop(std::shared_ptr<Clock> clock = std::make_shared<RealClock>());
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The installed main loop; a real-clock loop is made on first use when
    // none was installed. MainRunLoopScope installs another for a test.
    static RunLoop& main();

    const Clock& clock() const { return *clock_; }
    TimePoint now() const { return clock_->now(); }
    WallTime wallNow() const { return clock_->wallNow(); }
    bool isCurrentThread() const { return std::this_thread::get_id() == owner_; }

    // Any thread. The task runs on a later turn of the loop, in posting order.
    void post(std::function<void()> task);

    // Main thread. A repeating timer fires every `interval` from now until its
    // handle is invalidated or destroyed.
    [[nodiscard]] TimerHandle scheduleTimer(Duration interval, Repeats repeats, std::function<void()> fire);
    // Main thread. Runs `task` once after `delay`; it cannot be cancelled, so a
    // task that may outlive its owner captures a weak reference.
    void dispatchAfter(Duration delay, std::function<void()> task);

    // Main thread. `action` runs on this thread when the loop is destroyed,
    // before anything of the loop's is released, unless the handle went
    // first; the latest registered runs first. An owner of a thread that
    // posts here, and that may outlive the loop (kept alive by its own
    // pending work), stops that thread in it, so nothing is ever posted to a
    // destroyed loop.
    [[nodiscard]] TeardownHandle onTeardown(std::function<void()> action);

    // Runs until `quit`. Idle, it sleeps until there is work: no time-out
    // wakes it. With a driver, every turn that ran work is followed by the
    // driver's `wait` of zero, so the other loop's ready work runs between
    // our turns however busy this loop is.
    void run();
    // Any thread.
    void quit();
    // Runs what is ready: posted tasks and timers due now, waiting at most
    // `maxWait` of real time for a post when nothing is. Returns how many
    // tasks and timers ran.
    std::size_t runOnce(Duration maxWait = Duration::zero());
    // Runs the loop until `condition` holds or `timeout` of real time passes;
    // returns whether it held. For tests waiting on other threads' results.
    bool runUntil(const std::function<bool()>& condition, Duration timeout);
    // Virtual clock only: moves time forward by `by`, firing every timer due
    // on the way at its own time and in order, with posted tasks run between.
    void advance(Duration by);
    // Time of the next live timer, if any.
    std::optional<TimePoint> nextTimerTime();

    // Lets another event loop on this thread carry this one (the GLib host).
    // `wake` is called from any thread after a post, a quit or a new timer,
    // so the other loop looks again at `hasPostedTasks` and `nextTimerTime`;
    // it must not block or call back into this loop. `wait` runs on this
    // thread in place of the plain blocking wait of `runOnce`: it runs the
    // other loop's ready work for at most `maxWait`, returning early when
    // woken (a `maxWait` of zero: only what is ready now). Main thread; an
    // empty driver restores the plain wait.
    struct Driver {
        std::function<void()> wake;
        std::function<void(Duration maxWait)> wait;
        // After a turn that ran tasks or timers (a window redraws then).
        std::function<void()> didWork;
    };
    void setDriver(Driver driver);
    // Any thread.
    bool hasPostedTasks();

private:
    friend class MainRunLoopScope;
    std::shared_ptr<detail::TimerState> schedule(Duration delay, Duration interval, bool repeats,
                                                 std::function<void()> fire);
    std::size_t runPosted();
    std::size_t fireTimersDue(TimePoint now);
    void dropDeadTimers();
    void wakeDriver();
    std::size_t runTurn(Duration maxWait);

    std::shared_ptr<Clock> clock_;
    std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> posted_;
    bool quit_ = false;
    Driver driver_;
    std::multimap<TimePoint, std::shared_ptr<detail::TimerState>> timers_;
    std::vector<std::weak_ptr<std::function<void()>>> teardown_;
};

// Installs `loop` as RunLoop::main() for the scope's lifetime (tests, and the
// program's entry), restoring the previous one afterwards.
class MainRunLoopScope {
public:
    explicit MainRunLoopScope(RunLoop& loop);
    ~MainRunLoopScope();
    MainRunLoopScope(const MainRunLoopScope&) = delete;
    MainRunLoopScope& operator=(const MainRunLoopScope&) = delete;

private:
    RunLoop* previous_;
};

} // namespace quoravel::platform
