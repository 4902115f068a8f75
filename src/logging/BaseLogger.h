#pragma once

#include "logging/DataPersister.h"
#include "logging/LogUploader.h"
#include "logging/LoggerDelegate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/RunLoop.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quoravel {

// Experiment goals; a goal travels as an integer and is written into records
// as its text ("login_screen").
enum class Goal { loginScreen = 0 };
std::string goalText(Goal goal);

// The event log: records (dictionaries) stamped with "timestamp" and "type",
// kept in the data persister under the logger's class name so they survive
// restarts, and uploaded in batches through the log uploader.
//
// Every record stays in storage until the service has accepted the batch that
// carries it: the stored list holds the batches in flight, oldest first, then
// the records not yet sent. A process that ends during an upload therefore
// sends those records again at its next launch; at worst a record reaches the
// service twice.
//
// Main thread only; times come from the main run loop's clock. A logger is
// owned by a std::shared_ptr (upload completions hold it weakly and are
// dropped when it is gone). Its repeating flush timer belongs to it and stops
// with it.
class BaseLogger : public platform::Object, public std::enable_shared_from_this<BaseLogger> {
public:
    using Dictionary = nlohmann::json::object_t;

    static constexpr const char* kTimestampKey = "timestamp";
    static constexpr const char* kTypeKey = "type";
    static constexpr const char* kGoalKey = "goal";

    // `logUploader` may be absent until the service client supplies one;
    // meanwhile records are kept and nothing is flushed.
    BaseLogger(int minimumSecondsBetweenLogFlushes, std::shared_ptr<DataPersister> dataPersister,
               std::shared_ptr<LogUploader> logUploader, std::weak_ptr<LoggerDelegate> delegate = {});
    ~BaseLogger() override;
    BaseLogger(const BaseLogger&) = delete;
    BaseLogger& operator=(const BaseLogger&) = delete;

    std::shared_ptr<LogUploader> logUploader() const { return logUploader_; }
    void setLogUploader(std::shared_ptr<LogUploader> uploader) { logUploader_ = std::move(uploader); }

    virtual void addExperimentGoal(Goal goal);
    // Null values anywhere in `data` are dropped: the storage can't hold them
    // and a record with them would be lost. Every text in it, keys included,
    // loses the user-info of any link it holds (`platform::loggableText`).
    virtual void addEvent(const std::string& type, const Dictionary& data = {});
    virtual void addErrorEvent(const std::optional<std::string>& url, const std::optional<std::string>& errorType,
                               const std::optional<std::string>& errorMessage);
    // Hands every record not yet sent to one upload now, even none.
    virtual void flush();
    // Calls `callback` at once with a copy of the records not yet sent.
    virtual void requestLogs(const std::function<void(const nlohmann::json& records)>& callback) const;
    // Flushes when there are records and the last flush began more than the
    // interval ago (or never); the flush timer calls it.
    virtual void flushIfNotFlushedRecently();

    double minimumSecondsBetweenLogFlushes() const { return minimumSecondsBetweenLogFlushes_; }
    std::optional<platform::TimePoint> lastSynced() const { return lastSynced_; }
    const std::string& storageKey() const { return storageKey_; }
    std::size_t uploadsInFlight() const { return inFlight_.size(); }

protected:
    // For subclasses: `storageKey` is the subclass's name.
    BaseLogger(std::string storageKey, int minimumSecondsBetweenLogFlushes,
               std::shared_ptr<DataPersister> dataPersister, std::shared_ptr<LogUploader> logUploader,
               std::weak_ptr<LoggerDelegate> delegate);

private:
    void uploadFinished(std::uint64_t batchId, UploadOutcome outcome);
    bool flushIsDue() const;
    void save();

    std::string storageKey_;
    double minimumSecondsBetweenLogFlushes_;
    nlohmann::json logs_ = nlohmann::json::array();
    std::vector<std::pair<std::uint64_t, nlohmann::json>> inFlight_;
    std::uint64_t nextBatchId_ = 1;
    std::shared_ptr<LogUploader> logUploader_;
    std::optional<platform::TimePoint> lastSynced_;
    std::shared_ptr<DataPersister> dataPersister_;
    std::weak_ptr<LoggerDelegate> delegate_;
    // On the main loop of the logger's making. The logger reads the main loop
    // at each use instead of keeping it: the shared one outlives a test's loop
    // (or a restarted application's), and only this periodic flush stays behind.
    platform::TimerHandle flushTimer_;
};

} // namespace quoravel
