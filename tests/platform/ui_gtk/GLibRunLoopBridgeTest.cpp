/*
 * Checks that a GLibRunLoopBridge joins the project's RunLoop and GLib's main loop on one thread,
 * whichever of the two is driving. In some cases iterateGLibUntil turns GLib's default context and
 * our posts and timers must come through; in others loop().run() or runUntil() drives and GLib's
 * sources must get their turn. Many callbacks point at locals of the test body, which is why the
 * repeating GLib sources are removed before it ends.
 */
#include "platform/ui/gtk/GLibRunLoopBridge.h"

#include "support/RunLoopFixture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace quoravel;
using namespace std::chrono_literals;
using platform::ui::gtk::GLibRunLoopBridge;

namespace {

// Iterates GLib alone (as GTK's own loop would) until `done` or a deadline.
bool iterateGLibUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s) {
    // The iteration below blocks until some source is ready, so this timeout bounds the wait: with
    // the default 10 s it fires after 10000 ms, sets expired and ends the loop even if nothing
    // else happens.
    GSource* guard = g_timeout_source_new(static_cast<guint>(deadline.count()));
    bool expired = false;
    g_source_set_callback(
        guard, [](gpointer f) -> gboolean { *static_cast<bool*>(f) = true; return G_SOURCE_REMOVE; }, &expired,
        nullptr);
    g_source_attach(guard, nullptr);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    // Needed when done() came first: the pending source still points at the local expired. If it
    // has already fired, destroying it again does nothing.
    g_source_destroy(guard);
    g_source_unref(guard);
    // Asked again so that work finished in the same turn as the deadline still counts.
    return done();
}

class GLibBridgeRealClock : public test::RealRunLoopFixture {
protected:
    GLibRunLoopBridge bridge{loop()};
};

class GLibBridgeVirtualClock : public test::RunLoopFixture {
protected:
    GLibRunLoopBridge bridge{loop()};
};

} // namespace

TEST_F(GLibBridgeRealClock, postsFromOtherThreads_wakeGLibLoop_allRunInOrderPerThread) {
    constexpr int threads = 4, perThread = 500;
    // One list per poster, filled by the posted tasks on the thread iterating GLib, so the lists
    // need no lock. The wait ends at 4 × 500 = 2000 tasks.
    std::vector<std::vector<int>> seen(threads);
    std::atomic<int> total{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                loop().post([&, t, i] {
                    seen[t].push_back(i);
                    ++total;
                });
        });
    // GLib is what is iterated here: only the bridge's source runs our posts.
    EXPECT_TRUE(iterateGLibUntil([&] { return total.load() == threads * perThread; }));
    // Joined before the ASSERT below, which may return early: destroying a joinable std::thread
    // ends the process.
    for (auto& p : posters)
        p.join();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread));
        for (int i = 0; i < perThread; ++i)
            EXPECT_EQ(seen[t][i], i);
    }
}

TEST_F(GLibBridgeRealClock, timerWithGLibDriving_firesAtItsDeadlineNotBefore) {
    auto start = loop().now();
    std::optional<platform::TimePoint> firedAt;
    auto timer = loop().scheduleTimer(40ms, platform::Repeats::No, [&] { firedAt = loop().now(); });
    EXPECT_TRUE(iterateGLibUntil([&] { return firedAt.has_value(); }));
    ASSERT_TRUE(firedAt);
    EXPECT_GE(*firedAt - start, 40ms);
}

TEST_F(GLibBridgeRealClock, glibSources_runWhileOurLoopWaits) {
    bool idleRan = false, timeoutRan = false;
    g_idle_add_once([](gpointer f) { *static_cast<bool*>(f) = true; }, &idleRan);
    g_timeout_add_once(30, [](gpointer f) { *static_cast<bool*>(f) = true; }, &timeoutRan);
    EXPECT_TRUE(loop().runUntil([&] { return idleRan && timeoutRan; }, 10s));
}

TEST_F(GLibBridgeRealClock, runWithGLibSources_quitFromAnotherThreadReturns) {
    std::atomic<int> glibTicks{0};
    guint id = g_timeout_add(5, [](gpointer t) -> gboolean {
        ++*static_cast<std::atomic<int>*>(t);
        return G_SOURCE_CONTINUE;
    }, &glibTicks);
    std::thread quitter([&] {
        // The ticks advance only while GLib is dispatched, so quit() comes after run() has served
        // the 5 ms timeout three times, not before run() has begun.
        while (glibTicks.load() < 3)
            std::this_thread::yield();
        loop().quit();
    });
    loop().run();
    quitter.join();
    g_source_remove(id);
    EXPECT_GE(glibTicks.load(), 3);
}

// A loop kept busy by its own posts (a page's flood of messages, sliced
// over many turns) must still let GLib's sources in between its turns: the
// window's close button and input arrive that way.
TEST_F(GLibBridgeRealClock, runKeptBusyByPosts_stillRunsGLibSourcesBetweenItsTurns) {
    constexpr int enough = 100'000;
    int turns = 0;
    bool glibRan = false;
    std::function<void()> busy = [&] {
        // Each turn queues the next, so the loop is not idle. If GLib gets no turn, the 100000th
        // call quits, and turns == enough fails the last check instead of hanging the test.
        if (++turns < enough)
            loop().post(busy);
        else
            loop().quit();
    };
    loop().post(busy);
    struct Seen {
        platform::RunLoop* loop;
        bool* ran;
    } seen{&loop(), &glibRan};
    // At the priority of the window's events.
    guint source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Seen*>(data);
            *s->ran = true;
            s->loop->quit();
            return G_SOURCE_REMOVE;
        },
        &seen, nullptr);
    loop().run();
    // Once it has run, the source has removed itself, and g_source_remove on a gone id makes GLib
    // log a critical message.
    if (!glibRan)
        g_source_remove(source); // it must not outlive `seen`
    EXPECT_TRUE(glibRan);
    EXPECT_LT(turns, enough) << "GLib ran only once our loop had nothing left to do";
}

TEST_F(GLibBridgeRealClock, repeatingTimerAndGLibTimeout_bothTickInOneLoop) {
    int ours = 0, theirs = 0;
    auto timer = loop().scheduleTimer(10ms, platform::Repeats::Yes, [&] { ++ours; });
    guint id = g_timeout_add(10, [](gpointer t) -> gboolean {
        ++*static_cast<int*>(t);
        return G_SOURCE_CONTINUE;
    }, &theirs);
    EXPECT_TRUE(iterateGLibUntil([&] { return ours >= 3 && theirs >= 3; }));
    g_source_remove(id);
}

TEST_F(GLibBridgeVirtualClock, virtualTimers_fireOnlyOnAdvance_postsRunFromGLib) {
    bool fired = false, posted = false;
    auto timer = loop().scheduleTimer(5s, platform::Repeats::No, [&] { fired = true; });
    loop().post([&] { posted = true; });
    // A non-blocking GLib turn runs the post; the timer's virtual deadline
    // must neither fire it nor make GLib sleep towards it.
    for (int i = 0; i < 5; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(posted);
    EXPECT_FALSE(fired);
    advance(5s);
    EXPECT_TRUE(fired);
}

TEST_F(GLibBridgeVirtualClock, dueVirtualTimer_runsWhenGLibIterates) {
    bool fired = false;
    // Due at the current virtual time, so it must run without an advance().
    loop().dispatchAfter(platform::Duration::zero(), [&] { fired = true; });
    EXPECT_TRUE(iterateGLibUntil([&] { return fired; }, 2s));
}

TEST(GLibBridge, destroyedBridge_loopWaitsPlainAgain) {
    platform::RunLoop loop;
    { GLibRunLoopBridge bridge(loop); }
    std::atomic<bool> ran{false};
    std::thread poster([&] { loop.post([&] { ran = true; }); });
    EXPECT_TRUE(loop.runUntil([&] { return ran.load(); }, 10s));
    poster.join();
}

TEST_F(GLibBridgeRealClock, workObserver_calledAfterTurnsThatRanWork) {
    int observed = 0;
    bridge.setWorkObserver([&] { ++observed; });
    loop().runOnce();
    EXPECT_EQ(observed, 0);
    bool ran = false;
    loop().post([&] { ran = true; });
    EXPECT_TRUE(loop().runUntil([&] { return ran; }, 10s));
    EXPECT_GE(observed, 1);
    // The observer captures a local by reference, and the bridge, a fixture member, outlives the
    // test body.
    bridge.setWorkObserver({});
}
