#pragma once

#include "client/QuoravelURL.h"
#include "platform/foundation/Clock.h"
#include "platform/services/RemoteNotifications.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quoravel {
class AppLogger;
class RestClient;
} // namespace quoravel

namespace quoravel::shell {

class PushNotifications;

// Hears which item a notification opened. Main thread.
class PushNotificationsDelegate {
public:
    virtual ~PushNotificationsDelegate() = default;
    virtual void pushNotificationsOpenUrl(PushNotifications& pushNotifications, const QuoravelURL& url) = 0;
};

// Registers the device for pushes with the service, withdraws it, logs the
// notifications that arrive, opens the item a notification was opened for
// and carries out the listen-later action chosen on one.
//
// One instance for the whole run (container scope). The shell forwards the
// system's push callbacks to it: PushNotificationsReceiver does exactly
// that and is what the application installs as the RemoteNotifications
// delegate. Keeps no state between calls. Main thread only; nothing blocks.
class PushNotifications : public std::enable_shared_from_this<PushNotifications> {
public:
    enum class Action { ListenLater };
    static constexpr const char* listenLaterActionIdentifier = "LISTEN_LATER_ACTION";
    static constexpr const char* rawValue(Action) { return listenLaterActionIdentifier; }
    static constexpr const char* listenLaterActionTitle = "Listen Later";
    static constexpr const char* categoryIdentifier = "SETWAVE_CATEGORY";
    static constexpr const char* registrationPath = "/device/register/";
    static constexpr const char* eventType = "push_notification";
    static constexpr const char* registrationErrorPrefix = "Push Notification Registration Error: ";

    // The device as the registration describes it.
    struct Device {
        std::string name;
        // The kernel's machine name; none leaves "device_model" out.
        std::optional<std::string> model;
        std::string systemName;
        std::string systemVersion;
        static Device current();
    };

    // The short name of a time zone at a moment: the daylight-saving name
    // while that is in effect, else the standard one.
    struct TimeZone {
        std::function<std::string(platform::WallTime)> shortNameAt;
        // The process's zone (TZ or the system's). A zone without a short
        // name gives its offset, "GMT+05:30", or "GMT" at no offset.
        static TimeZone current();
    };

    // What the object reads once, at creation.
    struct Environment {
        std::string uuid;
        Device device;
        // "en_GB"; from the process locale settings, "en_US_POSIX" for C.
        std::string localeIdentifier;
        TimeZone timeZone;
        std::string appVersion;
        // The application's state; the default asks the shared Application.
        std::function<bool()> applicationIsActive;
        // AppProperties' device UUID, the machine, the locale and zone of now.
        static Environment current();
    };

    // `logger` none: the shared AppLogger.
    PushNotifications(std::shared_ptr<RestClient> restClient, Environment environment = Environment::current(),
                      std::shared_ptr<AppLogger> logger = nullptr);

    void setDelegate(std::weak_ptr<PushNotificationsDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<PushNotificationsDelegate> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<RestClient>& restClient() const { return restClient_; }

    // The alert, badge and sound types with the one category and its
    // listen-later action, as they are asked for.
    static platform::NotificationSettings notificationSettings();
    // Asks the system for those settings. The root container calls this
    // whenever it shows the logged-in root page.
    void registerUserNotificationSettings();

    // Sends the device registration (POST, login required). `token`: the
    // push token's bytes; none when the system could not register.
    void registerDevice(const std::optional<std::string>& token);
    // Withdraws the registration (DELETE, no login needed, answer ignored).
    void unregisterDevice();
    // The form the registration sends at `now`.
    std::map<std::string, std::string> registrationForm(const std::optional<std::string>& token,
                                                        platform::WallTime now) const;

    // A delivered notification: logged, and when the listener opened it
    // (the app was not active) its "key" is opened through the delegate.
    void handleNotification(const nlohmann::json& payload);
    // A notification action. `completion` runs exactly once: at once when
    // nothing is sent, else when the request ends.
    void handleAction(const std::optional<std::string>& identifier, const nlohmann::json& payload,
                      std::function<void()> completion);

    // A key the service may have put in a payload is used only when it is a
    // plain path of the service: one leading "/", no "?", "#" or "\", no
    // control characters, and no "." or ".." segment, also after
    // percent-decoding.
    static bool isPlainServicePath(std::string_view key);

private:
    AppLogger& logger();

    std::shared_ptr<RestClient> restClient_;
    Environment environment_;
    std::shared_ptr<AppLogger> logger_;
    std::weak_ptr<PushNotificationsDelegate> delegate_;
};

} // namespace quoravel::shell
