/*
 * Builds the device registration the service receives and acts on the payloads that come back as
 * pushes. Facts about the device are gathered into an Environment when the object is made, and
 * each registration combines them with the token and the moment of sending. A payload's key passes
 * the same path check whether a notification was opened or its action chosen; after that it goes
 * to the delegate as a URL or to the REST client as a request.
 */
#include "shell/PushNotifications.h"

#include "client/AppProperties.h"
#include "client/Request.h"
#include "client/RestClient.h"
#include "logging/AppLogger.h"
#include "logging/Log.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/DeviceFacts.h"
#include "platform/ui/controllers/Application.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quoravel::shell {

namespace {

// Seconds east of GMT become hours and minutes: 19800 gives "GMT+05:30" and -12600 gives
// "GMT-03:30".
std::string offsetName(long seconds) {
    if (seconds == 0)
        return "GMT";
    char sign = seconds < 0 ? '-' : '+';
    // The sign is printed apart, so the division works on a positive number; -12600 % 3600 would
    // leave a negative minute count.
    long magnitude = seconds < 0 ? -seconds : seconds;
    char text[32];
    std::snprintf(text, sizeof text, "GMT%c%02ld:%02ld", sign, magnitude / 3600, (magnitude % 3600) / 60);
    return text;
}

// The first variable with a value decides, in the order POSIX gives them precedence. "en_GB.UTF-8"
// is cut to "en_GB".
std::string localeFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string text(value);
        text = text.substr(0, text.find_first_of(".@"));
        // A C or POSIX locale stops the search instead of moving on: LC_ALL=C overrides
        // LANG=en_GB, and the result is "en_US_POSIX".
        if (text.empty() || text == "C" || text == "POSIX")
            break;
        return text;
    }
    return "en_US_POSIX";
}

} // namespace

PushNotifications::Device PushNotifications::Device::current() {
    return {platform::DeviceFacts::deviceName(), platform::DeviceFacts::hardwareModel(),
            platform::DeviceFacts::systemName(), platform::DeviceFacts::systemVersion()};
}

PushNotifications::TimeZone PushNotifications::TimeZone::current() {
    return {[](platform::WallTime at) {
        std::time_t seconds = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        // localtime_r gives null for a time whose year does not fit std::tm.
        if (!localtime_r(&seconds, &local))
            return std::string("GMT");
        std::string name = local.tm_zone ? local.tm_zone : "";
        // Zones without an abbreviation of their own are named by offset
        // ("+04"); those and unnamed ones get a GMT offset instead.
        if (name.empty() || name[0] == '+' || name[0] == '-')
            return offsetName(local.tm_gmtoff);
        return name;
    }};
}

PushNotifications::Environment PushNotifications::Environment::current() {
    // These are values fixed at this moment except for two callables: the zone name and the
    // application's state are worked out anew at each call.
    return {AppProperties::deviceUUID(), Device::current(), localeFromEnvironment(), TimeZone::current(),
            AppProperties::appVersion(),
            [] { return platform::ui::Application::shared().state() == platform::ui::ApplicationState::Active; }};
}

PushNotifications::PushNotifications(std::shared_ptr<RestClient> restClient, Environment environment,
                                     std::shared_ptr<AppLogger> logger)
    : restClient_(std::move(restClient)), environment_(std::move(environment)), logger_(std::move(logger)) {
    // Tests the member, as the parameter has already been moved from.
    if (!restClient_)
        platform::fatalError("PushNotifications needs a REST client");
}

// The shared logger is fetched at the first event, not in the constructor, and kept from then on.
AppLogger& PushNotifications::logger() {
    if (!logger_)
        logger_ = AppLogger::sharedInstance();
    return *logger_;
}

platform::NotificationSettings PushNotifications::notificationSettings() {
    // handleAction compares against the same rawValue, so the identifier offered to the system and
    // the one answered can't drift apart.
    platform::NotificationAction listenLater{rawValue(Action::ListenLater), listenLaterActionTitle,
                                             platform::NotificationActionActivation::Background, false, false};
    platform::NotificationCategory category{categoryIdentifier, {listenLater}, {listenLater}};
    platform::NotificationSettings settings;
    settings.types =
        platform::NotificationType::Alert | platform::NotificationType::Badge | platform::NotificationType::Sound;
    settings.categories = {category};
    return settings;
}

void PushNotifications::registerUserNotificationSettings() {
    platform::RemoteNotifications::shared().registerUserNotificationSettings(notificationSettings());
}

std::map<std::string, std::string> PushNotifications::registrationForm(const std::optional<std::string>& token,
                                                                      platform::WallTime now) const {
    std::map<std::string, std::string> form;
    form["device_id"] = environment_.uuid;
    form["device_name"] = environment_.device.name;
    // A missing model leaves its key out altogether, while a missing token further down keeps its
    // key with an empty value.
    if (environment_.device.model)
        form["device_model"] = *environment_.device.model;
    form["os_name"] = environment_.device.systemName;
    form["os_version"] = environment_.device.systemVersion;
    form["locale"] = environment_.localeIdentifier;
    // Calling an empty std::function throws, so a TimeZone made without one falls back to "GMT".
    form["timezone"] = environment_.timeZone.shortNameAt ? environment_.timeZone.shortNameAt(now) : "GMT";
    form["app_version"] = environment_.appVersion;
    form["development_build"] = "";
    // The token is raw bytes, not text; Base64 makes them fit a form field.
    form["token"] = token ? platform::Base64::encode(*token) : "";
    return form;
}

void PushNotifications::registerDevice(const std::optional<std::string>& token) {
    auto form = registrationForm(token, platform::RunLoop::main().wallNow());
    auto request = Request::POST(QuoravelURL(registrationPath, QuoravelURL::Endpoint::appInternal), std::nullopt,
                                 Request::Parameters(form.begin(), form.end()));
    // A failure is logged and not tried again here. The callback captures nothing, so it doesn't
    // depend on this object still existing.
    restClient_->executeRequest(request, true, nullptr, [](const platform::Error& error, const auto&) {
        Log::error(registrationErrorPrefix + error.description);
    });
}

void PushNotifications::unregisterDevice() {
    restClient_->executeRequest(Request::DELETE(QuoravelURL(registrationPath, QuoravelURL::Endpoint::appInternal)),
                                false, nullptr, nullptr);
}

// The key must pass twice, as written and decoded: "/a/%2e%2e/b" has no ".." segment at first, but
// decodes to "/a/../b" and is refused. A key whose decoding gives nothing is refused too.
bool PushNotifications::isPlainServicePath(std::string_view key) {
    auto plain = [](std::string_view path) {
        // A second slash is refused because URL rules read "//name/x" as a host followed by a
        // path.
        if (path.size() < 1 || path[0] != '/' || (path.size() > 1 && path[1] == '/'))
            return false;
        // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and count as below 0x20.
        for (unsigned char c : path)
            if (c == '?' || c == '#' || c == '\\' || c < 0x20 || c == 0x7f)
                return false;
        std::size_t start = 1;
        // The bound includes size(): in "/a/" the last slash sets start to 3, the length, where
        // substr still gives an empty segment and the loop ends.
        while (start <= path.size()) {
            auto end = path.find('/', start);
            auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            // Whole segments are compared, so a name such as "a..b" passes.
            if (segment == "." || segment == "..")
                return false;
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        return true;
    };
    if (!plain(key))
        return false;
    auto decoded = platform::percentDecoded(key);
    return decoded && plain(*decoded);
}

void PushNotifications::handleNotification(const nlohmann::json& payload) {
    // An unset state callable counts as not active, so the notification is taken as opened.
    bool active = environment_.applicationIsActive && environment_.applicationIsActive();
    if (payload.is_object()) {
        BaseLogger::Dictionary data = payload.get<BaseLogger::Dictionary>();
        // Written into the copy after the conversion, so it replaces an "app_state" the payload
        // may bring and leaves the payload itself unchanged.
        data["app_state"] = active ? "foreground" : "background";
        logger().addEvent(eventType, data);
    }
    // Logging comes first, so a notification that arrives in the foreground is recorded though it
    // goes no further.
    if (active)
        return;
    if (!payload.is_object())
        return;
    auto key = payload.find("key");
    if (key == payload.end() || !key->is_string())
        return;
    const auto& path = key->get_ref<const std::string&>();
    if (!isPlainServicePath(path)) {
        Log::warning("A push notification's key is no service path; it is not opened");
        return;
    }
    QuoravelURL url(path, QuoravelURL::Endpoint::appInternal);
    if (!url.nsurl())
        return;
    // Recorded before the delegate is looked up, so the launch event is logged even when no
    // delegate is left.
    logger().addAppLaunchEvent(path, std::string(eventType));
    if (auto delegate = delegate_.lock())
        delegate->pushNotificationsOpenUrl(*this, url);
}

void PushNotifications::handleAction(const std::optional<std::string>& identifier, const nlohmann::json& payload,
                                     std::function<void()> completion) {
    // Every path ends in exactly one call, whichever of the request's
    // callbacks (or none) runs.
    auto pending = std::make_shared<std::function<void()>>(std::move(completion));
    // Copies of finish share the one pending function, so a call through one copy disarms the
    // others.
    auto finish = [pending] {
        if (!*pending)
            return;
        // Taken out and cleared before it runs: a completion that leads back into finish then
        // finds nothing to call.
        auto call = std::move(*pending);
        *pending = nullptr;
        call();
    };
    if (!identifier || *identifier != rawValue(Action::ListenLater) || !payload.is_object())
        return finish();
    auto key = payload.find("key");
    if (key == payload.end() || !key->is_string())
        return finish();
    const auto& path = key->get_ref<const std::string&>();
    if (!isPlainServicePath(path)) {
        Log::warning("A push notification's key is no service path; the listen-later action is not sent");
        return finish();
    }
    // The suffix is joined as it is: "/a/12/" gives "/a/12/listen-later/".
    QuoravelURL url(path + "listen-later/", QuoravelURL::Endpoint::api);
    if (!url.nsurl())
        return finish();
    // Success and failure both just finish; the completion isn't told which it was.
    auto operation = restClient_->executeRequest(
        Request::POST(url, std::nullopt), true,
        [finish](const platform::HttpResponse&, const nlohmann::json&) { finish(); },
        [finish](const platform::Error&, const std::optional<nlohmann::json>&) { finish(); });
    // Not sent for want of a login: no callback will come.
    if (!operation)
        finish();
}

} // namespace quoravel::shell
