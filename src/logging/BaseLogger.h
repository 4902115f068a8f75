#pragma once

#include "logging/DataPersister.h"
#include "logging/LogUploader.h"
#include "logging/LoggerDelegate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/RunLoop.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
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
// carries it: the stored list holds the records of the batches in flight
// and those not yet sent, oldest first. A process that ends during an upload
// therefore sends those records again at its next launch; at worst a record
// reaches the service twice.
//
// Saving is coalesced: an add is written with the others of the next second
// (`kSaveDelay`), not on its own, so a burst of records costs one write. A
// flush writes what is unsaved before it uploads, and an upload's end writes
// at once, so a batch in flight is always on disk. A process killed outright
// may lose the records of its last second.
//
// Records keep the order they were added in: a batch that failed goes back
// to its place, ahead of the records added while it was out, so the list,
// the stored list and the next uploads all hold them oldest first.
//
// The list is bounded: past `kMaximumRecords` records or `kMaximumListBytes`
// of JSON text, the oldest records are dropped, as is a record too large to
// fit in a batch of its own. The next flush sends a "dropped_records" record
// with their "count" and writes a warning breadcrumb. A flush splits the
// list into batches of at most the batch-size limit (`kMaximumBatchBytes`,
// the body of one upload); a batch the service refuses for its size (413)
// halves the limit and is tried again in smaller batches, and a single
// record it refuses so is dropped and counted. Each batch the service then
// accepts doubles the limit again, up to `kMaximumBatchBytes`, so a refusal
// that passes (a service briefly stricter) doesn't keep batches small for
// the rest of the run.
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

    // The record that tells the service how many records were dropped.
    static constexpr const char* kDroppedRecordsType = "dropped_records";
    static constexpr const char* kDroppedCountKey = "count";
    // Bounds of the list of records not yet sent.
    static constexpr std::size_t kMaximumRecords = 10'000;
    static constexpr std::size_t kMaximumListBytes = 8 * 1024 * 1024;
    // The largest body of one upload: half of what the service takes (4 MiB).
    static constexpr std::size_t kMaximumBatchBytes = 2 * 1024 * 1024;
    // How long an added record may wait, unsaved, for others to join it.
    static constexpr platform::Duration kSaveDelay = std::chrono::seconds(1);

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
    // Hands every record not yet sent to uploads now: batches of at most
    // the batch size in list order, or one empty batch when there is none.
    // Writes unsaved records first. Without an uploader, nothing happens.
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
    // Records not yet handed to an upload.
    std::size_t pendingRecordCount() const { return logs_.size(); }
    // Whether records are waiting to be written.
    bool hasUnsavedRecords() const { return unsaved_; }
    // The body size a flush makes its batches within; smaller than
    // kMaximumBatchBytes after the service refused a batch for its size,
    // until accepted batches have brought it back.
    std::size_t batchBytesLimit() const { return batchBytesLimit_; }

protected:
    // For subclasses: `storageKey` is the subclass's name.
    BaseLogger(std::string storageKey, int minimumSecondsBetweenLogFlushes,
               std::shared_ptr<DataPersister> dataPersister, std::shared_ptr<LogUploader> logUploader,
               std::weak_ptr<LoggerDelegate> delegate);

private:
    // One record with the length of its JSON text, counted once, and its
    // place in the order records were added.
    struct Entry {
        nlohmann::json record;
        std::size_t bytes = 0;
        std::uint64_t sequence = 0;
    };
    struct Batch {
        std::uint64_t id = 0;
        std::vector<Entry> entries;
        std::size_t bytes = 0;
    };

    void uploadFinished(std::uint64_t batchId, UploadOutcome outcome);
    bool flushIsDue() const;
    // Appends `entry` as the newest record, dropping what the bounds leave
    // no room for.
    void append(Entry entry);
    // Puts a failed batch's records back in their places among the pending
    // ones.
    void restore(std::vector<Entry> entries);
    void trimToBounds();
    void noteDropped(std::size_t count);
    // Marks the list unsaved and makes sure a save comes within kSaveDelay.
    void saveSoon();
    void save();
    static Entry entryFor(nlohmann::json record);
    static std::size_t batchBytes(std::size_t records, std::size_t recordBytes);

    std::string storageKey_;
    double minimumSecondsBetweenLogFlushes_;
    std::deque<Entry> logs_;
    std::size_t logsBytes_ = 0;
    std::vector<Batch> inFlight_;
    std::uint64_t nextBatchId_ = 1;
    std::uint64_t nextSequence_ = 1;
    std::shared_ptr<LogUploader> logUploader_;
    std::optional<platform::TimePoint> lastSynced_;
    std::shared_ptr<DataPersister> dataPersister_;
    std::weak_ptr<LoggerDelegate> delegate_;
    // Records dropped since the last flush told the service.
    std::size_t droppedUnreported_ = 0;
    std::size_t batchBytesLimit_ = kMaximumBatchBytes;
    bool unsaved_ = false;
    // The coalesced save, on the loop current when it was asked for. A loop
    // that ends first withdraws it (the records stay unsaved, for the next
    // add or flush on the next loop), so a save never waits on a dead loop.
    platform::TimerHandle saveTimer_;
    platform::TeardownHandle saveTimerTeardown_;
    // On the main loop of the logger's making. The logger reads the main loop
    // at each use instead of keeping it: the shared one outlives a test's loop
    // (or a restarted application's), and only this periodic flush stays behind.
    platform::TimerHandle flushTimer_;
};

} // namespace quoravel
