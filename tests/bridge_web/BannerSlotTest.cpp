/*
 * Checks how a banner slot picks its ad unit, places its view and reports the padding the page
 * needs. Setting up a slot fixes its layout from the page width and leaves the view hidden;
 * showing it reveals the view and sends a request, and an ad that arrives makes it report a
 * padding. The tests answer the requests by hand, so they control when an ad loads or fails.
 */
#include "bridge/WebPageBannerSlot.h"

#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Application.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

namespace quoravel {
using namespace ::quoravel::bridge;
namespace {

using namespace platform::ui;

class BannerSlotTest : public test::RunLoopFixture {
protected:
    ~BannerSlotTest() override {
        Application::resetShared();
        Screen::resetMain();
    }
    // A slot set up in a scroll container of the page's width.
    std::shared_ptr<WebPageBannerSlot> setUp(double width) {
        // The slot reads the width through a callback to this field, so a test can change the
        // page's width after set-up. Each call also replaces the container of the one before.
        pageWidth = width;
        container = View::create({0, 0, width, 600});
        auto slot = WebPageBannerSlot::create();
        slot->setUp(*container, [this] { return pageWidth; }, [this](int padding) { paddings.push_back(padding); },
                    {});
        container->layoutIfNeeded();
        return slot;
    }

    double pageWidth = 0;
    std::shared_ptr<View> container;
    std::vector<int> paddings;
};

TEST_F(BannerSlotTest, layoutByPageWidth_unitSizeOffsetAndPadding) {
    struct Case {
        double width;
        WebPageBannerSlot::Unit unit;
        const char* adUnit;
        Rect frame;
        int padding;
    };
    // The tablet unit starts at a width of 728. The view is centred: (768 - 728) / 2 = 20 and (375
    // - 320) / 2 = 27.5. Padding is the top offset plus the height, 15 + 90 = 105 or 10 + 50 = 60;
    // at 320 the offset is 0, leaving 50.
    const Case cases[] = {
        {768, WebPageBannerSlot::Unit::Tablet, "/quoravel/app_banner_tablet", {20, 15, 728, 90}, 105},
        {728, WebPageBannerSlot::Unit::Tablet, "/quoravel/app_banner_tablet", {0, 15, 728, 90}, 105},
        {727, WebPageBannerSlot::Unit::Phone, "/quoravel/app_banner_phone", {203.5, 10, 320, 50}, 60},
        {414, WebPageBannerSlot::Unit::Phone, "/quoravel/app_banner_phone", {47, 10, 320, 50}, 60},
        {375, WebPageBannerSlot::Unit::Phone, "/quoravel/app_banner_phone", {27.5, 10, 320, 50}, 60},
        {320, WebPageBannerSlot::Unit::Phone, "/quoravel/app_banner_phone", {0, 0, 320, 50}, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        paddings.clear();
        auto slot = setUp(c.width);
        auto& view = *slot->adView();
        ASSERT_EQ(view.superview(), container.get());
        EXPECT_TRUE(view.isHidden());
        ASSERT_TRUE(slot->layout());
        EXPECT_EQ(slot->layout()->unit, c.unit);
        EXPECT_EQ(view.banner().adUnit, c.adUnit);
        EXPECT_EQ(view.frame(), c.frame);
        EXPECT_EQ(view.banner().size().width, 320);
        EXPECT_EQ(view.banner().size().height, 50);

        slot->show();
        ASSERT_TRUE(view.banner().answerNextRequest());
        EXPECT_EQ(paddings, std::vector<int>{c.padding});
    }
}

// With no request waiting there is nothing to answer, so answering returns false.
TEST_F(BannerSlotTest, noShow_noRequest_noPadding) {
    auto slot = setUp(375);
    EXPECT_EQ(slot->adView()->banner().requests(), 0);
    EXPECT_FALSE(slot->adView()->banner().answerNextRequest());
    EXPECT_TRUE(slot->adView()->isHidden());
    EXPECT_TRUE(paddings.empty());
}

TEST_F(BannerSlotTest, twoShows_twoRequests_eachAdSendsPaddingAndFadesInAgain) {
    auto slot = setUp(375);
    auto& view = *slot->adView();
    slot->show();
    EXPECT_FALSE(view.isHidden());
    ASSERT_TRUE(view.banner().answerNextRequest());
    EXPECT_EQ(view.alpha(), 1); // model value; shown rising from 0
    advanceSeconds(0.3);
    EXPECT_EQ(view.alpha(), 1);

    slot->show();
    EXPECT_EQ(view.banner().requests(), 2);
    // The width changed after loading: the padding follows it, the layout not.
    pageWidth = 800;
    // At 800 the padding is the tablet's 105, while the unit and the view's width stay as set up
    // at 375.
    ASSERT_TRUE(view.banner().answerNextRequest());
    EXPECT_EQ(paddings, (std::vector<int>{60, 105}));
    EXPECT_EQ(slot->layout()->unit, WebPageBannerSlot::Unit::Phone);
    container->setFrame({0, 0, 800, 600});
    container->layoutIfNeeded();
    EXPECT_EQ(view.frame().size.width, 320);
}

// Padding is reported only for an ad that arrived; a failure does not hide the view again.
TEST_F(BannerSlotTest, failedRequest_noPadding_bannerStaysShown) {
    auto slot = setUp(375);
    slot->show();
    ASSERT_TRUE(slot->adView()->banner().answerNextRequest(platform::Error("Ads", 1, "no fill")));
    EXPECT_TRUE(paddings.empty());
    EXPECT_FALSE(slot->adView()->isHidden());
}

} // namespace
} // namespace quoravel
