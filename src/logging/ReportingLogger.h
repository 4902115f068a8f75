#pragma once

#include "logging/BaseLogger.h"

#include <memory>
#include <optional>
#include <string>

namespace quoravel {

// Turns the local player's listen starts and stops into listen reports: a
// "reporting" record in its own event log (kept under "ReportingLogger") and
// a "Listen" event of the usage analytics. A listen that began after
// position 0 is reported only when it lasted longer than the minimum play
// length. Main thread only (the playback engine calls it there).
class ReportingLogger : public BaseLogger {
public:
    static constexpr const char* kStartSecondsKey = "start_seconds";
    static constexpr const char* kSituationKey = "situation";
    static constexpr const char* kSetwaveKeyKey = "setwave_key";
    static constexpr const char* kSetwaveIDKey = "setwave_id";
    static constexpr const char* kPingUUIDKey = "ping_uuid";
    static constexpr const char* kPlaySecondsKey = "play_seconds";

    ReportingLogger(int minimumSecondsBetweenLogFlushes, int minimumPlayLength,
                    std::shared_ptr<DataPersister> dataPersister, std::shared_ptr<LogUploader> logUploader,
                    std::weak_ptr<LoggerDelegate> delegate = {});

    // Remembers the start of a listen, replacing (unreported) any earlier one.
    void addReportingStartEvent(const std::string& setwaveId, const std::string& setwaveKey,
                                const std::string& pingUUID, const Dictionary& situation, long long startPosition);
    // Ends the pending listen at `position` (whole seconds), reporting it when
    // it qualifies. The pending start is cleared either way, so a later stop
    // can't count a pause as play time.
    void addReportingStopEvent(long long position);

    const std::optional<Dictionary>& reportingStartEvent() const { return reportingStartEvent_; }
    int minimumPlayLength() const { return minimumPlayLength_; }

private:
    std::optional<Dictionary> reportingStartEvent_;
    int minimumPlayLength_;
};

} // namespace quoravel
