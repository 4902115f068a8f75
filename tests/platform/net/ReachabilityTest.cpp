#include "platform/net/Reachability.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quoravel::platform {
namespace {

// The status is process-wide: every test leaves it as it found it.
class ReachabilityTest : public ::testing::Test {
protected:
    ~ReachabilityTest() override { Reachability::raise(NetworkStatus::ReachableViaWiFi); }

    // A watcher that writes down what it heard.
    std::unique_ptr<Reachability> watcher(std::vector<std::string>& heard) {
        auto made = Reachability::forInternetConnection();
        made->reachableBlock = [&heard](Reachability& r) {
            heard.push_back(r.isReachableViaWiFi() ? "wifi" : "wwan");
        };
        made->unreachableBlock = [&heard](Reachability& r) {
            heard.push_back(r.isReachable() ? "?" : "none");
        };
        return made;
    }
};

TEST_F(ReachabilityTest, transitions_reachStartedWatchersOnly_once_each) {
    std::vector<std::string> started, idle, stopped;
    auto a = watcher(started);
    auto b = watcher(idle);
    auto c = watcher(stopped);
    EXPECT_TRUE(a->isReachableViaWiFi());
    EXPECT_TRUE(a->startNotifier());
    EXPECT_TRUE(a->startNotifier());
    EXPECT_TRUE(c->startNotifier());
    c->stopNotifier();

    const NetworkStatus steps[] = {NetworkStatus::NotReachable, NetworkStatus::NotReachable,
                                   NetworkStatus::ReachableViaWWAN, NetworkStatus::ReachableViaWiFi};
    for (auto status : steps)
        Reachability::raise(status);
    EXPECT_EQ(started, (std::vector<std::string>{"none", "wwan", "wifi"}));
    EXPECT_TRUE(idle.empty());
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(b->currentStatus(), NetworkStatus::ReachableViaWiFi);
}

TEST_F(ReachabilityTest, releasedWatcher_hearsNothingEvenWhileAnotherThreadRaises) {
    std::thread raiser([] {
        for (int i = 0; i < 2000; ++i)
            Reachability::raise(i % 2 ? NetworkStatus::ReachableViaWiFi : NetworkStatus::NotReachable);
    });
    for (int i = 0; i < 200; ++i) {
        int calls = 0;
        auto w = Reachability::forInternetConnection();
        w->reachableBlock = [&calls](Reachability&) { ++calls; };
        w->unreachableBlock = [&calls](Reachability&) { ++calls; };
        w->startNotifier();
        w.reset();
        int after = calls;
        std::this_thread::yield();
        EXPECT_EQ(calls, after);
    }
    raiser.join();
}

} // namespace
} // namespace quoravel::platform
