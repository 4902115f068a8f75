/*
 * Drives the feedback prompt from the counting of activations to the buttons on its cards, then
 * checks how the dialog cards size themselves and how the flow view swaps them. An activation goes
 * to the controller, the clock moves on, and the prompt is looked for as the screen presented over
 * a plain root. The count and the last seen major version live in the standard preferences, so a
 * test can store 19 and "3" to stand one activation short of the prompt. Requests to leave the app
 * are read back from the shared system opener, which is reset around each test.
 */
#include "ScreenFixture.h"

#include "nativescreens/QVDialogFlowView.h"
#include "nativescreens/QVFeedbackController.h"
#include "nativescreens/QVFeedbackViewController.h"

#include "client/Settings.h"
#include "platform/foundation/Preferences.h"
#include "platform/services/SystemOpener.h"
#include "support/RunLoopFixture.h"

#include <cmath>

namespace quoravel::nativescreens::test {
namespace {

class FeedbackTest : public ScreenFixtureBase<quoravel::test::RunLoopFixture> {
protected:
    FeedbackTest() {
        platform::SystemOpener::shared().reset();
        // Read anew at each call, so a test moves the controller to another release just by
        // assigning to version.
        controller->setAppVersionSource([this] { return version; });
        root = std::make_shared<ViewController>();
        root->view()->setBackgroundColor(Color(0.3, 0.5, 0.7));
        show(root);
    }
    ~FeedbackTest() override { platform::SystemOpener::shared().reset(); }

    // Moves the clock before draining, so that animations due within that time have ended when a
    // test looks for a card or a prompt.
    void settle(double seconds = 1.5) {
        advanceSeconds(seconds);
        drain();
        drain();
    }
    // One activation; whether the prompt came up.
    bool activate() {
        controller->logKeyEvent();
        settle();
        return prompt() != nullptr;
    }
    QVFeedbackViewController* prompt() const {
        return dynamic_cast<QVFeedbackViewController*>(root->presentedViewController());
    }
    std::int64_t count() const {
        // -1 marks a count that was not stored, which must not be mistaken for a stored 0.
        return platform::Preferences::standard().integer(QVFeedbackController::keyEventCountKey).value_or(-1);
    }
    // Activations until the prompt shows (at most `limit`); 0 when it doesn't.
    int activationsUntilPrompt(int limit) {
        for (int i = 1; i <= limit; ++i)
            if (activate())
                return i;
        return 0;
    }
    bool tapButton(const std::string& title) {
        settle();
        return driver->tap(title);
    }

    quoravel::test::TempDirectory home;
    std::string version = "3.1.0";
    std::shared_ptr<QVFeedbackController> controller = std::make_shared<QVFeedbackController>();
    std::shared_ptr<ViewController> root;
};

TEST_F(FeedbackTest, freshInstall_promptOnThe22ndActivation_overABlurredSnapshot) {
    EXPECT_FALSE(activate());
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(activate());
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(platform::Preferences::standard().string(QVFeedbackController::lastAppVersionKey), "3");
    // The two activations above left the count at 0, so twenty more bring it to 20 and the prompt
    // comes with number 2 + 20 = 22.
    EXPECT_EQ(activationsUntilPrompt(20), 20);
    EXPECT_EQ(count(), 20);
    auto* shown = prompt();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->dialogFlowView()->currentDialogView(), shown->dialogView(0));
    EXPECT_TRUE(shown->backgroundView()->image());
    EXPECT_EQ(shown->backgroundView()->alpha(), 1);
    EXPECT_TRUE(driver->find("Everything is great!"));
}

TEST_F(FeedbackTest, remindLater_resetsTheCount_promptReturnsTwentyActivationsLater) {
    for (const char* path : {"Everything is great!", "I'm having issues"}) {
        SCOPED_TRACE(path);
        (void)platform::Preferences::standard().set(QVFeedbackController::keyEventCountKey, 19);
        (void)platform::Preferences::standard().set(QVFeedbackController::lastAppVersionKey, "3");
        // 19 plus this activation makes 20, and the stored "3" matches the major part of 3.1.0, so
        // the count is not restarted.
        ASSERT_TRUE(activate());
        ASSERT_TRUE(tapButton(path));
        settle();
        ASSERT_TRUE(tapButton(std::string(path) == "Everything is great!" ? "Maybe Later" : "Remind Me Later"));
        settle();
        EXPECT_EQ(prompt(), nullptr);
        EXPECT_EQ(count(), 0);
        // Counting starts again from 0, so the 20th activation prompts once more, well inside the
        // limit of 25.
        EXPECT_EQ(activationsUntilPrompt(25), 20);
        // The search above ends with a prompt on screen; it must go before the second path begins
        // with its own.
        root->dismiss(Animated::No);
        settle();
    }
}

TEST_F(FeedbackTest, cancelAndDontRemind_letTheCountRunPast20_withNoPrompt) {
    for (int card = 0; card < 2; ++card) {
        (void)platform::Preferences::standard().set(QVFeedbackController::keyEventCountKey, 19);
        (void)platform::Preferences::standard().set(QVFeedbackController::lastAppVersionKey, "3");
        ASSERT_TRUE(activate());
        if (card == 1) {
            ASSERT_TRUE(tapButton("Everything is great!"));
            ASSERT_TRUE(tapButton("Don't remind me anymore"));
        } else {
            ASSERT_TRUE(tapButton("Cancel"));
        }
        settle();
        EXPECT_EQ(prompt(), nullptr);
        EXPECT_EQ(count(), 20);
        // The prompt belongs to the count of exactly 20: from there five activations give 21 to 25
        // and none of them shows it.
        EXPECT_EQ(activationsUntilPrompt(5), 0);
        EXPECT_EQ(count(), 25);
    }
}

TEST_F(FeedbackTest, storePageAndSupportMail_goThroughTheSystemOpener) {
    (void)platform::Preferences::standard().set(QVFeedbackController::keyEventCountKey, 19);
    (void)platform::Preferences::standard().set(QVFeedbackController::lastAppVersionKey, "3");
    ASSERT_TRUE(activate());
    ASSERT_TRUE(tapButton("Everything is great!"));
    ASSERT_TRUE(tapButton("Sure, take me there!"));
    settle();
    EXPECT_EQ(prompt(), nullptr);
    // Leaving for the store keeps the count at 20, unlike a reminder, which sets it to 0.
    EXPECT_EQ(count(), 20);
    auto requests = platform::SystemOpener::shared().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, platform::SystemOpener::Kind::StorePage);
    EXPECT_NE(requests[0].outcome, platform::SystemOpener::Outcome::Refused);

    (void)platform::Preferences::standard().set(QVFeedbackController::keyEventCountKey, 19);
    ASSERT_TRUE(activate());
    ASSERT_TRUE(tapButton("I'm having issues"));
    ASSERT_TRUE(tapButton("Get Support"));
    settle();
    EXPECT_EQ(prompt(), nullptr);
    EXPECT_EQ(count(), 20);
    // Requests pile up in order, so the list is fetched again and the mail is the second entry.
    requests = platform::SystemOpener::shared().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, platform::SystemOpener::Kind::Mail);
    EXPECT_EQ(requests[1].url, "mailto:" + Settings::sharedInstance().requiredText("Support Email") +
                                   "?&subject=iOS%20App%20Support");
}

TEST_F(FeedbackTest, newMajorVersion_restartsTheCount_minorUpdateDoesNot) {
    (void)platform::Preferences::standard().set(QVFeedbackController::keyEventCountKey, 30);
    (void)platform::Preferences::standard().set(QVFeedbackController::lastAppVersionKey, "3");
    version = "3.9";
    EXPECT_FALSE(activate());
    // 3.9 shares the major part "3", so 30 goes on to 31, which is past 20 and brings no prompt.
    EXPECT_EQ(count(), 31);
    version = "4.0.1";
    EXPECT_FALSE(activate());
    // The major part is now 4 against the stored 3: this activation sets 0 instead of adding one,
    // and the next twenty lead to the prompt.
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(activationsUntilPrompt(25), 20);
}

// Cards size themselves to the screen: gaps, buttons and the cancel button
// follow the height, the width follows the flow view's placeholder.
TEST_F(FeedbackTest, dialogCards_sizeToSmallMediumAndTabletScreens) {
    for (Size size : {Size{320, 568}, Size{375, 667}, Size{768, 1024}}) {
        SCOPED_TRACE(size.height);
        Screen::main().bounds = {0, 0, size.width, size.height};
        auto flow = QVDialogFlowView::create({0, 0, size.width, size.height});
        auto withImage = QVDialogView::create("Title", Image::named("icon-star"), "Short.", {"One", "Two"}, "Cancel");
        flow->transitionToDialog(withImage);
        const double S = size.height;
        const double g = std::ceil(0.06 * S), b = std::ceil(0.08 * S), c = std::ceil(0.04 * S);
        withImage->layoutIfNeeded();
        const double message = withImage->messageView()->frame().height();
        EXPECT_GT(message, 15);
        EXPECT_NEAR(withImage->frame().width(), 0.8 * size.width, 0.01);
        // With S = 568, g, b and c are 35, 46 and 23, and the card is 344 high plus the message.
        // The plain card below drops the image (64 + 15), one button (46 + 15) and the cancel
        // button (23 + 15), which leaves 166 plus the message.
        EXPECT_DOUBLE_EQ(withImage->frame().height(),
                         std::ceil(g + 64 + 15 + 20 + message + g + 15 + 2 * (b + 15) + c + 15));
        EXPECT_NEAR(withImage->center().y, size.height / 2, 0.01);
        EXPECT_DOUBLE_EQ(withImage->buttons()[0]->frame().height(), b);
        EXPECT_DOUBLE_EQ(withImage->cancelButton()->frame().height(), c);
        EXPECT_DOUBLE_EQ(withImage->buttons()[1]->frame().minY() - withImage->buttons()[0]->frame().maxY(), 15);

        auto plain = QVDialogView::create("Title", nullptr, "Short.", {"One"});
        // Given the same width as the first card, so the same text wraps alike and the message
        // height measured there holds here too.
        plain->setFrame({0, 0, 0.8 * size.width, S});
        flow->placeholder()->addSubview(plain);
        plain->layoutIfNeeded();
        EXPECT_DOUBLE_EQ(plain->titleLabel()->frame().minY(), g);
        EXPECT_EQ(plain->cancelButton(), nullptr);
        EXPECT_DOUBLE_EQ(plain->frame().height(), std::ceil(g + 20 + message + g + 15 + b + 15));
    }
    Screen::main().bounds = {0, 0, 320, 568};
    EXPECT_EQ(std::ceil(0.06 * 568), 35);
    EXPECT_EQ(std::ceil(0.08 * 568), 46);
    EXPECT_EQ(std::ceil(0.04 * 568), 23);
}

TEST_F(FeedbackTest, flowView_sameCardChangesNothing_interruptedChangeKeepsTheOldCard) {
    auto flow = QVDialogFlowView::create({0, 0, 375, 667});
    window->addSubview(flow);
    auto first = QVDialogView::create("One", nullptr, "m", {"A"});
    auto second = QVDialogView::create("Two", nullptr, "m", {"B"});
    int calls = 0;
    // Empty until a completion runs, which tells a call that never came from one that passed
    // false.
    std::optional<bool> finished;
    flow->transitionToDialog(first, [&](bool f) { ++calls; finished = f; });
    EXPECT_EQ(flow->currentDialogView(), first);
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(finished, true);
    // Asking for the card already shown ends without a completion, so calls stays at 1.
    flow->transitionToDialog(first, [&](bool) { ++calls; });
    settle();
    EXPECT_EQ(calls, 1);

    flow->transitionToDialog(second, [&](bool f) { ++calls; finished = f; });
    advanceSeconds(0.2);
    drain();
    // A newer animation of the same property stops the running one.
    View::animate(0.1, [&] { second->setAlpha(0.5); });
    settle();
    // The completion of the interrupted change still runs once, with false, and the first card
    // stays current.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(finished, false);
    EXPECT_EQ(flow->currentDialogView(), first);

    bool dismissed = false;
    flow->dismissCurrentDialog([&](bool) { dismissed = true; });
    settle();
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(flow->currentDialogView(), nullptr);
    EXPECT_EQ(first->superview(), nullptr);
    dismissed = false;
    // Nothing is left to dismiss, so the completion is not called.
    flow->dismissCurrentDialog([&](bool) { dismissed = true; });
    settle();
    EXPECT_FALSE(dismissed);
}

} // namespace
} // namespace quoravel::nativescreens::test
