/*
 * Pairs a listen's start with its stop. The start call builds the record with everything but the
 * play time and holds it as the single pending listen; the stop call takes it out, adds the play
 * time and sends it to the event log and the usage analytics.
 */
#include "logging/ReportingLogger.h"

#include "platform/foundation/LoggableText.h"
#include "platform/services/UsageAnalytics.h"

namespace quoravel {

ReportingLogger::ReportingLogger(int minimumSecondsBetweenLogFlushes, int minimumPlayLength,
                                 std::shared_ptr<DataPersister> dataPersister,
                                 std::shared_ptr<LogUploader> logUploader, std::weak_ptr<LoggerDelegate> delegate)
    : BaseLogger("ReportingLogger", minimumSecondsBetweenLogFlushes, std::move(dataPersister),
                 std::move(logUploader), std::move(delegate)),
      minimumPlayLength_(minimumPlayLength) {}

void ReportingLogger::addReportingStartEvent(const std::string& setwaveId, const std::string& setwaveKey,
                                             const std::string& pingUUID, const Dictionary& situation,
                                             long long startPosition) {
    reportingStartEvent_ = Dictionary{{kStartSecondsKey, startPosition},
                                      {kSituationKey, situation},
                                      {kSetwaveKeyKey, setwaveKey},
                                      {kSetwaveIDKey, setwaveId},
                                      {kPingUUIDKey, pingUUID}};
}

void ReportingLogger::addReportingStopEvent(long long position) {
    // A stop with no pending start, such as a second stop in a row, does nothing.
    if (!reportingStartEvent_)
        return;
    Dictionary report = std::move(*reportingStartEvent_);
    // Moving from an optional leaves it engaged, so the reset is what marks the listen as ended.
    reportingStartEvent_.reset();

    const long long startSeconds = report[kStartSecondsKey].get<long long>();
    const long long playSeconds = position - startSeconds;
    // With a minimum of 30, a listen from 10 to 40 lasts 30 and is dropped, while one to 41 is
    // reported. A start at 0 skips the test.
    if (startSeconds != 0 && playSeconds <= minimumPlayLength_)
        return;
    report[kPlaySecondsKey] = playSeconds;
    addEvent("reporting", report);
    // Cleaned as the record is, so both carry the same listen.
    platform::UsageAnalytics::shared().logCustomEvent("Listen", platform::loggableJson(report));
}

} // namespace quoravel
