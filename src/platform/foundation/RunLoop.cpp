/*
 * Runs posted tasks and timers in turns on one thread, and lets a foreign event loop take over the
 * sleeping part. Each turn drains the posted queue, fires the timers that are due, and only if
 * both came up empty waits and tries once more. The queue, the quit flag and the driver are shared
 * between threads under one mutex, which is released before a task or driver callback is called.
 * The timer map and teardown list have no lock and belong to the loop's thread.
 */
#include "platform/foundation/RunLoop.h"

#include "platform/foundation/Error.h"

#include <atomic>

namespace quoravel::platform {

namespace {
std::atomic<RunLoop*> installedMain{nullptr};
} // namespace

// The old timer needs an explicit invalidate: the loop's map shares its state, so merely replacing
// the pointer would leave it firing.
TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
        invalidate();
        state_ = std::move(other.state_);
    }
    return *this;
}

// Only marks the shared state dead and frees the callback; the map entry stays until
// dropDeadTimers next sweeps it.
void TimerHandle::invalidate() {
    if (state_) {
        state_->valid = false;
        state_->fire = nullptr;
        state_.reset();
    }
}

RunLoop::RunLoop(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), owner_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() {
    // An action may withdraw or add others; each runs at most once.
    while (!teardown_.empty()) {
        // The loop holds weak references, so a withdrawn action fails to lock here. The entry is
        // popped before the call, because the action may change the list.
        auto action = teardown_.back().lock();
        teardown_.pop_back();
        if (action && *action)
            (*action)();
    }
    RunLoop* self = this;
    // Clears the main slot only if it still points to this loop; another installed loop stays.
    installedMain.compare_exchange_strong(self, nullptr);
}

TeardownHandle RunLoop::onTeardown(std::function<void()> action) {
    if (!isCurrentThread())
        fatalError("teardown actions are registered on the run loop's thread only");
    std::erase_if(teardown_, [](const auto& entry) { return entry.expired(); });
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    teardown_.push_back(shared);
    return TeardownHandle(std::move(shared));
}

RunLoop& RunLoop::main() {
    RunLoop* loop = installedMain.load();
    if (loop)
        return *loop;
    static RunLoop defaultLoop;
    RunLoop* expected = nullptr;
    // If another loop was installed meanwhile, the exchange fails and that one is returned by the
    // reload.
    installedMain.compare_exchange_strong(expected, &defaultLoop);
    return *installedMain.load();
}

void RunLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    wake_.notify_one();
    // Must stay outside the block above: wakeDriver takes the same non-recursive mutex.
    wakeDriver();
}

void RunLoop::wakeDriver() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        wake = driver_.wake;
    }
    if (wake)
        wake();
}

void RunLoop::setDriver(Driver driver) {
    std::lock_guard lock(mutex_);
    driver_ = std::move(driver);
}

bool RunLoop::hasPostedTasks() {
    std::lock_guard lock(mutex_);
    return !posted_.empty();
}

std::shared_ptr<detail::TimerState> RunLoop::schedule(Duration delay, Duration interval, bool repeats,
                                                      std::function<void()> fire) {
    if (!isCurrentThread())
        fatalError("timers are scheduled on the main run loop's thread only");
    auto state = std::make_shared<detail::TimerState>();
    state->fire = std::move(fire);
    state->interval = interval;
    state->repeats = repeats;
    timers_.emplace(now() + delay, state);
    // The condition variable needs no notify here: timers are added on the loop's own thread,
    // which therefore isn't sleeping in the plain wait.
    wakeDriver();
    return state;
}

TimerHandle RunLoop::scheduleTimer(Duration interval, Repeats repeats, std::function<void()> fire) {
    return TimerHandle(schedule(interval, interval, repeats == Repeats::Yes, std::move(fire)));
}

void RunLoop::dispatchAfter(Duration delay, std::function<void()> task) {
    // The returned state is dropped, so no handle can invalidate it; the map alone keeps it alive.
    schedule(delay, delay, false, std::move(task));
}

std::size_t RunLoop::runPosted() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        // Swapping out the batch lets tasks post without deadlock; what they post waits for the
        // next call, so a task that reposts itself can't hold this one forever.
        tasks.swap(posted_);
    }
    for (auto& task : tasks)
        task();
    return tasks.size();
}

void RunLoop::dropDeadTimers() {
    for (auto it = timers_.begin(); it != timers_.end();)
        it = it->second->valid ? std::next(it) : timers_.erase(it);
}

std::optional<TimePoint> RunLoop::nextTimerTime() {
    dropDeadTimers();
    if (timers_.empty())
        return std::nullopt;
    return timers_.begin()->first;
}

std::size_t RunLoop::fireTimersDue(TimePoint current) {
    std::size_t fired = 0;
    // Fire one at a time: a timer's work may add or invalidate others.
    while (true) {
        dropDeadTimers();
        if (timers_.empty() || timers_.begin()->first > current)
            break;
        auto node = timers_.extract(timers_.begin());
        auto state = node.mapped();
        // The copy keeps the callback alive while it runs, even if it invalidates its own timer
        // and so clears the stored one.
        std::function<void()> fire = state->fire;
        // A repeating timer with a zero interval fires once, since requeued at the same time it
        // would stay due and this loop would never end.
        if (state->repeats && state->interval > Duration::zero()) {
            TimePoint next = node.key() + state->interval;
            // A real clock that fell behind skips missed ticks instead of bursting.
            if (!clock_->isVirtual() && next <= current)
                next = current + state->interval;
            node.key() = next;
            timers_.insert(std::move(node));
        } else {
            state->valid = false;
            state->fire = nullptr;
        }
        if (fire)
            fire();
        ++fired;
    }
    return fired;
}

std::size_t RunLoop::runOnce(Duration maxWait) {
    std::size_t ran = runTurn(maxWait);
    if (ran > 0) {
        std::function<void()> didWork;
        {
            std::lock_guard lock(mutex_);
            didWork = driver_.didWork;
        }
        if (didWork)
            didWork();
    }
    return ran;
}

std::size_t RunLoop::runTurn(Duration maxWait) {
    std::size_t ran = runPosted();
    ran += fireTimersDue(now());
    if (ran > 0 || maxWait <= Duration::zero())
        return ran;

    auto wait = maxWait;
    // Real waiting doesn't move a virtual clock, so its timers can't shorten the wait. With a real
    // clock, a timer 5 ms away cuts a day's wait to 5 ms.
    if (!clock_->isVirtual()) {
        if (auto next = nextTimerTime()) {
            auto untilTimer = *next - now();
            if (untilTimer < wait)
                wait = std::max(untilTimer, Duration::zero());
        }
    }
    std::function<void(Duration)> driverWait;
    {
        std::lock_guard lock(mutex_);
        driverWait = driver_.wait;
    }
    if (driverWait) {
        bool idle;
        {
            std::lock_guard lock(mutex_);
            // The driver's wait knows nothing of this queue, so it is skipped if work or a quit
            // arrived since the turn began; later arrivals call the driver's wake.
            idle = posted_.empty() && !quit_;
        }
        if (idle)
            driverWait(wait);
    } else {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, wait, [&] { return !posted_.empty() || quit_; });
    }
    ran += runPosted();
    ran += fireTimersDue(now());
    return ran;
}

void RunLoop::run() {
    {
        std::lock_guard lock(mutex_);
        // Lets the loop run again after an earlier quit; a quit made before this point is
        // forgotten.
        quit_ = false;
    }
    while (true) {
        std::function<void(Duration)> driverWait;
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                break;
            driverWait = driver_.wait;
        }
        // At rest the loop sleeps until a post, a timer or quit wakes it;
        // the day is only a bound for the wait's arithmetic.
        std::size_t ran = runOnce(std::chrono::hours(24));
        // A turn that ran work did not wait, so the other loop did not run:
        // it gets a look at its ready work now, without waiting, so that a
        // loop kept busy by posts still lets the window's events and the
        // other loop's sources in between its turns.
        if (ran > 0 && driverWait)
            driverWait(Duration::zero());
    }
}

void RunLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    wakeDriver();
}

bool RunLoop::runUntil(const std::function<bool()>& condition, Duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero())
            return condition();
        // Short slices recheck the condition even when it changes without a post to wake the loop.
        runOnce(std::min<Duration>(left, std::chrono::milliseconds(20)));
    }
    return true;
}

void RunLoop::advance(Duration by) {
    auto* clock = dynamic_cast<VirtualClock*>(clock_.get());
    if (!clock)
        fatalError("RunLoop::advance needs a virtual clock");
    const TimePoint target = now() + by;
    runPosted();
    while (true) {
        auto next = nextTimerTime();
        if (!next || *next > target)
            break;
        // An overdue timer must not set the clock back. Advancing by 10 from 0 with a 4-unit
        // repeating timer stops at 4 and 8, then ends at 10.
        if (*next > now())
            clock->set(*next);
        fireTimersDue(now());
        runPosted();
    }
    clock->set(target);
    runPosted();
    fireTimersDue(now());
}

MainRunLoopScope::MainRunLoopScope(RunLoop& loop) : previous_(installedMain.exchange(&loop)) {}

// Restores unconditionally, so nested scopes must end in reverse order.
MainRunLoopScope::~MainRunLoopScope() { installedMain.store(previous_); }

} // namespace quoravel::platform
