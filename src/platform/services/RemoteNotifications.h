#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/ServiceLog.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// The kinds of user notification, combinable as bits.
enum class NotificationType : unsigned { None = 0, Badge = 1, Sound = 2, Alert = 4 };
constexpr unsigned operator|(NotificationType a, NotificationType b) {
    return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
constexpr unsigned operator|(unsigned a, NotificationType b) { return a | static_cast<unsigned>(b); }

enum class NotificationActionActivation { Foreground, Background };

struct NotificationAction {
    std::string identifier;
    std::string title;
    NotificationActionActivation activation = NotificationActionActivation::Foreground;
    bool authenticationRequired = false;
    bool destructive = false;
};

struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> defaultContextActions;
    std::vector<NotificationAction> minimalContextActions;
};

struct NotificationSettings {
    unsigned types = 0; // NotificationType bits
    std::vector<NotificationCategory> categories;
};

// What the application delegate hears; all on the main thread.
class RemoteNotificationsDelegate {
public:
    virtual ~RemoteNotificationsDelegate() = default;
    // The settings granted after `registerUserNotificationSettings`.
    virtual void didRegisterUserNotificationSettings(const NotificationSettings& granted) = 0;
    virtual void didRegisterForRemoteNotifications(const std::string& deviceToken) = 0;
    virtual void didFailToRegisterForRemoteNotifications(const Error& error) = 0;
    virtual void didReceiveRemoteNotification(const nlohmann::json& payload) = 0;
    // `completion` must be called once.
    virtual void handleAction(const std::optional<std::string>& identifier, const nlohmann::json& payload,
                              std::function<void()> completion) = 0;
};

// Stand-in for the push service and the user-notification settings. Linux
// has no push channel to this app, so what the system would answer is set
// by a test (or a local tool through `deliver...`): which types the listener
// grants (all asked for, by default), the device token (none by default:
// registration then fails with `NoPushService`), and the payloads and
// actions that arrive. Requests and deliveries are kept in memory and
// appended to "PushNotifications.log"; the device token is written only as
// its length. Main thread only; the delegate (held weakly) hears on a later
// turn of the main loop.
class RemoteNotifications {
public:
    static constexpr const char* ErrorDomain = "com.quoravel.platform.RemoteNotifications";
    enum ErrorCode : long { NoPushService = 1 };

    static RemoteNotifications& shared();

    void setDelegate(std::weak_ptr<RemoteNotificationsDelegate> delegate);
    void registerUserNotificationSettings(NotificationSettings settings);
    void registerForRemoteNotifications();
    std::optional<NotificationSettings> currentSettings() const { return granted_; }

    // Driving it (tests, a local tool).
    void setGrantedTypes(std::optional<unsigned> types); // none: whatever is asked for
    void setDeviceToken(std::optional<std::string> token);
    void deliver(nlohmann::json payload);
    // The completion count goes up when the delegate calls its completion.
    void deliverAction(std::optional<std::string> identifier, nlohmann::json payload);

    // What was asked.
    const std::vector<NotificationSettings>& settingsRequests() const { return settingsRequests_; }
    int remoteRegistrations() const { return remoteRegistrations_; }
    int actionCompletions() const { return *actionCompletions_; }
    std::filesystem::path logFile() const { return log_.path(); }
    void reset();

private:
    RemoteNotifications();
    void append(const nlohmann::json& entry) const;

    std::weak_ptr<RemoteNotificationsDelegate> delegate_;
    std::optional<unsigned> grantedTypes_;
    std::optional<std::string> deviceToken_;
    std::optional<NotificationSettings> granted_;
    std::vector<NotificationSettings> settingsRequests_;
    int remoteRegistrations_ = 0;
    std::shared_ptr<int> actionCompletions_ = std::make_shared<int>(0);
    ServiceLog log_;
};

} // namespace quoravel::platform
