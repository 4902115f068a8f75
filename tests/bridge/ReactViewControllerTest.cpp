/*
 * Tests the view controller that hosts a script page, from the properties it passes in to the
 * screens it opens. Player and data notifications go through the controller to the page as pushes
 * while it is visible, and the page's replies about a link decide whether a web page, an outside
 * screen or nothing is presented. The fixture supplies the factories for both kinds of screen and
 * records what they make, so tests can compare that with what the host presents. Replies come back
 * asynchronously and transitions take time, so tests settle the page first and then advance the
 * clock before they go on.
 */
#include "BridgeTestSupport.h"
#include "PlaybackBridgeFixture.h"

#include "bridge/PlayerControlHandler.h"
#include "bridge/ReactHandlerRegistrar.h"
#include "bridge/ReactViewController.h"
#include "platform/script/ScriptRootView.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "records/SetwaveUpdate.h"
#include "records/UserUpdate.h"

#include <gtest/gtest.h>

using nlohmann::json;
using namespace std::chrono_literals;

namespace quoravel::test {
namespace {

using bridge::ReactViewController;
using platform::ui::ViewController;

// A web page as the shell's factory would make it: remembers its URL and
// the runtime page that classifies its links.
class StandInWebPage : public ViewController {
public:
    StandInWebPage(platform::Url url, std::weak_ptr<ReactViewController> delegate)
        : url(std::move(url)), delegate(std::move(delegate)) {}
    platform::Url url;
    // Weak, so a web page does not keep its host alive. Tests lock it to confirm that the page was
    // given the right host.
    std::weak_ptr<ReactViewController> delegate;
};

class ReactViewControllerTest : public PlaybackBridgeFixture {
protected:
    ReactViewControllerTest() {
        // The registrar gets the same bridge and player that makeHost passes to the controllers,
        // so the handlers it makes and the host work on shared state.
        registrar = std::make_shared<bridge::ReactHandlerRegistrar>(page.sharedBridge(), player,
                                                                    bridge::ReactHandlerRegistrar::Factories{});
        // The window is visible before a test sets its root, so setting the root also makes the
        // host appear, which starts its observers and pushes.
        window->makeKeyAndVisible();
    }
    // The application object is shared by the whole process, so it is reset to keep one test's
    // state out of the next.
    ~ReactViewControllerTest() override { platform::ui::Application::resetShared(); }

    std::shared_ptr<ReactViewController> makeHost(std::optional<json> properties = std::nullopt,
                                                  std::string module = "Caller") {
        return std::make_shared<ReactViewController>(
            std::move(module), std::move(properties), page.sharedBridge(), registrar, player,
            [this](const platform::Url& url, std::weak_ptr<ReactViewController> delegate) {
                // The same object is recorded and returned, so tests can check by identity that
                // the presented page is the one made here.
                auto web = std::make_shared<StandInWebPage>(url, std::move(delegate));
                webPages.push_back(web);
                return web;
            },
            [this](const platform::Url& url) {
                // Returns a plain controller. An outside link therefore shows up as a presented
                // screen that is not a navigation controller, and tests tell the two apart by
                // that.
                outsideOpened.push_back(url.absoluteString());
                return std::make_shared<ViewController>();
            });
    }
    // Shows the host as the window's root and waits for its page's first render.
    std::shared_ptr<ReactViewController> showHost(std::optional<json> properties = std::nullopt) {
        auto host = makeHost(std::move(properties));
        // Replaces any root set before, so a test may call this twice to get a second page.
        window->setRootViewController(host);
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used
        // in a function that returns one. After a timeout the test goes on with a host that may
        // have no content.
        EXPECT_TRUE(waitUntil([&] { return host->rootView() && host->rootView()->hasContent(); }));
        return host;
    }
    void hide(ViewController& host) {
        // Sends the host through a disappearance without animation while it stays the window's
        // root. The begin and end calls belong together as a pair.
        host.beginAppearanceTransition(false, false);
        host.endAppearanceTransition();
    }
    void show(ViewController& host) {
        host.beginAppearanceTransition(true, false);
        host.endAppearanceTransition();
    }
    void postPlayerState() {
        // Only the notification is sent, with the player as its object. The player's own state
        // does not change, so any resulting push comes from the notice itself.
        platform::NotificationCenter::defaultCenter().post(SetwavePlayer::StateDidChangeNotification, player.get());
    }
    void postPlayerProgress() {
        platform::NotificationCenter::defaultCenter().post(SetwavePlayer::DidProgressNotification, player.get());
    }

    // Declared before the registrar and window, so it is destroyed after them and the bridge's
    // recorder outlasts both.
    PageRecorder page{*this};
    std::shared_ptr<bridge::ReactHandlerRegistrar> registrar;
    std::shared_ptr<platform::ui::Window> window = platform::ui::Window::create({0, 0, 375, 667});
    // Strong references keep dismissed pages alive for later comparison. The list only grows, so
    // table tests compare its size with the size before each case.
    std::vector<std::shared_ptr<StandInWebPage>> webPages;
    std::vector<std::string> outsideOpened;
};

TEST_F(ReactViewControllerTest, properties_pageGetsCallerKeysPlusHeadersAndBaseUrl_whichOverwriteCallerOnes) {
    auto bare = showHost();
    ASSERT_TRUE(page.waitForRecords("props", 1));
    json props = page.records("props")[0]["props"];
    // With no caller properties the page gets exactly the two keys the host adds.
    EXPECT_EQ(props.size(), 2u) << props.dump();
    ASSERT_TRUE(props["headers"].is_object());
    EXPECT_TRUE(props["headers"].contains("X-QUORAVEL-DEVICE-ID")) << props["headers"].dump();
    EXPECT_EQ(props["base_url"], "https://" + host());

    // The caller's "headers" and "base_url" have the wrong types on purpose, so it is plain that
    // they were replaced and not merged. "deep_link_url" clashes with nothing and passes through.
    auto given = showHost(json{{"deep_link_url", "/dj/a/"}, {"headers", "mine"}, {"base_url", 1}});
    ASSERT_TRUE(page.waitForRecords("props", 2));
    props = page.records("props")[1]["props"];
    EXPECT_EQ(props["deep_link_url"], "/dj/a/");
    EXPECT_TRUE(props["headers"].is_object());
    EXPECT_EQ(props["base_url"], "https://" + host());
    // The host reports the merged set, not the properties it was constructed with.
    EXPECT_EQ(given->properties(), props);
}

TEST_F(ReactViewControllerTest, launchOverlay_coversThePageUntilItsContentAppears_thenFadesOutOverAFifthOfASecond) {
    auto host = makeHost();
    window->setRootViewController(host);
    // This local pointer keeps the overlay alive for the checks after it leaves the view. It has
    // to be released before the last check, which expects the host itself to hold nothing.
    auto overlay = host->launchOverlay();
    ASSERT_TRUE(overlay);
    // Subviews are ordered from back to front, so the second entry covers the first.
    ASSERT_EQ(host->view()->subviews().size(), 2u);
    EXPECT_EQ(host->view()->subviews()[0], host->rootView());
    EXPECT_EQ(host->view()->subviews()[1], overlay) << "the overlay lies above the root view";
    EXPECT_EQ(overlay->frame(), host->view()->bounds());

    ASSERT_TRUE(waitUntil([&] { return host->rootView()->hasContent(); }));
    drain();
    // Content alone does not remove the overlay: it stays attached while the fade runs.
    EXPECT_EQ(overlay->superview(), host->view().get());
    // Halfway through a 0.2 second fade the opacity is near 0.5. The tolerance accepts 0.3 to 0.7,
    // which leaves room for the animation's curve.
    advanceSeconds(0.1);
    EXPECT_NEAR(overlay->layer().presentation().opacity, 0.5, 0.2);
    // 0.1 + 0.15 = 0.25 seconds is past the end of the fade, so the overlay must have left its
    // superview.
    advanceSeconds(0.15);
    EXPECT_EQ(overlay->superview(), nullptr);
    overlay.reset();
    EXPECT_FALSE(host->launchOverlay()) << "nothing holds the overlay once it is gone";
}

TEST_F(ReactViewControllerTest, appearDisappearAppear_pushesPlayerInfoOnlyWhileVisible_andOncePerAppearance) {
    auto host = showHost();
    ASSERT_TRUE(page.waitForPushes("player_control", 1));
    page.settle();
    // Appearing pushes the player's state once without any notification. With nothing loaded that
    // is an empty url, zero times and "paused".
    EXPECT_EQ(page.pushes("player_control").size(), 1u);
    EXPECT_EQ(page.pushes("player_control")[0]["data"],
              json({{"url", ""}, {"position", 0}, {"audio_length", 0}, {"play_state", "paused"}, {"shown", false}}));
    EXPECT_EQ(host->observerCount(), 4u);

    postPlayerState();
    postPlayerProgress();
    page.settle();
    // One push from appearing, one for the state change and one for the progress make three.
    EXPECT_EQ(page.pushes("player_control").size(), 3u);

    hide(*host);
    EXPECT_EQ(host->observerCount(), 0u);
    postPlayerState();
    postPlayerProgress();
    platform::NotificationCenter::defaultCenter().post(SetwaveUpdate::notificationName,
                                                       std::make_shared<SetwaveUpdate>("/dj/a/", true, SetwaveUpdate::Action::Favorite));
    page.settle();
    // Still three: the notifications sent while hidden found no observers.
    EXPECT_EQ(page.pushes("player_control").size(), 3u);
    EXPECT_TRUE(page.pushes("button_sync").empty());

    show(*host);
    page.settle();
    // Three plus one for the new appearance. The two player notices missed while hidden add
    // nothing.
    EXPECT_EQ(page.pushes("player_control").size(), 4u);
    EXPECT_TRUE(page.pushes("button_sync").empty()) << "updates made while hidden are not replayed";
    // Four again and not more, so a repeated appearance does not pile up observers.
    EXPECT_EQ(host->observerCount(), 4u);
}

TEST_F(ReactViewControllerTest, dataUpdates_reachThePageAsButtonSync_otherObjectsDoNot) {
    auto host = showHost();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(UserUpdate::notificationName, std::make_shared<UserUpdate>("/dj-one/", true, UserUpdate::Action::Follow));
    center.post(SetwaveUpdate::notificationName, std::make_shared<SetwaveUpdate>("/dj/a/", false, SetwaveUpdate::Action::Repost));
    // The name is right but the object is a player and not a UserUpdate. It must be ignored, which
    // is why two syncs are expected from three posts.
    center.post(UserUpdate::notificationName, player.get());
    page.settle();
    auto syncs = page.pushes("button_sync");
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0]["data"], json({{"url", "/dj-one/"}, {"action", "follow"}, {"active", true}}));
    EXPECT_EQ(syncs[1]["data"], json({{"url", "/dj/a/"}, {"action", "repost"}, {"active", false}}));
    EXPECT_EQ(syncs[0]["shape"], 2) << "pushes carry no reply reference";
}

TEST_F(ReactViewControllerTest, twoAppearances_leaveOneHandlerPerName_madeByTheSecond_callbackUntouched) {
    auto host = showHost();
    auto callback = page.bridge().handler("callback");
    // Holding the old handler keeps its address from being reused, so the later inequality really
    // shows that a new object was made.
    auto firstPlayerControl = page.bridge().handler("player_control");
    ASSERT_TRUE(firstPlayerControl);
    hide(*host);
    show(*host);
    const char* names[] = {"show_debug", "network_status", "show_menu", "player_control", "share", "log", "button_sync",
                           "link", "log_out", "app_info", "badge_number", "analytics", "add_to_queue", "refresh"};
    for (const char* name : names)
        EXPECT_TRUE(page.bridge().handler(name)) << name;
    // 14 + 1 + 2 = 17. Registering under a name already taken replaces the handler, so the second
    // appearance does not raise the total.
    EXPECT_EQ(page.bridge().handlers().size(), 14u + 1u + 2u) << "fourteen, callback, and the test's recorders";
    EXPECT_NE(page.bridge().handler("player_control"), firstPlayerControl);
    EXPECT_EQ(page.bridge().handler("callback"), callback);
}

TEST_F(ReactViewControllerTest, pushNotification_reachesThePageAsGiven) {
    auto host = showHost();
    host->handlePushNotification({{"key", "/dj/a/"}, {"aps", {{"alert", "New set"}}}});
    ASSERT_TRUE(page.waitForPushes("push_notification", 1));
    // The payload arrives unchanged, with the nested "aps" object still in place.
    EXPECT_EQ(page.pushes("push_notification")[0]["data"], json({{"key", "/dj/a/"}, {"aps", {{"alert", "New set"}}}}));
}

TEST_F(ReactViewControllerTest, openUrl_answers_table) {
    auto host = showHost();
    struct Case {
        const char* name;
        std::string url;
        json answer;
        // What the host should present once the page has replied.
        enum { Nothing, WebPage, Outside } opens;
    };
    // A link opens something only when "success" is false and "internal" is a boolean: true leads
    // to a web page, false to the outside screen. Replies with any other shape open nothing. The
    // last two rows have a valid outside reply but are held back by their scheme, while the
    // capitals in "HTTP" do not matter.
    const Case cases[] = {
        {"handled by the page", "https://example.test/a", {{"data", {{"success", true}}}}, Case::Nothing},
        {"internal", "https://example.test/b", {{"data", {{"success", false}, {"internal", true}}}}, Case::WebPage},
        {"outside", "https://example.test/c", {{"data", {{"success", false}, {"internal", false}}}}, Case::Outside},
        {"outside, scheme in capitals", "HTTP://example.test/d", {{"data", {{"success", false}, {"internal", false}}}}, Case::Outside},
        {"no internal", "https://example.test/e", {{"data", {{"success", false}}}}, Case::Nothing},
        {"a string", "https://example.test/f", {{"data", "yes"}}, Case::Nothing},
        {"no answer data", "https://example.test/g", {{"omit", true}}, Case::Nothing},
        {"a file link never leaves", "file:///etc/passwd", {{"data", {{"success", false}, {"internal", false}}}}, Case::Nothing},
        {"nor a custom scheme", "qvx://run/thing", {{"data", {{"success", false}, {"internal", false}}}}, Case::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is copied into the lambda, so the page's answer does not depend on the loop
        // variable.
        page.setPageAnswer([answer = c.answer](const json&) { return answer; });
        std::size_t webBefore = webPages.size(), outsideBefore = outsideOpened.size();
        std::size_t answered = page.pushes("link").size();
        host->openUrl(*platform::Url::parse(c.url));
        // Receiving the push is only half the round trip. The reply still has to travel back
        // before the host presents anything, hence the settling that follows.
        ASSERT_TRUE(page.waitForPushes("link", answered + 1));
        page.settle();
        page.settle();
        // Links that end up opening nothing are also offered to the page first; the scheme counts
        // only after the reply.
        EXPECT_EQ(page.pushes("link").back()["data"], json({{"url", c.url}}));
        switch (c.opens) {
        case Case::Nothing:
            EXPECT_EQ(host->presentedViewController(), nullptr);
            EXPECT_EQ(webPages.size(), webBefore);
            EXPECT_EQ(outsideOpened.size(), outsideBefore);
            break;
        case Case::WebPage: {
            // A web page is presented inside a navigation controller and not by itself, which lets
            // later pages stack onto it.
            auto* navigation = dynamic_cast<platform::ui::NavigationController*>(host->presentedViewController());
            ASSERT_TRUE(navigation);
            ASSERT_EQ(webPages.size(), webBefore + 1);
            EXPECT_EQ(navigation->viewControllers().front(), webPages.back());
            EXPECT_EQ(webPages.back()->url.absoluteString(), c.url);
            EXPECT_EQ(webPages.back()->delegate.lock(), host);
            break;
        }
        case Case::Outside:
            ASSERT_EQ(outsideOpened.size(), outsideBefore + 1);
            EXPECT_EQ(outsideOpened.back(), c.url);
            EXPECT_NE(host->presentedViewController(), nullptr);
            break;
        }
        // Clears the screen for the next case, since a leftover would break the rows that expect
        // nothing presented. Time is advanced on both sides so that neither transition is still
        // running.
        if (host->presentedViewController()) {
            advanceSeconds(0.5);
            host->dismiss(platform::ui::Animated::No);
            advanceSeconds(0.5);
        }
    }
}

// A link from outside may come while the page already presents something
// (the listener left a web page or another screen open): a web page stacks
// onto a presented navigation, and any other screen makes way for it.
TEST_F(ReactViewControllerTest, openUrl_whileAScreenIsPresented_stacksOntoAWebPageOrTakesTheOthersPlace) {
    auto host = showHost();
    page.setPageAnswer([](const json&) { return json{{"data", {{"success", false}, {"internal", true}}}}; });
    auto openAndSettle = [&](const std::string& url) {
        std::size_t answered = page.pushes("link").size();
        host->openUrl(*platform::Url::parse(url));
        ASSERT_TRUE(page.waitForPushes("link", answered + 1));
        page.settle();
        page.settle();
        // Lets the transition finish, so the next link meets a settled screen and not one still
        // moving.
        advanceSeconds(1);
    };
    openAndSettle("https://example.test/first");
    // A plain pointer that does not own the controller. It is fetched again after the dismissal
    // below, because the next web page gets a new navigation.
    auto* navigation = dynamic_cast<platform::ui::NavigationController*>(host->presentedViewController());
    ASSERT_TRUE(navigation);
    openAndSettle("https://example.test/second");
    EXPECT_EQ(host->presentedViewController(), navigation) << "still the same navigation";
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    EXPECT_EQ(navigation->topViewController(), webPages.back().get());
    EXPECT_EQ(webPages.back()->url.absoluteString(), "https://example.test/second");

    host->dismiss(platform::ui::Animated::No);
    advanceSeconds(0.5);
    auto other = std::make_shared<ViewController>();
    // A plain controller cannot take a pushed page, so the host has to dismiss it and present a
    // navigation in its place.
    host->present(other, platform::ui::Animated::No);
    ASSERT_EQ(host->presentedViewController(), other.get());
    openAndSettle("https://example.test/third");
    navigation = dynamic_cast<platform::ui::NavigationController*>(host->presentedViewController());
    ASSERT_TRUE(navigation) << "the other screen made way";
    EXPECT_EQ(navigation->topViewController(), webPages.back().get());
    EXPECT_EQ(webPages.back()->url.absoluteString(), "https://example.test/third");
    EXPECT_FALSE(other->presentingViewController());

    // The outside browser takes the other's place too.
    page.setPageAnswer([](const json&) { return json{{"data", {{"success", false}, {"internal", false}}}}; });
    openAndSettle("https://example.test/fourth");
    // The three earlier links were internal, so the fourth is the only one that went outside.
    EXPECT_EQ(outsideOpened, std::vector<std::string>{"https://example.test/fourth"});
    // The navigation left by the third link is gone too; what is presented now is the plain
    // controller from the outside factory.
    EXPECT_FALSE(dynamic_cast<platform::ui::NavigationController*>(host->presentedViewController()));
    EXPECT_TRUE(host->presentedViewController());
}

TEST_F(ReactViewControllerTest, classifyLink_answers_table_malformedNeverComplete) {
    auto host = showHost();
    using Destination = ReactViewController::LinkDestination;
    struct Case {
        const char* name;
        json answer;
        // Empty means the completion must never be called.
        std::optional<Destination> destination;
    };
    // Classification is more lenient than openUrl: once "success" is false, an "internal" that is
    // missing or not a boolean counts as external, where openUrl does nothing when it is missing.
    // A true "success" wins even if "internal" is true as well. Without "success" there is no
    // result.
    const Case cases[] = {
        {"not handled", {{"data", {{"success", false}}}}, Destination::externalWeb},
        {"internal as a string", {{"data", {{"success", false}, {"internal", "true"}}}}, Destination::externalWeb},
        {"internal", {{"data", {{"success", false}, {"internal", true}}}}, Destination::internalWeb},
        {"handled", {{"data", {{"success", true}, {"internal", true}}}}, Destination::react},
        {"empty", {{"data", json::object()}}, std::nullopt},
        {"no data", {{"omit", true}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page.setPageAnswer([answer = c.answer](const json&) { return answer; });
        // Starts empty for each case, so a completion that never runs leaves it equal to the
        // expected empty value.
        std::optional<Destination> got;
        host->classifyLink(*platform::Url::parse("https://example.test/x"), [&](Destination d) { got = d; });
        page.settle();
        page.settle();
        EXPECT_EQ(got, c.destination);
    }
}

TEST_F(ReactViewControllerTest, linkHandler_internalPresentsThenPushes_outsideOnlyForWebSchemes_malformedNothing) {
    auto host = showHost();
    auto link = page.bridge().handler("link");
    ASSERT_TRUE(link);
    // In turn: no "internal", text that is not a url, two schemes that may not go outside, and
    // data that is a string and not an object.
    for (const json& ignored : {json{{"url", "https://example.test/a"}}, json{{"url", "not a url"}, {"internal", true}},
                                json{{"url", "javascript:alert(1)"}, {"internal", false}},
                                json{{"url", "file:///etc/passwd"}, {"internal", false}}, json("https://example.test/")})
        link->handle(ignored, {});
    // The handler was called directly and not through the page, so its effects can be checked at
    // once without settling.
    EXPECT_EQ(host->presentedViewController(), nullptr);
    EXPECT_TRUE(outsideOpened.empty());
    EXPECT_TRUE(webPages.empty());

    link->handle({{"url", "https://example.test/one"}, {"internal", true}}, {});
    auto* navigation = dynamic_cast<platform::ui::NavigationController*>(host->presentedViewController());
    ASSERT_TRUE(navigation);
    // The first presentation has to finish before the second link, which should then be pushed
    // onto it and not presented anew.
    advanceSeconds(0.5);
    link->handle({{"url", "https://example.test/two"}, {"internal", true}}, {});
    advanceSeconds(0.5);
    EXPECT_EQ(host->presentedViewController(), navigation) << "the second web page is pushed onto the first's";
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    EXPECT_EQ(webPages.at(1)->url.absoluteString(), "https://example.test/two");
    EXPECT_EQ(webPages.at(1)->delegate.lock(), host);

    // Removes the web pages first, so the outside link starts from a host that presents nothing.
    host->dismiss(platform::ui::Animated::No);
    advanceSeconds(0.5);
    link->handle({{"url", "https://example.test/outside"}, {"internal", false}}, {});
    EXPECT_EQ(outsideOpened, std::vector<std::string>{"https://example.test/outside"});
    advanceSeconds(0.5);
    host->dismiss(platform::ui::Animated::No);
    advanceSeconds(0.5);
}

TEST_F(ReactViewControllerTest, replyAfterTheHostWentAway_doesNothing) {
    // The host is never put into the window, so this pointer is its only owner here and the reset
    // below destroys it. As the window's root it would live on and the test would prove nothing.
    auto host = makeHost();
    // This reply would open a web page if the host were still there, so an empty list shows that
    // the late reply was ignored.
    page.setPageAnswer([](const json&) { return json{{"data", {{"success", false}, {"internal", true}}}}; });
    host->openUrl(*platform::Url::parse("https://example.test/late"));
    host.reset();
    page.settle();
    page.settle();
    EXPECT_TRUE(webPages.empty());
}

} // namespace
} // namespace quoravel::test
