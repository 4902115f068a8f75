/*
 * Runs the login screen against a loopback HTTP service, from typed fields through the request to
 * the stored token, the alert or the silence that follows, and then tests the reply parsing alone.
 * A test sets up the route first, submits, and waits on the real clock for the delegate or for an
 * alert. Access token, login method and social login are process-wide state, so the fixture clears
 * them before it shows the screen. The method is written when a request starts and the token when
 * a usable reply arrives, so a refused login leaves the method set and the token empty.
 */
#include "ScreenFixture.h"

#include "client/ClientFixture.h"
#include "client/UrlExtensions.h"
#include "nativescreens/LoginReply.h"

#include "platform/services/SocialLogin.h"

namespace quoravel::nativescreens::test {
namespace {

using nlohmann::json;
using quoravel::test::LoopbackRoute;

// The login screen against the loopback service, on a real clock.
class LoginRequestsTest : public ScreenFixtureBase<quoravel::test::ServiceFixture> {
protected:
    LoginRequestsTest() {
        AppProperties::setCurrentAccessToken(std::nullopt);
        AppProperties::setLoginMethod(0);
        platform::SocialLogin::shared().reset();
        screen = showLogin();
    }
    ~LoginRequestsTest() override { platform::SocialLogin::shared().reset(); }

    void type(const std::string& identifier, const std::string& text) {
        auto box = driver->find<QVTextField>(identifier);
        ASSERT_TRUE(box) << identifier;
        box->underlyingTextField()->setTextFromInput(text);
    }
    void submitEmailLogin(const std::string& username, const std::string& password) {
        screen->emailLoginButtonPressed();
        type("login_email_field", username);
        type("login_password_field", password);
        ASSERT_TRUE(driver->sendControlEvent("login_button", ControlEvent::TouchUpInside));
    }
    void submitSignUp(const std::string& email, const std::string& username, const std::string& password) {
        screen->signupButtonPressed();
        type("signup_email_field", email);
        type("signup_username_field", username);
        type("signup_password_field", password);
        ASSERT_TRUE(driver->sendControlEvent("signup_button", ControlEvent::TouchUpInside));
    }
    // Waits for the failure alert and checks the cover went away.
    void expectAlert(const std::string& title, const std::string& message) {
        // Existing is not enough: the alert is also given time to finish appearing, and alert() is
        // asked again at each check.
        ASSERT_TRUE(waitUntil([&] {
            return alert() && alert()->appearanceState() == ViewController::AppearanceState::Appeared;
        }));
        EXPECT_EQ(alert()->title(), title);
        EXPECT_EQ(alert()->message(), message);
        EXPECT_EQ(screen->loadingView()->alpha(), 0);
        // A failure must leave no trace of a login: no call to the delegate and no token.
        EXPECT_EQ(delegate->loggedIn, 0);
        EXPECT_EQ(AppProperties::currentAccessToken(), std::nullopt);
    }
    // Taps "OK" once the alert is fully shown, and waits for it to go.
    void dismissAlert() {
        ASSERT_TRUE(waitUntil([&] {
            return alert() && alert()->appearanceState() == ViewController::AppearanceState::Appeared;
        }));
        ASSERT_TRUE(alert()->tapAction("OK"));
        // Until the old alert is gone, the next expectAlert in a loop could read it instead of its
        // own.
        ASSERT_TRUE(waitUntil([&] { return alert() == nullptr; }));
    }
    std::map<std::string, std::string> formOf(const std::string& body) {
        std::map<std::string, std::string> fields;
        // A form body has the syntax of a URL query, so it is parsed as one behind a made-up
        // address; p%26ss%3Dword comes back as p&ss=word.
        auto query = platform::Url::parse("https://x/?" + body);
        for (auto& [k, v] : UrlExtensions::queryDictionary(*query))
            fields[k] = v;
        return fields;
    }

    std::shared_ptr<QVNativeLoginViewController> screen;
};

TEST_F(LoginRequestsTest, emailLogin_success_storesTokenAndMethod_sendsTheDeploymentsClient) {
    server.route("POST", "/device/authenticate/", jsonRoute({{"access_token", "tok-123"}}));
    // Sent unescaped, this password would split at its & into password=p and ss=word, so the check
    // of the form below also covers the encoding.
    submitEmailLogin("dj@example.com", "p&ss=word");
    // This and the next check hold before the reply: the cover is up and the method is written as
    // soon as the form is sent.
    EXPECT_EQ(screen->loadingView()->alpha(), 1);
    EXPECT_EQ(AppProperties::loginMethod(), 2u);
    ASSERT_TRUE(waitUntil([&] { return delegate->loggedIn == 1; }));
    EXPECT_EQ(AppProperties::currentAccessToken(), "tok-123");
    // After a success the cover stays up, unlike after a failure, where expectAlert wants it gone.
    EXPECT_EQ(screen->loadingView()->alpha(), 1);
    auto seen = server.lastRequest("/device/authenticate/");
    ASSERT_TRUE(seen);
    auto form = formOf(seen->body);
    EXPECT_EQ(form["username"], "dj@example.com");
    EXPECT_EQ(form["password"], "p&ss=word");
    EXPECT_EQ(form["client_id"], Settings::sharedInstance().requiredText("Client ID"));
    EXPECT_EQ(form["client_secret"], Settings::sharedInstance().requiredText("Client Secret"));
    // Equality alone would also hold if both sides were empty, so the lengths are pinned as well.
    EXPECT_EQ(form["client_id"].size(), 18u);
    EXPECT_EQ(form["client_secret"].size(), 32u);
}

TEST_F(LoginRequestsTest, emailLogin_refusal_showsTheServicesMessage_keepsMethodAndTypedText) {
    server.route("POST", "/device/authenticate/",
                 jsonRoute({{"details", {{"__all__", {"Wrong password."}}}}, {"error", {{"message", "B"}}}}, 400));
    submitEmailLogin("dj", "nope");
    // The reply offers two texts; the one under __all__ wins over error.message.
    expectAlert("Login Error", "Wrong password.");
    EXPECT_EQ(AppProperties::loginMethod(), 2u);
    EXPECT_EQ(driver->find<QVTextField>("login_email_field")->text(), "dj");
}

TEST_F(LoginRequestsTest, emailLogin_withAnEmptyField_sendsNothingAndShowsNothing) {
    submitEmailLogin("dj", "");
    // The predicate is never true, so the loop runs its full 100 ms and a request sent by mistake
    // would have time to arrive.
    loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(screen->loadingView()->alpha(), 0);
}

TEST_F(LoginRequestsTest, replyWithoutAUsableToken_isAFailureWithTheFallbackText) {
    // None of these counts as a login: a null token, a number, an empty string, a token next to an
    // error object, and an array where an object is expected.
    const json bodies[] = {{{"access_token", nullptr}}, {{"access_token", 5}}, {{"access_token", ""}},
                           {{"access_token", "t"}, {"error", {{"x", 1}}}}, json::array({1, 2})};
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.dump());
        server.route("POST", "/device/authenticate/", jsonRoute(body));
        screen->loginWithUsername("dj", "pw");
        expectAlert("Login Error", LoginReply::fallbackMessage);
        dismissAlert();
    }
}

TEST_F(LoginRequestsTest, malformedReplyAndDroppedConnection_showTheFallbackAndRemoveTheCover) {
    LoopbackRoute notJson;
    notJson.body = "<html>oops";
    notJson.contentType = "text/html";
    server.route("POST", "/device/authenticate/", notJson);
    submitEmailLogin("dj", "pw");
    expectAlert("Login Error", LoginReply::fallbackMessage);
    dismissAlert();

    LoopbackRoute dropped;
    dropped.body = std::string(200, 'x');
    dropped.fault = LoopbackRoute::Fault::ResetMidBody;
    // The fault falls inside the 200-byte body, so the reply breaks off after it has begun.
    dropped.faultAfter = 10;
    server.route("POST", "/device/account/register/", dropped);
    // The e-mail form is still open from the first half; the screen goes back to its start before
    // signing up.
    screen->switchToLogin();
    submitSignUp("dj@example.com", "dj", "pw");
    expectAlert("Sign Up Error", LoginReply::fallbackMessage);
}

TEST_F(LoginRequestsTest, signUp_success_storesTokenAndMethod_formStaysDown) {
    server.route("POST", "/device/account/register/", jsonRoute({{"access_token", "new-user"}}));
    submitSignUp("dj@example.com", "dj", "secret");
    EXPECT_EQ(screen->state(), 2);
    EXPECT_EQ(AppProperties::loginMethod(), 2u);
    ASSERT_TRUE(waitUntil([&] { return delegate->loggedIn == 1; }));
    EXPECT_EQ(AppProperties::currentAccessToken(), "new-user");
    auto form = formOf(server.lastRequest("/device/account/register/")->body);
    EXPECT_EQ(form["email"], "dj@example.com");
    EXPECT_EQ(form["username"], "dj");
    EXPECT_EQ(form["password"], "secret");
}

TEST_F(LoginRequestsTest, signUp_refusal_prefersTheEmailMessage) {
    server.route("POST", "/device/account/register/",
                 jsonRoute({{"details", {{"email", {"Taken."}}, {"username", {"Also taken."}}}}}, 400));
    submitSignUp("dj@example.com", "dj", "secret");
    expectAlert("Sign Up Error", "Taken.");
}

TEST_F(LoginRequestsTest, signUp_checks_stopAtTheFirstFailureWithoutARequest) {
    struct Case {
        const char* email;
        const char* username;
        const char* password;
        const char* title;
        const char* message;
    };
    // The first row fails all three checks yet reports the e-mail, which shows that the e-mail is
    // checked before the other two.
    const Case cases[] = {
        {"dj@example.museum", "", "", "Invalid Email", "Please provide a valid email address."},
        {"dj@localhost", "dj", "pw", "Invalid Email", "Please provide a valid email address."},
        {"dj@example.com", "", "pw", "Invalid Username", "Please provide a username."},
        {"dj@example.com", "dj", "", "Invalid Password", "Please provide a password."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        screen->switchToLogin();
        submitSignUp(c.email, c.username, c.password);
        // No wait is needed, as the checks run within the button press and raise the alert at
        // once.
        ASSERT_TRUE(alert());
        EXPECT_EQ(alert()->title(), c.title);
        EXPECT_EQ(alert()->message(), c.message);
        EXPECT_EQ(screen->loadingView()->alpha(), 0);
        dismissAlert();
    }
    EXPECT_EQ(server.requestCount(), 0u);
    // Method 0 is still in place, so the checks come before the point where a sign-up writes 2.
    EXPECT_EQ(AppProperties::loginMethod(), 0u);
}

TEST_F(LoginRequestsTest, socialLogin_tokenIsSentWithMethodOne_cancelIsSilent_errorShowsItsCode) {
    auto& social = platform::SocialLogin::shared();
    server.route("POST", "/device/authenticate/", jsonRoute({{"access_token", "from-social"}}));

    social.answerNextLogin(platform::SocialLogin::Cancel{});
    ASSERT_TRUE(driver->sendControlEvent("login_with_facebook_button", ControlEvent::TouchUpInside));
    loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(alert(), nullptr);
    EXPECT_EQ(server.requestCount(), 0u);

    social.answerNextLogin(platform::Error("com.social", 308, "broken"));
    screen->facebookLoginButtonPressed();
    ASSERT_TRUE(waitUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), "Login Failed");
    EXPECT_EQ(alert()->message(), "Failed to login with Facebook with Error Code: 308. Please try again later.");
    dismissAlert();
    EXPECT_EQ(server.requestCount(), 0u);

    social.answerNextLogin(platform::SocialLogin::Token{"social-token"});
    screen->facebookLoginButtonPressed();
    ASSERT_TRUE(waitUntil([&] { return delegate->loggedIn == 1; }));
    // 1 marks a social login, where the e-mail form and sign-up write 2.
    EXPECT_EQ(AppProperties::loginMethod(), 1u);
    EXPECT_EQ(AppProperties::currentAccessToken(), "from-social");
    auto form = formOf(server.lastRequest("/device/authenticate/")->body);
    EXPECT_EQ(form["fb_access_token"], "social-token");
    EXPECT_EQ(form.count("username"), 0u);
    ASSERT_FALSE(social.loginRequests().empty());
    // Vectors compare in order, so the permissions must be asked for in this sequence.
    EXPECT_EQ(social.loginRequests().back(), (std::vector<std::string>{"email", "user_friends", "public_profile"}));
}

TEST(LoginReplyTest, failureMessage_takesTheFirstUsableSourceInOrder) {
    using Kind = LoginReply::Kind;
    struct Case {
        json body;
        Kind kind;
        std::string expected;
    };
    const std::string fallback = LoginReply::fallbackMessage;
    // Login looks at the first entry of details.__all__, then at error.message; sign-up looks at
    // the first entry under email, then under username, and uses neither of the login sources. A
    // source that is missing, empty or not text is passed over: __all__ holding 7 and a null
    // message lead to the fallback.
    const Case cases[] = {
        {{{"details", {{"__all__", {"A"}}}}, {"error", {{"message", "B"}}}}, Kind::Login, "A"},
        {{{"error", {{"message", "B"}}}}, Kind::Login, "B"},
        {{{"details", {{"__all__", json::array()}}}, {"error", {{"message", "B"}}}}, Kind::Login, "B"},
        {{{"details", {{"__all__", {7}}}}, {"error", {{"message", nullptr}}}}, Kind::Login, fallback},
        {{{"details", "text"}, {"error", "text"}}, Kind::Login, fallback},
        {json::object(), Kind::Login, fallback},
        {{{"details", {{"email", {"E"}}, {"username", {"U"}}}}}, Kind::SignUp, "E"},
        {{{"details", {{"email", nullptr}, {"username", {"U"}}}}}, Kind::SignUp, "U"},
        {{{"details", {{"__all__", {"A"}}}}}, Kind::SignUp, fallback},
        {{{"error", {{"message", "B"}}}}, Kind::SignUp, fallback},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginReply::failureMessage(c.body, c.kind), c.expected) << c.body.dump();
    EXPECT_EQ(LoginReply::failureMessage(std::nullopt, Kind::Login), fallback);
}

TEST(LoginReplyTest, validEmailAddress_matchesTheWholeText) {
    // Endings of two to four letters pass, in upper or lower case.
    for (const char* good : {"a@b.co", "first.last+tag@mail.example.info", "x_%-@a-b.c-d.org", "A@B.CC"})
        EXPECT_TRUE(LoginReply::validEmailAddress(good)) << good;
    // One letter, six letters or a digit in the ending fail, as do a leading or doubled dot in the
    // domain, a second @, and a space inside or at the end.
    for (const char* bad : {"", "@b.co", "a@b", "a@b.c", "a@b.museum", "a@.co", "a@b..co", "a b@c.co", "a@b@c.co",
                            "a@b.co ", "a@b.c0", "é@b.co"})
        EXPECT_FALSE(LoginReply::validEmailAddress(bad)) << bad;
    // Long input costs linear time and no deep recursion.
    EXPECT_FALSE(LoginReply::validEmailAddress(std::string(1 << 20, 'a') + "@b.c"));
    // One more letter than the address above turns the same million characters into a match, so
    // both outcomes are tried at full length.
    EXPECT_TRUE(LoginReply::validEmailAddress(std::string(1 << 20, 'a') + "@b.co"));
}

} // namespace
} // namespace quoravel::nativescreens::test
