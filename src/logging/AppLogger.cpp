/*
 * Turns usage events into a type name and a small dictionary, and passes both to the inherited
 * addEvent, which stamps, stores and queues the record. That call may also start a flush when one
 * is due and an uploader is set. Some events leave a log line as well, and a share is reported to
 * the usage analytics too.
 */
#include "logging/AppLogger.h"

#include "logging/Log.h"
#include "logging/EventLogStore.h"
#include "platform/foundation/LoggableText.h"
#include "platform/services/UsageAnalytics.h"

#include <algorithm>
#include <cctype>

namespace quoravel {

AppLogger::AppLogger(int minimumSecondsBetweenLogFlushes, std::shared_ptr<DataPersister> dataPersister,
                     std::shared_ptr<LogUploader> logUploader, std::weak_ptr<LoggerDelegate> delegate)
    : BaseLogger("AppLogger", minimumSecondsBetweenLogFlushes, std::move(dataPersister), std::move(logUploader),
                 std::move(delegate)) {}

std::shared_ptr<AppLogger> AppLogger::sharedInstance() {
    // The static is initialised once, on the first call. It has to be a shared_ptr because flush()
    // ends in a fatal error when weak_from_this() finds no owner.
    static std::shared_ptr<AppLogger> instance =
        std::make_shared<AppLogger>(kFlushIntervalSeconds, std::make_shared<EventLogStore>(), nullptr);
    return instance;
}

std::string AppLogger::normalisedPageUrl(const std::string& url) {
    if (url.starts_with("/"))
        return url;
    std::string lower = url.substr(0, 4);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "http")
        return url;
    return url + "/";
}

void AppLogger::addPageViewEvent(const std::string& url, const std::optional<std::string>& urlName,
                                 bool pullToRefresh) {
    Dictionary data{{"url", normalisedPageUrl(url)}, {"refresh", pullToRefresh}};
    // An absent name leaves the key out instead of storing a null, which addEvent would strip
    // anyway.
    if (urlName)
        data["url_name"] = *urlName;
    addEvent("pageview", data);
    Log::info("Page View: " + url);
}

void AppLogger::addButtonPressEvent(const std::optional<std::string>& url, const std::string& name) {
    Dictionary data{{"button", name}};
    if (url)
        data["url"] = *url;
    addEvent("button_tap", data);
}

void AppLogger::addScrubEvent(const std::string& url, const std::string& scrubFrom, const std::string& scrubTo) {
    addEvent("scrub", Dictionary{{"url", url}, {"scrubFrom", scrubFrom}, {"scrubTo", scrubTo}});
    Log::info("Scrub From: " + scrubFrom + ", Scrub To: " + scrubTo);
}

void AppLogger::addLogoutEvent() {
    addEvent("logout", Dictionary{});
    Log::info("Logout");
}

void AppLogger::addAppStateChangeEvent(const std::string& state) {
    addEvent("app_state_change", Dictionary{{"state", state}});
}

void AppLogger::addAppLaunchEvent(const std::optional<std::string>& url, const std::optional<std::string>& source) {
    // addEvent writes its own type under this same key afterwards, so the record ends up with a
    // single "type".
    Dictionary data{{"type", "app_launch"}};
    if (url)
        data["url"] = *url;
    if (source)
        data["source"] = *source;
    addEvent("app_launch", data);
}

void AppLogger::addShareEvent(const std::string& url, const std::string& location) {
    addEvent("share", Dictionary{{"url", url}, {"location", location}});
    Log::info("Shared " + url + " to " + location);
    // addEvent removes a link's user-info only from its own record; the analytics call bypasses
    // it, so the url is cleaned separately here.
    const std::string shared = platform::loggableText(url);
    platform::UsageAnalytics::shared().logShare(location, shared, "Quoravel Mix", shared);
}

} // namespace quoravel
