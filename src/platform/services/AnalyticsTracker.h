#pragma once

#include "platform/services/ServiceLog.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// Stand-in for the hosted web-analytics tracker and its default tracker: the
// tracker settings, a screen-name field, screen-view hits and event hits.
// Settings and hits are kept in memory for tests and appended to the local
// file "AnalyticsTracker.log"; nothing is dispatched anywhere, so the dispatch
// interval is only kept. The tracking identifier is configuration given when
// the default tracker is made; it is never written out.
// Any thread may call it (it locks internally); one shared instance.
class AnalyticsTracker {
public:
    struct Hit {
        enum class Kind { ScreenView, Event };
        Kind kind = Kind::ScreenView;
        std::optional<std::string> screenName; // the screen-name field when the hit was sent
        std::string category;
        std::string action;
        std::string label;
        std::optional<long long> value;
    };

    static AnalyticsTracker& shared();

    void setDispatchInterval(double seconds);
    std::optional<double> dispatchInterval() const;
    void setTrackUncaughtExceptions(bool track);
    std::optional<bool> tracksUncaughtExceptions() const;

    // Makes the default tracker for `trackingId`, replacing an earlier one.
    void createDefaultTracker(std::string trackingId);
    bool hasDefaultTracker() const;

    // The default tracker's operations. A hit sent before the default tracker
    // exists is still kept, so nothing is lost to start-up order.
    void setAllowAdvertisingIdCollection(bool allow);
    std::optional<bool> allowsAdvertisingIdCollection() const;
    void setScreenName(const std::string& name);
    std::optional<std::string> screenName() const;
    void sendScreenView();
    void sendEvent(const std::string& category, const std::string& action, const std::string& label,
                   std::optional<long long> value = std::nullopt);

    std::vector<Hit> hits() const;
    std::filesystem::path logFile() const { return file_.path(); }
    // Forgets settings, the tracker and every hit kept in memory; for tests.
    void reset();

private:
    AnalyticsTracker();
    void append(const nlohmann::json& entry) const;

    mutable std::mutex mutex_;
    std::optional<double> dispatchInterval_;
    std::optional<bool> trackUncaughtExceptions_;
    std::optional<std::string> trackingId_;
    std::optional<bool> allowAdvertisingId_;
    std::optional<std::string> screenName_;
    std::vector<Hit> hits_;
    ServiceLog file_;
};

} // namespace quoravel::platform
