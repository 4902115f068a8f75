#pragma once

#include "platform/foundation/Url.h"
#include "platform/services/RemoteNotifications.h"
#include "shell/PushNotifications.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace quoravel::shell {

// The application's side of the push stand-in: hears the system's push
// callbacks (RemoteNotifications) and hands them to PushNotifications the
// way the application delegate does, and passes payloads and opened items
// on to the shown page through the callbacks the shell gives it (the root
// container's `pushNotificationReceived` and `openUrl`).
//
//   settings granted with no type   -> unregisterDevice
//   settings with a type            -> RemoteNotifications::registerForRemoteNotifications
//   device token / failure          -> registerDevice(token / none)
//   payload delivered               -> handleNotification, then the page callback
//   action chosen                   -> handleAction
//
// Main thread only. `install` makes it the RemoteNotifications delegate
// and the PushNotifications delegate (both held weakly): the caller keeps it.
class PushNotificationsReceiver : public platform::RemoteNotificationsDelegate,
                                  public PushNotificationsDelegate,
                                  public std::enable_shared_from_this<PushNotificationsReceiver> {
public:
    using PayloadHandler = std::function<void(const nlohmann::json& payload)>;
    using LinkHandler = std::function<void(const platform::Url& link)>;

    static std::shared_ptr<PushNotificationsReceiver> install(std::shared_ptr<PushNotifications> pushNotifications);

    // Set once the root container exists; until then payloads and links are
    // only logged.
    void setPayloadHandler(PayloadHandler handler) { payloadHandler_ = std::move(handler); }
    void setLinkHandler(LinkHandler handler) { linkHandler_ = std::move(handler); }
    const std::shared_ptr<PushNotifications>& pushNotifications() const { return pushNotifications_; }

    void didRegisterUserNotificationSettings(const platform::NotificationSettings& granted) override;
    void didRegisterForRemoteNotifications(const std::string& deviceToken) override;
    void didFailToRegisterForRemoteNotifications(const platform::Error& error) override;
    void didReceiveRemoteNotification(const nlohmann::json& payload) override;
    void handleAction(const std::optional<std::string>& identifier, const nlohmann::json& payload,
                      std::function<void()> completion) override;

    void pushNotificationsOpenUrl(PushNotifications& pushNotifications, const QuoravelURL& url) override;

private:
    explicit PushNotificationsReceiver(std::shared_ptr<PushNotifications> pushNotifications)
        : pushNotifications_(std::move(pushNotifications)) {}

    std::shared_ptr<PushNotifications> pushNotifications_;
    PayloadHandler payloadHandler_;
    LinkHandler linkHandler_;
};

} // namespace quoravel::shell
