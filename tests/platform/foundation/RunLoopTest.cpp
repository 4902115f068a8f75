/*
 * Exercises the run loop's timers, posted tasks, waiting and teardown, along with the SlicedQueue
 * that spreads its work over the loop's turns. Tests on RunLoopFixture move time by hand with
 * advanceSeconds and so can expect exact firing times, while those on RealRunLoopFixture use real
 * threads and real waits. Timer and teardown handles own their registration: dropping one cancels
 * it, so the tests keep handles alive for as long as the callback is wanted.
 */
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SlicedQueue.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quoravel;
using namespace quoravel::platform;
using test::RunLoopFixture;

class RunLoopTest : public RunLoopFixture {};

TEST_F(RunLoopTest, advance_firesDueTimersInOrderAtTheirOwnTime) {
    std::vector<std::pair<std::string, double>> fired;
    auto start = loop().now();
    // Read inside each callback, so it shows that the clock stands at the timer's due time while
    // it fires, not at the 30 seconds being advanced to.
    auto secondsSinceStart = [&] { return std::chrono::duration<double>(loop().now() - start).count(); };
    auto every5 = loop().scheduleTimer(seconds(5), Repeats::Yes, [&] { fired.emplace_back("5s", secondsSinceStart()); });
    auto once12 = loop().scheduleTimer(seconds(12), Repeats::No, [&] { fired.emplace_back("12s", secondsSinceStart()); });
    loop().dispatchAfter(seconds(7), [&] { fired.emplace_back("after7", secondsSinceStart()); });

    advanceSeconds(30);

    // The one-off entries fall between the repeats by due time, not by order of scheduling. The
    // entry at 30 shows that a timer due exactly at the end of the advance still fires.
    std::vector<std::pair<std::string, double>> expected{
        {"5s", 5}, {"after7", 7}, {"5s", 10}, {"12s", 12}, {"5s", 15}, {"5s", 20}, {"5s", 25}, {"5s", 30}};
    EXPECT_EQ(fired, expected);
    EXPECT_TRUE(every5.isValid());
    EXPECT_FALSE(once12.isValid());
}

TEST_F(RunLoopTest, timerStopsWhenHandleIsDestroyedOrInvalidatedFromItsOwnFiring) {
    int a = 0, b = 0;
    {
        // Fires at 1 and 2 seconds; the handle then leaves scope, so the 10 further seconds below
        // must leave a at 2.
        auto t = loop().scheduleTimer(seconds(1), Repeats::Yes, [&] { ++a; });
        advanceSeconds(2);
    }
    // Declared before scheduling so that the callback can capture it by reference and invalidate
    // it during its third firing.
    TimerHandle self;
    self = loop().scheduleTimer(seconds(1), Repeats::Yes, [&] {
        if (++b == 3)
            self.invalidate();
    });
    advanceSeconds(10);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 3);
    EXPECT_FALSE(loop().nextTimerTime().has_value());
}

TEST_F(RunLoopTest, postedTasksRunInOrderAndTasksPostedWhileRunningWaitForNextTurn) {
    std::vector<int> order;
    loop().post([&] {
        order.push_back(1);
        loop().post([&] { order.push_back(3); });
    });
    loop().post([&] { order.push_back(2); });
    // One turn runs only what was queued when it began. A task that keeps posting itself therefore
    // cannot stop a turn from ending.
    loop().runOnce();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    loop().runOnce();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

class RealRunLoopTest : public test::RealRunLoopFixture {};

TEST_F(RealRunLoopTest, postFromOtherThreadsWakesTheLoopAndRunsOnItsThread) {
    // Only tasks that run on the loop's thread add 1, so the total reaches 8 × 100 = 800 only if
    // none is lost or run elsewhere.
    std::atomic<int> onMain{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 100; ++j)
                loop().post([&] { onMain += loop().isCurrentThread() ? 1 : 0; });
        });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(waitUntil([&] { return onMain == 800; }));
}

TEST_F(RealRunLoopTest, realTimerFiresAndQuitEndsRun) {
    int fired = 0;
    auto t = loop().scheduleTimer(std::chrono::milliseconds(10), Repeats::Yes, [&] {
        if (++fired == 3)
            loop().quit();
    });
    // Ends run() after 10 seconds if the repeating timer fails, so the count check reports it
    // instead of the test hanging.
    auto watchdog = loop().scheduleTimer(std::chrono::seconds(10), Repeats::No, [&] { loop().quit(); });
    loop().run();
    EXPECT_EQ(fired, 3);
}

// An idle loop waits for work without a time-out of its own (it used to
// wake every second): only a timer bounds the wait, and a post still wakes it.
TEST_F(RealRunLoopTest, idleRun_waitsUntilWoken_orUntilItsNextTimer) {
    std::vector<Duration> waits;
    // Lives outside the posted task because a handle local to it would be destroyed on return and
    // cancel the timer.
    std::optional<TimerHandle> timer;
    std::mutex mutex;
    std::condition_variable woken;
    bool wakeUp = false;
    loop().setDriver({.wake =
                          [&] {
                              std::lock_guard lock(mutex);
                              wakeUp = true;
                              woken.notify_all();
                          },
                      .wait =
                          [&](Duration maxWait) {
                              waits.push_back(maxWait);
                              // Idle at first; the post wakes it, and from
                              // then on a timer bounds the wait.
                              if (waits.size() == 1)
                                  loop().post([&] {
                                      timer.emplace(loop().scheduleTimer(std::chrono::milliseconds(50), Repeats::No,
                                                                         [&] { loop().quit(); }));
                                  });
                              // Locked only after the post, since posting may call wake on this
                              // same thread and wake takes the same non-recursive mutex. The
                              // wakeUp flag keeps a wake that came before the wait from being
                              // lost, and the 10-second cap bounds the wait if none comes.
                              std::unique_lock lock(mutex);
                              woken.wait_for(lock, std::min<Duration>(maxWait, std::chrono::seconds(10)),
                                             [&] { return wakeUp; });
                              wakeUp = false;
                          },
                      .didWork = {}});
    loop().run();
    // The driver's callbacks refer to local variables, so they are removed before those go out of
    // scope.
    loop().setDriver({});
    ASSERT_GE(waits.size(), 2u);
    EXPECT_GE(waits.front(), std::chrono::hours(1)) << "idle: no time-out of its own";
    EXPECT_TRUE(std::any_of(waits.begin(), waits.end(), [](Duration d) { return d <= std::chrono::milliseconds(50); }))
        << "a timer bounds the wait";
}

TEST(RunLoopTeardownTest, actionsRunAtTheEnd_latestFirst_exceptThoseWithdrawn) {
    std::vector<std::string> ran;
    // Declared outside the loop's scope so that the handles are still there while its destructor
    // runs the actions.
    TeardownHandle first, withdrawn, dropsFirst, outlivesTheLoop;
    bool stillPostable = false;
    {
        RunLoop loop;
        first = loop.onTeardown([&] { ran.push_back("first"); });
        withdrawn = loop.onTeardown([&] { ran.push_back("withdrawn"); });
        // An action may withdraw another, or post to the loop that is ending.
        dropsFirst = loop.onTeardown([&] {
            ran.push_back("drops first");
            // Latest first, the order is "last", "drops first", then "first"; dropping that handle
            // here withdraws an action whose turn is still to come, during the teardown itself.
            first = TeardownHandle();
            loop.post([] {});
            stillPostable = true;
        });
        outlivesTheLoop = loop.onTeardown([&] { ran.push_back("last"); });
        withdrawn = TeardownHandle();
        EXPECT_TRUE(ran.empty());
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"last", "drops first"}));
    EXPECT_TRUE(stillPostable);
    outlivesTheLoop = TeardownHandle(); // after the loop: nothing to reach
}

// A slice a turn, in order, also for items added by items; an item that
// destroys the queue's owner ends its slice, and what still waited is
// dropped without running.
TEST_F(RunLoopTest, slicedQueue_runsASliceATurnInOrder_andAnItemMayDestroyTheQueue) {
    auto queue = std::make_unique<SlicedQueue>(3);
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i)
        queue->add([&, i] {
            ran.push_back(i);
            if (i == 1)
                queue->add([&] { ran.push_back(10); });
        });
    // 10 came before 2 did: it runs at once, in the first slice.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 10})) << "the first slice at once";
    // Items 0, 1 and 10 used up the slice of three, so 2, 3 and 4 wait for the next turn.
    EXPECT_EQ(queue->waiting(), 3u);
    drain();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 10, 2, 3, 4}));
    drain();
    EXPECT_EQ(queue->waiting(), 0u);

    ran.clear();
    // A new slice starts: 0, 1 and 2 run at once and 3 to 7 wait. Item 4 thus resets the pointer
    // during a drain, after this loop has finished calling add through it.
    for (int i = 0; i < 8; ++i)
        queue->add([&, i] {
            ran.push_back(i);
            if (i == 4)
                queue.reset();
        });
    // The first turn runs 3 and 4; the further ones give 5, 6 and 7 a chance to run wrongly after
    // the queue is gone.
    drain();
    drain();
    drain();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}
