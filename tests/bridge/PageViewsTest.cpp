/*
 * Tests the native views that a page places through script: the native ad with its element views,
 * and the mini player bar. The fixture registers the view managers with factories of its own, and
 * showPage mounts a script page in a window and waits for its content. An ad comes either from one
 * held in the ad library beforehand or from a fetch the test answers. From there the tests follow
 * it through loading, the "ad_loaded" event sent to the page, and the registration of the elements
 * on a later turn of the loop. One test places the views by hand to control the order of arrival.
 */
#include "BridgeTestSupport.h"

#include "bridge/NativeAdElementView.h"
#include "bridge/NativeAdView.h"
#include "bridge/PageViewManagers.h"
#include "platform/script/ScriptRootView.h"
#include "platform/script/ScriptViewManager.h"
#include "platform/services/NativeAd.h"
#include "platform/services/NativeAdLibrary.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace quoravel::test {
namespace {

using bridge::NativeAdElementView;
using bridge::NativeAdView;

// An ad with title, body, icon and cover. The call to action can be left out because the texts an
// ad carries decide which elements must be present before it is handed over.
std::shared_ptr<platform::NativeAd> sampleAd(bool withCallToAction = true) {
    auto ad = std::make_shared<platform::NativeAd>();
    ad->title = "Night Sets";
    ad->body = "Every mix, all night.";
    if (withCallToAction)
        ad->callToAction = "Listen";
    ad->iconURL = "https://ads.example.test/icon.png";
    ad->coverURLs = {"https://ads.example.test/cover.jpg"};
    return ad;
}

// Page-placed views inside a window: the ad library is the stand-in that a
// test answers, and the mini player factory makes a real label.
class PageViewsTest : public BridgeFixture {
protected:
    // The registry is emptied before the managers are registered, so factories of an earlier test,
    // which captured another fixture, cannot answer. The members used by the two factories are
    // already built at this point.
    PageViewsTest() {
        platform::NativeAdLibrary::shared().reset();
        platform::ScriptViewManagerRegistry::reset();
        bridge::registerPageViewManagers([this] { return presenter; }, [this]() -> std::shared_ptr<platform::ui::View> {
            auto bar = platform::ui::Label::create();
            // The count is read before the new bar is added, so the first bar reads "Mini player
            // 0".
            bar->setText("Mini player " + std::to_string(bars.size()));
            bars.push_back(bar);
            return bar;
        });
        window->makeKeyAndVisible();
    }
    // The registered factories capture this fixture, so they are dropped here, before its members
    // are destroyed.
    ~PageViewsTest() override {
        platform::ScriptViewManagerRegistry::reset();
        platform::NativeAdLibrary::shared().reset();
        platform::ui::Application::resetShared();
    }

    // Mounts the "Placed" page with the given properties and returns once it has content and the
    // pending work has run. An ad that should be found at placement must be held before this call.
    // The wait is expected and not asserted, since ASSERT needs a function that returns void.
    std::shared_ptr<platform::ScriptRootView> showPage(json props) {
        auto root = platform::ScriptRootView::create(bridge().runtime(), "Placed", std::move(props));
        root->setFrame({0, 0, 375, 667});
        window->addSubview(root);
        EXPECT_TRUE(waitUntil([&] { return root->hasContent(); }));
        drain();
        return root;
    }
    std::shared_ptr<NativeAdView> adView(const std::shared_ptr<platform::ScriptRootView>& root) {
        ui::UiDriver driver(root, loop());
        return driver.find<NativeAdView>("native_ad");
    }

    // A plain object is enough, because the tests only check that the ad receives this very
    // object.
    std::shared_ptr<platform::Object> presenter = std::make_shared<platform::Object>();
    std::vector<std::shared_ptr<platform::ui::Label>> bars;
    std::shared_ptr<platform::ui::Window> window = platform::ui::Window::create({0, 0, 375, 667});
};

// The page places title, body, call to action and icon, which is enough for this ad. The cover is
// not waited for, even though the ad has a cover URL.
TEST_F(PageViewsTest, heldAd_loadsOnPlacement_tellsThePage_andRegistersItsElementsOnceAllAreThere) {
    auto ad = sampleAd();
    platform::NativeAdLibrary::shared().holdAd(ad);
    auto root = showPage({{"ad", true}, {"elements", {"title", "body", "callToAction", "icon"}}});
    ASSERT_TRUE(waitForRecords("ad_loaded", 1));
    EXPECT_EQ(records("ad_loaded")[0]["event"],
              json({{"success", 1}, {"title", "Night Sets"}, {"body", "Every mix, all night."}, {"callToAction", "Listen"},
                    {"icon", "https://ads.example.test/icon.png"}, {"coverImage", "https://ads.example.test/cover.jpg"}}));
    auto view = adView(root);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->nativeAd(), ad);
    // The ad refers to the presenter weakly, so it has to be locked for the comparison.
    EXPECT_EQ(ad->presentingViewController.lock(), presenter);
    ASSERT_TRUE(view->wrapperView());
    EXPECT_EQ(view->wrapperView()->superview(), view.get());
    EXPECT_EQ(view->wrapperView()->frame(), view->bounds());

    // Registration follows the load on a later turn of the loop, so it is waited for and not read
    // at once.
    ASSERT_TRUE(waitUntil([&] { return !ad->registrations().empty(); }));
    const auto& registered = ad->registrations().back();
    ASSERT_TRUE(registered.title && registered.callToAction && registered.icon);
    // The flag has three states: set to true, set to false, and not given. The first two are
    // compared by value, while the call to action must have no flag at all.
    EXPECT_EQ(registered.title->tappable, true);
    EXPECT_EQ(registered.body->tappable, false);
    EXPECT_FALSE(registered.callToAction->tappable) << "the call to action goes without the flag";
    EXPECT_FALSE(registered.cover);
    EXPECT_EQ(registered.title->view.lock(), view->element("title"));
    // The page placed its elements before the view joined the page and loaded
    // its ad: they stay direct children, under the wrapper.
    EXPECT_EQ(view->element("title")->superview(), view.get());
    EXPECT_EQ(view->subviews().back(), view->wrapperView());
}

// The ad has a call to action but the page places no element for it, so the set stays incomplete
// and nothing may be registered.
TEST_F(PageViewsTest, elementsMissingForTheAdsTexts_neverHandedOver) {
    auto ad = sampleAd();
    platform::NativeAdLibrary::shared().holdAd(ad);
    showPage({{"ad", true}, {"elements", {"title", "body"}}});
    ASSERT_TRUE(waitForRecords("ad_loaded", 1));
    // Gives a deferred registration the chance to happen, without which the empty list below would
    // prove nothing.
    settle();
    drain();
    EXPECT_TRUE(ad->registrations().empty());
}

TEST_F(PageViewsTest, noAdHeld_fetchesThenLoads_onTheMainLoop_withTouchesOff) {
    auto root = showPage({{"ad", true}, {"elements", {"title", "body", "callToAction", "icon"}}});
    auto& library = platform::NativeAdLibrary::shared();
    // With no ad held, placing the view must itself have opened one fetch.
    ASSERT_EQ(library.openFetches(), 1u);
    auto view = adView(root);
    ASSERT_TRUE(view);
    auto ad = sampleAd();
    ASSERT_TRUE(library.answerFetch(ad));
    EXPECT_FALSE(view->nativeAd()) << "the answer is applied on a later turn of the main loop";
    drain();
    EXPECT_EQ(view->nativeAd(), ad);
    EXPECT_FALSE(view->isUserInteractionEnabled());
    ASSERT_TRUE(waitForRecords("ad_loaded", 1));
    EXPECT_EQ(records("ad_loaded")[0]["event"]["success"], 1);
}

// No ad ever arrives, so the page is told of the failure in the same event that reports success,
// and the view is left without an ad or a wrapper.
TEST_F(PageViewsTest, failedFetchOrNoAdAfterIt_tellsThePageSuccessZeroWithTheError) {
    auto root = showPage({{"ad", true}, {"elements", json::array()}});
    auto& library = platform::NativeAdLibrary::shared();
    ASSERT_TRUE(library.answerFetch(nullptr, platform::Error("com.ads", 3, "no fill")));
    drain();
    ASSERT_TRUE(waitForRecords("ad_loaded", 1));
    auto event = records("ad_loaded")[0]["event"];
    EXPECT_EQ(event["success"], 0);
    EXPECT_NE(event["error"].get<std::string>().find("no fill"), std::string::npos) << event.dump();
    auto view = adView(root);
    EXPECT_FALSE(view->nativeAd());
    EXPECT_FALSE(view->wrapperView());
}

// Straight on the views, the order of arrivals the page cannot easily stage.
TEST_F(PageViewsTest, elementOrder_coverLate_secondTitleReplaces_subviewsBeforeAndAfterLoad) {
    // Without a call to action, this ad is complete with title, body and icon.
    auto ad = sampleAd(false);
    auto view = std::make_shared<NativeAdView>(nullptr, nullptr);
    view->setFrame({0, 0, 300, 100});
    auto early = platform::ui::View::create();
    view->addSubview(early);

    // The role is set before the element is added, so the ad view already knows it on arrival.
    // Adding goes through the ad view itself, yet after the load the element ends up inside the
    // wrapper.
    auto element = [&](const char* type) {
        auto e = std::make_shared<NativeAdElementView>();
        e->setElementType(type);
        e->setTappable(true);
        view->addSubview(e);
        return e;
    };
    platform::NativeAdLibrary::shared().holdAd(ad);
    // Joining the window is what loads the held ad, and it does so at once: the next line checks
    // it without turning the loop.
    window->addSubview(view);
    ASSERT_EQ(view->nativeAd(), ad);
    EXPECT_EQ(view->subviews().front(), early) << "a subview from before the load stays a direct child, below";
    EXPECT_EQ(view->subviews().back(), view->wrapperView());

    auto title = element("title");
    auto body = element("body");
    auto icon = element("icon");
    EXPECT_EQ(title->superview(), view->wrapperView().get());
    EXPECT_TRUE(ad->registrations().empty()) << "elements register a turn after their placement";
    drain();
    // Three elements arrived in one turn and give one registration, not three.
    ASSERT_EQ(ad->registrations().size(), 1u) << "handed over once title, body and icon are all there";
    EXPECT_FALSE(ad->registrations().back().cover);

    auto cover = element("cover");
    drain();
    ASSERT_EQ(ad->registrations().size(), 2u) << "a late cover is handed over on its own arrival";
    EXPECT_EQ(ad->registrations().back().cover->view.lock(), cover);

    // Added in the same turn as an element with an unknown role. The count goes from 2 to 3: one
    // registration for the new title and none for "headline".
    auto secondTitle = element("title");
    auto stray = element("headline");
    drain();
    EXPECT_EQ(view->element("title"), secondTitle);
    EXPECT_EQ(ad->registrations().back().title->view.lock(), secondTitle);
    EXPECT_EQ(ad->registrations().size(), 3u) << "an element of no role is not kept and triggers nothing";
}

// Both pages use the same identifier, "mini_player_0", so each driver searches under its own root.
// Finding bars[0] in one and bars[1] in the other shows that a bar is not shared or moved between
// pages.
TEST_F(PageViewsTest, miniPlayer_eachPlacementMakesItsOwnBar_twoPagesTwoBars) {
    auto first = showPage({{"miniPlayers", 1}});
    auto second = showPage({{"miniPlayers", 1}});
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_NE(bars[0], bars[1]);
    ui::UiDriver driverOne(first, loop()), driverTwo(second, loop());
    EXPECT_EQ(driverOne.find("mini_player_0"), bars[0]);
    EXPECT_EQ(driverTwo.find("mini_player_0"), bars[1]);
    // The bar was made without a frame here, so a height above zero has to come from the page's
    // layout.
    EXPECT_GT(bars[0]->frame().height(), 0);
}

} // namespace
} // namespace quoravel::test
