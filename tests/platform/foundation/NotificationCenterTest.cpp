#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quoravel::platform;

namespace {
struct Sender : Object {
    int id = 0;
};
} // namespace

TEST(NotificationCenterTest, deliversByNameAndObjectIdentity) {
    NotificationCenter center;
    Sender a, b;
    std::vector<std::string> heard;
    auto any = center.addObserver("N", nullptr, [&](const Notification& n) { heard.push_back("any"); });
    auto onlyA = center.addObserver("N", &a, [&](const Notification& n) { heard.push_back("a"); });
    auto all = center.addObserver("", nullptr, [&](const Notification& n) { heard.push_back("all:" + n.name); });

    center.post("N", &b);
    center.post("N", &a);
    center.post("Other");
    EXPECT_EQ(heard, (std::vector<std::string>{"any", "all:N", "any", "a", "all:N", "all:Other"}));
}

TEST(NotificationCenterTest, userInfoAbsentDiffersFromEmptyAndCarriesValuesAndObjects) {
    NotificationCenter center;
    std::vector<Notification> got;
    auto t = center.addObserver("N", nullptr, [&](const Notification& n) { got.push_back(n); });
    auto payload = std::make_shared<Sender>();
    payload->id = 7;
    center.post("N");
    center.post("N", nullptr, UserInfo{});
    center.post("N", payload, UserInfo{{"play_on_load", false}, {"reason", 2u}});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].userInfo.has_value());
    EXPECT_TRUE(got[1].userInfo.has_value());
    ASSERT_NE(got[2].info<bool>("play_on_load"), nullptr);
    EXPECT_FALSE(*got[2].info<bool>("play_on_load"));
    EXPECT_EQ(got[2].info<int>("reason"), nullptr) << "a value of another type is absent, not reinterpreted";
    ASSERT_NE(got[2].objectAs<Sender>(), nullptr);
    EXPECT_EQ(got[2].objectAs<Sender>()->id, 7);
}

TEST(NotificationCenterTest, removingAndAddingDuringDeliveryIsSafe) {
    NotificationCenter center;
    int first = 0, second = 0, late = 0;
    ObserverToken secondToken;
    ObserverToken lateToken;
    auto firstToken = center.addObserver("N", nullptr, [&](const Notification&) {
        ++first;
        secondToken.reset();  // removed before its turn in this delivery
        if (!lateToken.isActive())
            lateToken = center.addObserver("N", nullptr, [&](const Notification&) { ++late; });
    });
    secondToken = center.addObserver("N", nullptr, [&](const Notification&) { ++second; });
    center.post("N");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(late, 0) << "an observer added during delivery first hears the next post";
    center.post("N");
    EXPECT_EQ(late, 1);
}

TEST(NotificationCenterTest, observerMayDestroyItsOwnRegistrationWhileRunning) {
    NotificationCenter center;
    auto token = std::make_unique<ObserverToken>();
    int calls = 0;
    *token = center.addObserver("N", nullptr, [&](const Notification&) {
        ++calls;
        token.reset();
    });
    center.post("N");
    center.post("N");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(center.observerCount("N"), 0u);
}

TEST(NotificationCenterTest, tokenOutlivingCenterIsHarmless) {
    ObserverToken token;
    {
        NotificationCenter center;
        token = center.addObserver("N", nullptr, [](const Notification&) {});
    }
    token.reset();
    SUCCEED();
}
