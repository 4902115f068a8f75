#include "platform/ui/animation/MainQueueOperation.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

using namespace quoravel::platform;
using namespace quoravel::platform::ui;
using quoravel::test::RunLoopFixture;

using MainQueueOperationTest = RunLoopFixture;

TEST_F(MainQueueOperationTest, cancelledBeforeItsTime_neverRunsAndReleasesItsBlock) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    int runs = 0;
    auto operation = MainQueueOperation::schedule(seconds(0.8), [&runs, captured] { ++runs; });
    captured.reset();
    advanceSeconds(0.5);
    operation->cancel();
    EXPECT_TRUE(watch.expired()) << "cancelling frees what the block held";
    advanceSeconds(1.0);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(operation->isCancelled());
    operation->cancel();
    EXPECT_FALSE(operation->hasRun());
}

TEST_F(MainQueueOperationTest, droppedHandle_stillRunsOnceAtItsTime) {
    int runs = 0;
    std::weak_ptr<MainQueueOperation> weak = MainQueueOperation::schedule(seconds(0.8), [&] { ++runs; });
    advanceSeconds(0.79);
    EXPECT_EQ(runs, 0);
    advanceSeconds(0.01);
    EXPECT_EQ(runs, 1);
    advanceSeconds(5);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(weak.expired());
}

TEST_F(MainQueueOperationTest, asyncOperations_runInOrderOnALaterTurnAndCancelAfterRunIsHarmless) {
    std::vector<std::string> order;
    auto start = MainQueueOperation::async([&] { order.push_back("start"); });
    auto stop = MainQueueOperation::async([&] { order.push_back("stop"); });
    EXPECT_TRUE(order.empty());
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"start", "stop"}));
    EXPECT_TRUE(start->hasRun());
    start->cancel();
    EXPECT_FALSE(start->isCancelled());
    drain();
    EXPECT_EQ(order.size(), 2u);
}
