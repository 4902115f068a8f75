/*
 * Records tracker settings and hits in memory and mirrors each change as a JSON entry in a local
 * log. Each setter or send call takes the mutex, updates the members, then calls append while
 * still holding it, so log entries follow the order of the changes in memory. Hits copy the
 * current screen name when sent, which ties them to the last setScreenName call.
 */
#include "platform/services/AnalyticsTracker.h"

#include <cstdio>

namespace quoravel::platform {

AnalyticsTracker::AnalyticsTracker() : file_("AnalyticsTracker.log") {}

AnalyticsTracker& AnalyticsTracker::shared() {
    static AnalyticsTracker instance;
    return instance;
}

// Callers already hold mutex_, which is not recursive, so locking it here would deadlock. A failed
// write is only reported on stderr; the change in memory stays.
void AnalyticsTracker::append(const nlohmann::json& entry) const {
    if (auto written = file_.append(entry); !written)
        std::fprintf(stderr, "AnalyticsTracker: %s\n", written.error().text().c_str());
}

void AnalyticsTracker::setDispatchInterval(double seconds) {
    std::lock_guard lock(mutex_);
    dispatchInterval_ = seconds;
    append({{"kind", "dispatch_interval"}, {"seconds", seconds}});
}

std::optional<double> AnalyticsTracker::dispatchInterval() const {
    std::lock_guard lock(mutex_);
    return dispatchInterval_;
}

void AnalyticsTracker::setTrackUncaughtExceptions(bool track) {
    std::lock_guard lock(mutex_);
    trackUncaughtExceptions_ = track;
    append({{"kind", "track_uncaught_exceptions"}, {"value", track}});
}

std::optional<bool> AnalyticsTracker::tracksUncaughtExceptions() const {
    std::lock_guard lock(mutex_);
    return trackUncaughtExceptions_;
}

void AnalyticsTracker::createDefaultTracker(std::string trackingId) {
    std::lock_guard lock(mutex_);
    trackingId_ = std::move(trackingId);
    append({{"kind", "default_tracker"}});
}

bool AnalyticsTracker::hasDefaultTracker() const {
    std::lock_guard lock(mutex_);
    // Tests presence, not content: a tracker made with an empty identifier still counts.
    return trackingId_.has_value();
}

void AnalyticsTracker::setAllowAdvertisingIdCollection(bool allow) {
    std::lock_guard lock(mutex_);
    allowAdvertisingId_ = allow;
    append({{"kind", "allow_advertising_id_collection"}, {"value", allow}});
}

std::optional<bool> AnalyticsTracker::allowsAdvertisingIdCollection() const {
    std::lock_guard lock(mutex_);
    return allowAdvertisingId_;
}

void AnalyticsTracker::setScreenName(const std::string& name) {
    std::lock_guard lock(mutex_);
    screenName_ = name;
    append({{"kind", "screen_name"}, {"name", name}});
}

std::optional<std::string> AnalyticsTracker::screenName() const {
    std::lock_guard lock(mutex_);
    return screenName_;
}

void AnalyticsTracker::sendScreenView() {
    std::lock_guard lock(mutex_);
    Hit hit;
    hit.kind = Hit::Kind::ScreenView;
    // A snapshot: after setScreenName("A"), a hit, then setScreenName("B"), that hit still says
    // "A".
    hit.screenName = screenName_;
    nlohmann::json entry{{"kind", "screen_view"}};
    if (screenName_)
        entry["screen_name"] = *screenName_;
    hits_.push_back(std::move(hit));
    append(entry);
}

void AnalyticsTracker::sendEvent(const std::string& category, const std::string& action, const std::string& label,
                                 std::optional<long long> value) {
    std::lock_guard lock(mutex_);
    // Filled by position, so the order must match Hit's fields; swapped strings would still
    // compile.
    Hit hit{Hit::Kind::Event, screenName_, category, action, label, value};
    nlohmann::json entry{{"kind", "event"}, {"category", category}, {"action", action}, {"label", label}};
    if (screenName_)
        entry["screen_name"] = *screenName_;
    // Tests presence, so a value of 0 is logged while an omitted one leaves the key out.
    if (value)
        entry["value"] = *value;
    hits_.push_back(std::move(hit));
    append(entry);
}

std::vector<AnalyticsTracker::Hit> AnalyticsTracker::hits() const {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so the caller's list is unaffected by later hits or reset().
    return hits_;
}

// Clears memory only; entries already in the log file stay.
void AnalyticsTracker::reset() {
    std::lock_guard lock(mutex_);
    dispatchInterval_.reset();
    trackUncaughtExceptions_.reset();
    trackingId_.reset();
    allowAdvertisingId_.reset();
    screenName_.reset();
    hits_.clear();
}

} // namespace quoravel::platform
