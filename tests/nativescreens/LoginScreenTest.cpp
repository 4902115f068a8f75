/*
 * Checks where the login screen puts its logo, buttons and forms in each of its states, and how
 * presses, focus and background taps move it between them. State 0 shows the buttons, 2 and 4 the
 * sign-up and e-mail forms at rest, 1 and 3 the same forms raised for an on-screen keyboard. The
 * clock is virtual, so a test starts a move, advances the time, drains the loop and then reads
 * frames in root coordinates. Expected positions are fractions of the window height plus fixed
 * offsets, with y growing downwards.
 */
#include "ScreenFixture.h"

#include "support/RunLoopFixture.h"

namespace quoravel::nativescreens::test {
namespace {

class LoginScreenTest : public ScreenFixtureBase<quoravel::test::RunLoopFixture> {
protected:
    // Shows the screen and lets the entry animation finish.
    std::shared_ptr<QVNativeLoginViewController> enter(Size size = {375, 667}) {
        auto screen = showLogin(size);
        settle();
        return screen;
    }
    void settle(double seconds = 1.0) {
        advanceSeconds(seconds);
        drain();
        // Frames are read straight after this, so any layout still pending is done here.
        window->layoutIfNeeded();
    }
    double centreY(const View& view) const { return frameInRoot(view).midY(); }
    TextField& field(const std::string& identifier) {
        auto box = driver->find<QVTextField>(identifier);
        EXPECT_TRUE(box) << identifier;
        return *box->underlyingTextField();
    }
    // A phone's: a keyboard rises over the window while a field edits.
    static void withOnScreenKeyboard() { OnScreenKeyboard::main().coversWindowWhileEditing = true; }
    quoravel::test::TempDirectory home;
};

TEST_F(LoginScreenTest, entry_logoRisesToUpperThird_buttonsRiseAndFadeIn) {
    Screen::main().bounds = {0, 0, 375, 667};
    // Laid out by hand and not shown, so the entry animation has not run and the starting
    // positions can be read.
    auto screen = QVNativeLoginViewController::create();
    screen->setLogger(std::make_shared<AppLogger>(30, std::make_shared<PreferencesPersister>(), nullptr));
    screen->view()->setFrame({0, 0, 375, 667});
    screen->view()->layoutIfNeeded();
    EXPECT_EQ(screen->state(), 0);
    EXPECT_NEAR(screen->logo()->frame().midY(), 667 / 2.0, 0.5);
    EXPECT_NEAR(screen->loginWithFacebookButton()->frame().midY(), 667 * 2 / 3.0 - 50, 0.5);
    EXPECT_EQ(screen->loginWithFacebookButton()->alpha(), 0);
    EXPECT_EQ(screen->signUpButton()->alpha(), 0);

    // The first logger writes its record with any others of its second; the
    // second logger finds it there.
    advance(BaseLogger::kSaveDelay);
    auto shown = showLogin();
    settle();
    EXPECT_EQ(shown->state(), 0);
    // After the entry the logo has gone from 333.5 up to 222.3, and the Facebook button from 394.7
    // to 444.7, with the e-mail button 70 points below it.
    EXPECT_NEAR(centreY(*shown->logo()), 667 / 3.0, 0.5);
    EXPECT_NEAR(centreY(*shown->loginWithFacebookButton()), 667 * 2 / 3.0, 0.5);
    EXPECT_NEAR(centreY(*shown->loginWithEmailButton()), 667 * 2 / 3.0 + 70, 0.5);
    EXPECT_NEAR(centreY(*shown->signUpButton()), 667 * 5 / 6.0 + 45, 0.5);
    EXPECT_EQ(shown->loginWithFacebookButton()->alpha(), 1);
    EXPECT_EQ(shown->loginWithEmailButton()->alpha(), 1);
    EXPECT_EQ(shown->signUpButton()->alpha(), 1);
    EXPECT_EQ(shown->signUpView()->alpha(), 0);
    EXPECT_EQ(shown->emailLoginView()->alpha(), 0);
    nlohmann::json records;
    // The callback has to run before requestLogs returns, because records is read right after it.
    logger->requestLogs([&](const nlohmann::json& r) { records = r; });
    // Both screens' loggers keep their records in the same preferences.
    ASSERT_EQ(records.size(), 3u);
    // Record 0 belongs to the first screen; the shown one adds its page view and then its
    // experiments.
    EXPECT_EQ(records[1]["type"], "pageview");
    EXPECT_EQ(records[1]["url"], "login/");
    EXPECT_EQ(records[1]["url_name"], "/login/");
    EXPECT_EQ(records[2]["type"], "experiments");
    // The background overhangs the screen by 30 points on every side.
    EXPECT_EQ(frameInRoot(*shown->backgroundView()), (Rect{-30, -30, 435, 727}));
}

TEST_F(LoginScreenTest, entryAnimation_movesTheButtonsOverTime_underTheVirtualClock) {
    auto screen = showLogin();
    auto& facebook = *screen->loginWithFacebookButton();
    // Halfway through the delayed fade the button shows neither end.
    advanceSeconds(0.4);
    drain();
    // The presentation layer gives the opacity as drawn at this moment, which lies between the two
    // ends while the fade runs.
    double shownAlpha = facebook.layer().presentation().opacity;
    EXPECT_GT(shownAlpha, 0.0);
    EXPECT_LT(shownAlpha, 1.0);
    settle();
    EXPECT_DOUBLE_EQ(facebook.layer().presentation().opacity, 1.0);
}

TEST_F(LoginScreenTest, emailLogin_showsFormAgainstTheLogo_secondPressChangesNothing) {
    auto screen = enter();
    ASSERT_TRUE(driver->tap("login_with_email_button"));
    settle();
    EXPECT_EQ(screen->state(), 4);
    EXPECT_EQ(screen->emailLoginView()->alpha(), 1);
    EXPECT_EQ(screen->cancelButton()->alpha(), 1);
    EXPECT_EQ(screen->loginWithFacebookButton()->alpha(), 0);
    EXPECT_EQ(screen->signInButton()->alpha(), 0);
    EXPECT_EQ(screen->signUpView()->alpha(), 0);
    Rect form = frameInRoot(*screen->emailLoginView());
    // The form ends at 444.7 + 100 = 544.7 and is 223.1 high, so it begins at 321.6 and the logo
    // is centred at half of that plus 10, about 170.8.
    EXPECT_NEAR(form.maxY(), 667 * 2 / 3.0 + 100, 0.5);
    EXPECT_NEAR(form.height(), 667 * 95 / 284.0, 0.5);
    EXPECT_NEAR(centreY(*screen->logo()), 0.5 * form.minY() + 10, 0.5);

    // A second press while the first move runs starts nothing new: the
    // form arrives when the first 0.3 s animation ends.
    screen->switchToLogin();
    settle();
    screen->emailLoginButtonPressed();
    advanceSeconds(0.15);
    drain();
    screen->emailLoginButtonPressed();
    EXPECT_EQ(screen->state(), 4);
    // 0.15 + 0.2 = 0.35 s after the first press its animation is over. Had the second press
    // started it anew, it would run until 0.45 s and the opacity would still be short of 1.
    advanceSeconds(0.2);
    drain();
    EXPECT_DOUBLE_EQ(screen->emailLoginView()->layer().presentation().opacity, 1.0);
}

TEST_F(LoginScreenTest, fieldFocus_raisesTheForm_backgroundTapLowersItAndResigns) {
    // Has to be on before a field takes the focus, or the form would stay at rest in state 4.
    withOnScreenKeyboard();
    auto screen = enter();
    screen->emailLoginButtonPressed();
    settle();
    ASSERT_TRUE(field("login_email_field").becomeFirstResponder());
    settle();
    EXPECT_EQ(screen->state(), 3);
    // Raised, the form is centred at 333.5 - 98 = 235.5, while the logo moves to -66.7, above the
    // top edge.
    EXPECT_NEAR(centreY(*screen->emailLoginView()), 0.5 * 667 - 98, 0.5);
    EXPECT_NEAR(centreY(*screen->logo()), -0.1 * 667, 0.5);
    EXPECT_EQ(screen->cancelButton()->alpha(), 1);

    // The corner is clear of the form, so the tap lands on the background.
    ASSERT_TRUE(driver->tapAt({10, 10}));
    settle();
    EXPECT_EQ(screen->state(), 4);
    EXPECT_EQ(TextField::currentFirstResponder(), nullptr);
}

TEST_F(LoginScreenTest, goBack_fromTheRaisedEmailForm_hidesBothFormsAndLeavesNoFieldFocused) {
    withOnScreenKeyboard();
    auto screen = enter();
    screen->emailLoginButtonPressed();
    settle();
    field("login_password_field").becomeFirstResponder();
    settle();
    ASSERT_EQ(screen->state(), 3);
    ASSERT_TRUE(driver->tap("go_back_button"));
    settle();
    EXPECT_EQ(screen->state(), 0);
    EXPECT_EQ(TextField::currentFirstResponder(), nullptr);
    EXPECT_EQ(screen->emailLoginView()->alpha(), 0);
    EXPECT_EQ(screen->signUpView()->alpha(), 0);
    EXPECT_EQ(screen->loginWithEmailButton()->alpha(), 1);
    // The hidden form waits at 444.7 + 140 = 584.7, 40 points below the place it takes when shown.
    EXPECT_NEAR(frameInRoot(*screen->emailLoginView()).maxY(), 667 * 2 / 3.0 + 140, 0.5);
    EXPECT_NEAR(centreY(*screen->logo()), 667 / 3.0, 0.5);
}

TEST_F(LoginScreenTest, signUp_formFocusHandsOverFieldByField_returnOnTheLastLowersTheForm) {
    withOnScreenKeyboard();
    auto screen = enter();
    ASSERT_TRUE(driver->tap("not_registered_button"));
    settle();
    EXPECT_EQ(screen->state(), 2);
    EXPECT_EQ(screen->signInButton()->alpha(), 1);
    EXPECT_EQ(screen->cancelButton()->alpha(), 0);
    EXPECT_NEAR(frameInRoot(*screen->signUpView()).height(), 667 * 130 / 284.0, 0.5);

    field("signup_email_field").becomeFirstResponder();
    settle();
    EXPECT_EQ(screen->state(), 1);
    // Focus passes on within the key press, so no settling is needed between the fields; the last
    // one gives the focus up and lowers the form.
    field("signup_email_field").returnKeyPressed();
    EXPECT_TRUE(field("signup_username_field").isFirstResponder());
    field("signup_username_field").returnKeyPressed();
    EXPECT_TRUE(field("signup_password_field").isFirstResponder());
    field("signup_password_field").returnKeyPressed();
    settle();
    EXPECT_EQ(TextField::currentFirstResponder(), nullptr);
    EXPECT_EQ(screen->state(), 2);

    ASSERT_TRUE(driver->tap("sign_in_button"));
    settle();
    EXPECT_EQ(screen->state(), 0);
}

// A desktop: nothing covers the window, so the form stays under the
// pointer. A click on the password field after typing the e-mail lands on
// the field, and both keep what was typed.
TEST_F(LoginScreenTest, withoutAnOnScreenKeyboard_focusLeavesTheFormInPlace_theNextClickReachesTheNextField) {
    auto screen = enter();
    ASSERT_TRUE(driver->tap("login_with_email_button"));
    settle();
    ASSERT_EQ(screen->state(), 4);
    auto passwordBox = driver->find<QVTextField>("login_password_field");
    ASSERT_TRUE(passwordBox);
    const auto formBefore = frameInRoot(*screen->emailLoginView());
    // Taken before any focus, so the later click aims at the place the field had when the form
    // opened.
    const auto passwordCentre = driver->centreOf(*passwordBox);

    // A click on a field focuses its entry (the window's widget at the
    // field's frame).
    ASSERT_TRUE(field("login_email_field").becomeFirstResponder());
    settle();
    field("login_email_field").setTextFromInput("dj@example.com");
    EXPECT_EQ(screen->state(), 4);
    EXPECT_EQ(frameInRoot(*screen->emailLoginView()), formBefore) << "the form stayed where it was";

    // Where the pointer goes next is still the password field, not the
    // background whose tap would end the editing.
    auto* hit = window->hitTest(passwordCentre);
    ASSERT_TRUE(hit);
    // The hit may be a view inside the box, hence the second test.
    EXPECT_TRUE(hit == passwordBox.get() || hit->isDescendantOf(passwordBox.get())) << "the click reaches the password field";
    ASSERT_TRUE(driver->tapAt(passwordCentre));
    settle();
    EXPECT_TRUE(field("login_email_field").isFirstResponder()) << "no background tap ended the editing";
    // The tap itself moves no focus here; that is done by hand, as for the e-mail field.
    ASSERT_TRUE(field("login_password_field").becomeFirstResponder());
    field("login_password_field").setTextFromInput("s3cret");
    EXPECT_EQ(field("login_email_field").text(), "dj@example.com");
    EXPECT_EQ(field("login_password_field").text(), "s3cret");
    EXPECT_EQ(screen->state(), 4);
    EXPECT_EQ(frameInRoot(*screen->emailLoginView()), formBefore);
}

TEST_F(LoginScreenTest, hiddenForm_fieldFocusChangesNothing_backgroundTapsInRestingStatesDoNothing) {
    auto screen = enter();
    // Focus raises a form only when that form is shown; from state 0 nothing moves.
    field("login_email_field").becomeFirstResponder();
    EXPECT_EQ(screen->state(), 0);
    field("login_email_field").resignFirstResponder();
    // Each round starts from the state the last one left: 0 leads to 2, and 4 is reached from 2 by
    // going back to the buttons first. State 3 is left out, where a background tap does lower the
    // form.
    for (int target : {0, 2, 4}) {
        if (target == 2)
            screen->signupButtonPressed();
        if (target == 4) {
            screen->switchToLogin();
            screen->emailLoginButtonPressed();
        }
        settle();
        screen->backgroundTapped();
        EXPECT_EQ(screen->state(), target);
    }
}

TEST_F(LoginScreenTest, widths_loginButtonsAndFormsStopAt344_plainButtonsTake80Percent) {
    struct Case {
        Size screen;
        double wide;
    };
    // 80 percent gives 256 and 300 on the two smaller screens, but 614.4 on the widest, where the
    // login buttons and the forms stop at 344 and the plain sign-up button does not.
    for (const Case& c : {Case{{320, 568}, 256}, Case{{375, 667}, 300}, Case{{768, 1024}, 344}}) {
        SCOPED_TRACE(c.screen.width);
        auto screen = enter(c.screen);
        EXPECT_NEAR(frameInRoot(*screen->loginWithFacebookButton()).width(), c.wide, 0.5);
        EXPECT_NEAR(frameInRoot(*screen->loginWithEmailButton()).width(), c.wide, 0.5);
        EXPECT_NEAR(frameInRoot(*screen->signUpView()).width(), c.wide, 0.5);
        EXPECT_NEAR(frameInRoot(*screen->signUpButton()).width(), 0.8 * c.screen.width, 0.5);
        EXPECT_NEAR(frameInRoot(*screen->loadingView()).width(), c.screen.width, 0.5);
    }
}

TEST_F(LoginScreenTest, loadingCover_fadesInOverTheScreenAndOut) {
    auto screen = enter();
    screen->startLoading();
    settle(0.3);
    EXPECT_EQ(screen->loadingView()->alpha(), 1);
    // While the cover is up it is the view found at this point, in front of the rest of the
    // screen; once faded out it is no longer found there.
    EXPECT_EQ(driver->viewAt({187, 100}), screen->loadingView().get());
    screen->stopLoading();
    settle(0.3);
    EXPECT_EQ(screen->loadingView()->alpha(), 0);
    EXPECT_NE(driver->viewAt({187, 100}), screen->loadingView().get());
}

} // namespace
} // namespace quoravel::nativescreens::test
