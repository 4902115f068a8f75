/*
 * Starts the crash reporter with its key and, separately, configures the shared analytics tracker:
 * a 20-second dispatch interval, no tracking of uncaught exceptions, a default tracker for the
 * given identifier, and advertising identifiers allowed.
 */
#include "logging/ExternalLoggers.h"

#include "platform/services/AnalyticsTracker.h"
#include "platform/services/CrashReporter.h"

namespace quoravel {

void ExternalLoggers::setUpCrashReporting(const std::string& crashReporterKey) {
    platform::CrashReporter::shared().start(crashReporterKey);
}

void ExternalLoggers::setUpAnalytics(const std::string& trackingId) {
    auto& tracker = platform::AnalyticsTracker::shared();
    tracker.setDispatchInterval(analyticsDispatchIntervalSeconds);
    tracker.setTrackUncaughtExceptions(false);
    tracker.createDefaultTracker(trackingId);
    tracker.setAllowAdvertisingIdCollection(true);
}

} // namespace quoravel
