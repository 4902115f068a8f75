#pragma once

#include "logging/BaseLogger.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel {

// The app-wide usage-event log: one operation per kind of usage event, each
// adding one record (and, for some, a breadcrumb or a share event of the
// usage analytics). Main thread only. The shared instance is made on first
// use and lives for the rest of the run; its records are kept under
// "AppLogger" in the event log store and flushed every 30 s.
class AppLogger : public BaseLogger {
public:
    static constexpr int kFlushIntervalSeconds = 30;

    AppLogger(int minimumSecondsBetweenLogFlushes, std::shared_ptr<DataPersister> dataPersister,
              std::shared_ptr<LogUploader> logUploader, std::weak_ptr<LoggerDelegate> delegate = {});

    // Made on first use over the event log store (EventLogStore: the
    // current home's, taking over a list the preferences kept), with no
    // uploader until the service client installs one through setLogUploader.
    static std::shared_ptr<AppLogger> sharedInstance();

    void addPageViewEvent(const std::string& url, const std::optional<std::string>& urlName, bool pullToRefresh);
    void addButtonPressEvent(const std::optional<std::string>& url, const std::string& name);
    void addScrubEvent(const std::string& url, const std::string& scrubFrom, const std::string& scrubTo);
    virtual void addLogoutEvent();
    void addAppStateChangeEvent(const std::string& state);
    void addAppLaunchEvent(const std::optional<std::string>& url, const std::optional<std::string>& source);
    void addShareEvent(const std::string& url, const std::string& location);

    // The "url" a page view records: kept when it begins with "/" or, in any
    // case, with "http"; anything else gets a "/" appended.
    static std::string normalisedPageUrl(const std::string& url);
};

} // namespace quoravel
