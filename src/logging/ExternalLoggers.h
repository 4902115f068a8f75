#pragma once

#include <string>

namespace quoravel {

// Starts the hosted reporters at launch, on the main thread: the crash
// reporter first, then the web-analytics tracker. The key and the tracking
// identifier are configuration handed in by the caller; they are never
// logged.
class ExternalLoggers {
public:
    static void setUpCrashReporting(const std::string& crashReporterKey);
    static void setUpAnalytics(const std::string& trackingId);

    static constexpr double analyticsDispatchIntervalSeconds = 20;
};

} // namespace quoravel
