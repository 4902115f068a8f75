/*
 * Translates the system's push callbacks into calls on PushNotifications. The answer about
 * settings comes first, and only a grant with some type leads to asking for a token, whose arrival
 * or failure ends in a device registration. Payloads and opened links also reach the shell's
 * handlers when these are set.
 */
#include "shell/PushNotificationsReceiver.h"

#include "logging/Log.h"

namespace quoravel::shell {

std::shared_ptr<PushNotificationsReceiver> PushNotificationsReceiver::install(
    std::shared_ptr<PushNotifications> pushNotifications) {
    if (!pushNotifications)
        platform::fatalError("PushNotificationsReceiver needs PushNotifications");
    // The constructor is private, so make_shared can't reach it.
    std::shared_ptr<PushNotificationsReceiver> receiver(new PushNotificationsReceiver(std::move(pushNotifications)));
    // The receiver owns PushNotifications while the way back is weak, so the two don't keep each
    // other alive.
    receiver->pushNotifications_->setDelegate(receiver);
    platform::RemoteNotifications::shared().setDelegate(receiver);
    return receiver;
}

void PushNotificationsReceiver::didRegisterUserNotificationSettings(const platform::NotificationSettings& granted) {
    if (granted.types == 0)
        pushNotifications_->unregisterDevice();
    else
        platform::RemoteNotifications::shared().registerForRemoteNotifications();
}

void PushNotificationsReceiver::didRegisterForRemoteNotifications(const std::string& deviceToken) {
    pushNotifications_->registerDevice(deviceToken);
}

void PushNotificationsReceiver::didFailToRegisterForRemoteNotifications(const platform::Error& error) {
    Log::warning("Push registration with the system failed: " + error.description);
    // The device is registered even so, without a token.
    pushNotifications_->registerDevice(std::nullopt);
}

void PushNotificationsReceiver::didReceiveRemoteNotification(const nlohmann::json& payload) {
    // Runs before the page's handler, so logging and opening the link come first.
    pushNotifications_->handleNotification(payload);
    if (payloadHandler_)
        payloadHandler_(payload);
}

void PushNotificationsReceiver::handleAction(const std::optional<std::string>& identifier,
                                             const nlohmann::json& payload, std::function<void()> completion) {
    pushNotifications_->handleAction(identifier, payload, std::move(completion));
}

void PushNotificationsReceiver::pushNotificationsOpenUrl(PushNotifications&, const QuoravelURL& url) {
    if (linkHandler_ && url.nsurl())
        linkHandler_(*url.nsurl());
}

} // namespace quoravel::shell
