#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Url.h"
#include "shell/TransitionContainer.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace quoravel::shell {

enum class RootContainerState { Login = 0, Main = 1 };

// What the root container needs from the rest of the program. The shell is
// built before the script page host and the login screen are wired, so it
// takes them as factories; every member must be set unless noted.
struct RootContainerServices {
    // The root script page ("RootPage") with its properties (an object; at
    // most "deep_link_url").
    std::function<std::shared_ptr<platform::ui::ViewController>(const nlohmann::json& properties)> makeRootPage;
    // A new login screen; it calls `loggedIn` once the login or sign-up has
    // succeeded and the access token is stored, and then `loginNotKept`
    // when the token could not be written to disk.
    std::function<std::shared_ptr<platform::ui::ViewController>(
        std::function<void()> loggedIn, std::function<void(const platform::Error&)> loginNotKept)>
        makeLoginScreen;
    // Hands a link / a push payload to the root page (made by makeRootPage).
    std::function<void(platform::ui::ViewController& page, const platform::Url& link)> openLinkOnPage;
    std::function<void(platform::ui::ViewController& page, const nlohmann::json& payload)> pushToPage;
    // Asks for the push settings (optional).
    std::function<void()> registerPushSettings;
    // Pauses the player and empties its queue.
    std::function<void()> stopAndClearPlayer;
    // Reads the server's queue when paused or empty.
    std::function<void()> syncQueue;
    // Rebuilds the car dashboard's tree (optional).
    std::function<void()> populateCarDashboard;
    // Forgets the stored access token and resets the login method; the
    // default writes the preferences through AppProperties.
    std::function<void()> forgetLogin;
    // Shows the session-expired alert; the default presents it from the last
    // window's root controller, once what that controller presents has been
    // dismissed, and drops it when there is no root controller.
    std::function<void(std::shared_ptr<platform::ui::ViewController> alert)> presentAlert;
};

// The window's root controller for the whole run: shows the login screen or
// the root script page and cross-dissolves between them on login and logout.
// A login-required notice from the service client logs out and tells the
// listener. Links and push payloads go to the root page when it is shown
// and are dropped on the login screen. Main thread only.
class RootContainer : public TransitionContainer {
public:
    static constexpr const char* expiredTitle = "Your Session has Expired";
    static constexpr const char* expiredMessage = "Please log in.";
    // Said when a login could not be written to disk (it holds for this run).
    static constexpr const char* loginNotKeptTitle = "Login Not Saved";
    static constexpr const char* loginNotKeptDiskFullMessage =
        "Your login could not be saved on this device: the disk is full. You may need to log in again next time.";
    static constexpr const char* loginNotKeptMessage =
        "Your login could not be saved on this device. You may need to log in again next time.";
    // Said once a run when the app's settings could not be written (a
    // read-only home, a full disk), unless the login's alert said it first.
    static constexpr const char* settingsNotKeptTitle = "Settings Not Saved";
    static constexpr const char* settingsNotKeptDiskFullMessage =
        "Your settings and login can't be saved on this device: the disk is full. Changes last only until Quoravel "
        "closes.";
    static constexpr const char* settingsNotKeptMessage =
        "Your settings and login can't be saved on this device. Changes last only until Quoravel closes.";

    // `link` is already checked (see OutsideLinks); only the main state
    // passes it to the page, as "deep_link_url".
    static std::shared_ptr<RootContainer> create(RootContainerState state, std::optional<platform::Url> link,
                                                 RootContainerServices services);

    RootContainerState state() const { return state_; }

    void logout();
    void loginCompleted();
    // Tells the listener, with an alert presented as the expired-session
    // one is, that the login just made could not be stored (`error` from
    // the preferences); the session goes on.
    void loginNotKept(const platform::Error& error);
    // Tells the listener, once a run and as loginNotKept does, that the
    // app's settings could not be written; nothing when either alert has
    // been shown already. Before this container first appears in its
    // window, or while the login screen shows, it waits for that (the
    // login's alert may say it instead).
    void settingsNotKept(const platform::Error& error);
    // Whether a page was shown to take the link; none is while the login
    // screen shows or a swap is under way.
    bool openUrl(const platform::Url& link);
    void pushNotificationReceived(const nlohmann::json& payload);
    void sessionExpired();

protected:
    void viewDidAppear(bool animated) override;

private:
    RootContainer() = default;
    std::shared_ptr<platform::ui::ViewController> makeLoginScreen();
    // The page to hand links to: the root page when it is shown now.
    platform::ui::ViewController* shownPage() const;
    void tellWaitingSettingsNotice();
    // Presents `alert` from `root` once nothing is presented there: what is
    // (the full player, a web page stack, the rating prompt, an older
    // alert) is dismissed first, so the alert is never dropped and nothing
    // stays up over the login screen; a transition under way is waited out.
    void presentWhenClear(std::weak_ptr<platform::ui::ViewController> root,
                          std::shared_ptr<platform::ui::ViewController> alert);

    RootContainerServices services_;
    RootContainerState state_ = RootContainerState::Login;
    // The root page this container made last; links reach it only while it
    // is the current child.
    std::weak_ptr<platform::ui::ViewController> page_;
    platform::ObserverToken loginRequired_;
    platform::ObserverToken settingsNotWritten_;
    // Whether the listener has been told this run that what they change is
    // not kept.
    bool toldNotKept_ = false;
    bool settingsNoticeWaiting_ = false;
    platform::TimerHandle alertWait_;
};

} // namespace quoravel::shell
