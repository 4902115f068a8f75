/*
 * Answers registration requests from preset values and passes simulated pushes and actions to the
 * delegate. Calls that expect an answer follow one pattern: log at once, then post a task to the
 * main loop that locks the weak delegate and calls it. The task carries its own copies of the
 * delegate pointer and the data, so changing the delegate, the token or the grant afterwards does
 * not alter an answer already posted. If the delegate is gone by then, the answer is dropped.
 */
#include "platform/services/RemoteNotifications.h"

#include "platform/foundation/RunLoop.h"

#include <cstdio>

namespace quoravel::platform {

namespace {

nlohmann::json describe(const NotificationSettings& settings) {
    nlohmann::json categories = nlohmann::json::array();
    for (const auto& category : settings.categories) {
        nlohmann::json actions = nlohmann::json::array();
        for (const auto& action : category.defaultContextActions)
            actions.push_back({{"identifier", action.identifier},
                               {"title", action.title},
                               {"background", action.activation == NotificationActionActivation::Background}});
        categories.push_back({{"identifier", category.identifier}, {"actions", actions}});
    }
    return {{"types", settings.types}, {"categories", categories}};
}

} // namespace

RemoteNotifications::RemoteNotifications() : log_("PushNotifications.log") {}

RemoteNotifications& RemoteNotifications::shared() {
    static RemoteNotifications instance;
    return instance;
}

void RemoteNotifications::append(const nlohmann::json& entry) const {
    // A failed log write goes to stderr and nowhere else, so the request itself carries on.
    if (auto written = log_.append(entry); !written)
        std::fprintf(stderr, "RemoteNotifications: %s\n", written.error().text().c_str());
}

void RemoteNotifications::setDelegate(std::weak_ptr<RemoteNotificationsDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void RemoteNotifications::registerUserNotificationSettings(NotificationSettings settings) {
    settingsRequests_.push_back(settings);
    append({{"kind", "register_settings"}, {"settings", describe(settings)}});
    // The grant is the overlap of what was asked and what is allowed: asking for 7 with 5 allowed
    // gives 5, and asking for 3 with 4 allowed gives 0. Categories pass through unchanged.
    NotificationSettings granted = settings;
    if (grantedTypes_)
        granted.types &= *grantedTypes_;
    // Stored before the delegate hears, so currentSettings() already gives the new grant when the
    // callback runs.
    granted_ = granted;
    RunLoop::main().post([delegate = delegate_, granted] {
        if (auto d = delegate.lock())
            d->didRegisterUserNotificationSettings(granted);
    });
}

void RemoteNotifications::registerForRemoteNotifications() {
    ++remoteRegistrations_;
    // A missing token is logged as length 0.
    append({{"kind", "register_remote"}, {"token_length", deviceToken_ ? deviceToken_->size() : 0}});
    RunLoop::main().post([delegate = delegate_, token = deviceToken_] {
        auto d = delegate.lock();
        if (!d)
            return;
        if (token)
            d->didRegisterForRemoteNotifications(*token);
        else
            d->didFailToRegisterForRemoteNotifications(
                Error(ErrorDomain, NoPushService, "there is no push service on this system"));
    });
}

void RemoteNotifications::setGrantedTypes(std::optional<unsigned> types) { grantedTypes_ = types; }

void RemoteNotifications::setDeviceToken(std::optional<std::string> token) { deviceToken_ = std::move(token); }

void RemoteNotifications::deliver(nlohmann::json payload) {
    // The log entry takes its copy of the payload first, since the next statement moves the
    // payload into the task.
    append({{"kind", "notification"}, {"payload", payload}});
    RunLoop::main().post([delegate = delegate_, payload = std::move(payload)] {
        if (auto d = delegate.lock())
            d->didReceiveRemoteNotification(payload);
    });
}

void RemoteNotifications::deliverAction(std::optional<std::string> identifier, nlohmann::json payload) {
    // An action without an identifier is logged as JSON null, so the key is present either way.
    append({{"kind", "action"}, {"identifier", identifier ? nlohmann::json(*identifier) : nlohmann::json()},
            {"payload", payload}});
    // The task shares ownership of the counter, so a completion the delegate keeps and calls much
    // later still has a valid place to count.
    RunLoop::main().post([delegate = delegate_, identifier = std::move(identifier), payload = std::move(payload),
                          completions = actionCompletions_] {
        if (auto d = delegate.lock())
            d->handleAction(identifier, payload, [completions] { ++*completions; });
    });
}

void RemoteNotifications::reset() {
    delegate_.reset();
    grantedTypes_.reset();
    deviceToken_.reset();
    granted_.reset();
    settingsRequests_.clear();
    remoteRegistrations_ = 0;
    // A fresh counter instead of zeroing the old one: completions handed out before the reset
    // count on the old one and cannot disturb the new total.
    actionCompletions_ = std::make_shared<int>(0);
}

} // namespace quoravel::platform
