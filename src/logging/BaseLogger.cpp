#include "logging/BaseLogger.h"

#include "logging/Log.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/LoggableText.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace quoravel {

namespace {

// The storage can't hold a null; dropping the member keeps the rest of the
// record (the service reads a missing key as it would a null).
nlohmann::json withoutNulls(const nlohmann::json& value) {
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : value.items())
            if (!member.is_null())
                out[key] = withoutNulls(member);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            if (!element.is_null())
                out.push_back(withoutNulls(element));
        return out;
    }
    return value;
}

std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Any other part the storage refuses (a NUL in a text or key, an integer out
// of its range, nesting too deep) is kept as its JSON text, so one odd value
// can neither lose its record nor stop the whole list from being saved.
nlohmann::json storable(const nlohmann::json& value, const DataPersister& persister) {
    if (persister.canHold(value))
        return value;
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : value.items()) {
            std::string storedKey = persister.canHold(nlohmann::json(key)) ? key : jsonText(nlohmann::json(key));
            out[storedKey] = storable(member, persister);
        }
        return persister.canHold(out) ? out : nlohmann::json(jsonText(value));
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            out.push_back(storable(element, persister));
        return persister.canHold(out) ? out : nlohmann::json(jsonText(value));
    }
    return jsonText(value);
}

bool isListOfDictionaries(const nlohmann::json& value) {
    if (!value.is_array())
        return false;
    for (const auto& element : value)
        if (!element.is_object())
            return false;
    return true;
}

} // namespace

std::string goalText(Goal goal) {
    switch (goal) {
    case Goal::loginScreen:
        return "login_screen";
    }
    platform::fatalError("unknown experiment goal");
}

BaseLogger::BaseLogger(int minimumSecondsBetweenLogFlushes, std::shared_ptr<DataPersister> dataPersister,
                       std::shared_ptr<LogUploader> logUploader, std::weak_ptr<LoggerDelegate> delegate)
    : BaseLogger("BaseLogger", minimumSecondsBetweenLogFlushes, std::move(dataPersister), std::move(logUploader),
                 std::move(delegate)) {}

BaseLogger::BaseLogger(std::string storageKey, int minimumSecondsBetweenLogFlushes,
                       std::shared_ptr<DataPersister> dataPersister, std::shared_ptr<LogUploader> logUploader,
                       std::weak_ptr<LoggerDelegate> delegate)
    : storageKey_(std::move(storageKey)),
      minimumSecondsBetweenLogFlushes_(minimumSecondsBetweenLogFlushes),
      logUploader_(std::move(logUploader)),
      dataPersister_(std::move(dataPersister)),
      delegate_(std::move(delegate)) {
    if (!dataPersister_)
        platform::fatalError("BaseLogger needs a DataPersister");
    // A stored value that isn't a list of dictionaries is ignored as a whole
    // and left as it is until the next save replaces it.
    // Records kept by an older build may still hold a link's user-info;
    // they are cleaned as new ones are before they can be uploaded.
    if (auto stored = dataPersister_->arrayForKey(storageKey_); stored && isListOfDictionaries(*stored)) {
        for (auto& record : *stored)
            append(entryFor(platform::loggableJson(record)));
        // What the bounds took from an older, unbounded list is gone from
        // the stored one too.
        if (droppedUnreported_ > 0)
            saveSoon();
    }
    // The handle is ours, so the timer can't outlive `this`.
    flushTimer_ = platform::RunLoop::main().scheduleTimer(platform::seconds(minimumSecondsBetweenLogFlushes_), platform::Repeats::Yes,
                                      [this] { flushIfNotFlushedRecently(); });
}

BaseLogger::~BaseLogger() = default;

void BaseLogger::addExperimentGoal(Goal goal) { addEvent("experiments", Dictionary{{kGoalKey, goalText(goal)}}); }

void BaseLogger::addErrorEvent(const std::optional<std::string>& url, const std::optional<std::string>& errorType,
                               const std::optional<std::string>& errorMessage) {
    Dictionary data;
    if (url)
        data["url"] = *url;
    if (errorType)
        data["error_type"] = *errorType;
    if (errorMessage)
        data["error_message"] = *errorMessage;
    addEvent("error", data);
}

void BaseLogger::addEvent(const std::string& type, const Dictionary& data) {
    // Whatever the caller hands over (a page's own data too), no link in it
    // keeps a user name or password in storage or on the way to the service.
    nlohmann::json record = platform::loggableJson(withoutNulls(nlohmann::json(data)));
    const auto sinceEpoch = platform::RunLoop::main().wallNow().time_since_epoch();
    record[kTimestampKey] = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
    record[kTypeKey] = type;
    if (auto held = storable(record, *dataPersister_); held.is_object())
        record = std::move(held);
    append(entryFor(std::move(record)));
    saveSoon();
    if (flushIsDue())
        flush();
}

BaseLogger::Entry BaseLogger::entryFor(nlohmann::json record) {
    Entry entry;
    entry.bytes = jsonText(record).size();
    entry.record = std::move(record);
    return entry;
}

std::size_t BaseLogger::batchBytes(std::size_t records, std::size_t recordBytes) {
    // "[" and "]", and a comma between two records.
    return 2 + recordBytes + (records > 0 ? records - 1 : 0);
}

void BaseLogger::append(Entry entry) {
    // A record no batch can carry would be refused for ever. A limit the
    // service lowered may rise again, so only the largest batch counts.
    if (batchBytes(1, entry.bytes) > kMaximumBatchBytes) {
        noteDropped(1);
        return;
    }
    entry.sequence = nextSequence_++;
    logsBytes_ += entry.bytes;
    logs_.push_back(std::move(entry));
    trimToBounds();
}

void BaseLogger::restore(std::vector<Entry> entries) {
    if (entries.empty())
        return;
    // Both are oldest first; most often the whole batch goes to the front.
    std::deque<Entry> merged;
    std::merge(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()),
               std::make_move_iterator(logs_.begin()), std::make_move_iterator(logs_.end()),
               std::back_inserter(merged), [](const Entry& a, const Entry& b) { return a.sequence < b.sequence; });
    for (const auto& entry : entries)
        logsBytes_ += entry.bytes;
    logs_ = std::move(merged);
    trimToBounds();
}

void BaseLogger::trimToBounds() {
    std::size_t dropped = 0;
    while (!logs_.empty() &&
           (logs_.size() > kMaximumRecords || batchBytes(logs_.size(), logsBytes_) > kMaximumListBytes)) {
        logsBytes_ -= logs_.front().bytes;
        logs_.pop_front();
        ++dropped;
    }
    noteDropped(dropped);
}

void BaseLogger::noteDropped(std::size_t count) { droppedUnreported_ += count; }

bool BaseLogger::flushIsDue() const {
    if (!lastSynced_)
        return true;
    auto elapsed = platform::RunLoop::main().now() - *lastSynced_;
    if (elapsed < platform::Duration::zero())
        elapsed = -elapsed;
    return elapsed > platform::seconds(minimumSecondsBetweenLogFlushes_);
}

void BaseLogger::flushIfNotFlushedRecently() {
    if (logs_.empty() && droppedUnreported_ == 0)
        return;
    if (flushIsDue())
        flush();
}

void BaseLogger::flush() {
    // Without an uploader the records simply wait, stored, for one.
    if (!logUploader_)
        return;
    auto self = weak_from_this();
    if (self.expired())
        platform::fatalError("BaseLogger must be owned by a std::shared_ptr");

    lastSynced_ = platform::RunLoop::main().now();
    if (droppedUnreported_ > 0) {
        Log::warning("Event log " + storageKey_ + " dropped " + std::to_string(droppedUnreported_) +
                     " records it had no room for");
        nlohmann::json report = nlohmann::json::object();
        report[kDroppedCountKey] = droppedUnreported_;
        const auto sinceEpoch = platform::RunLoop::main().wallNow().time_since_epoch();
        report[kTimestampKey] = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
        report[kTypeKey] = kDroppedRecordsType;
        droppedUnreported_ = 0;
        Entry entry = entryFor(std::move(report));
        entry.sequence = nextSequence_++;
        logsBytes_ += entry.bytes;
        logs_.push_back(std::move(entry));
        unsaved_ = true;
    }

    // Consecutive records up to the batch size make one batch each; no list
    // at all still makes one (empty) upload.
    std::vector<Batch> batches;
    Batch current;
    std::size_t currentRecordBytes = 0;
    for (auto& entry : logs_) {
        if (!current.entries.empty() &&
            batchBytes(current.entries.size() + 1, currentRecordBytes + entry.bytes) > batchBytesLimit_) {
            current.bytes = batchBytes(current.entries.size(), currentRecordBytes);
            batches.push_back(std::move(current));
            current = Batch{};
            currentRecordBytes = 0;
        }
        currentRecordBytes += entry.bytes;
        current.entries.push_back(std::move(entry));
    }
    current.bytes = batchBytes(current.entries.size(), currentRecordBytes);
    if (!current.entries.empty() || batches.empty())
        batches.push_back(std::move(current));
    logs_.clear();
    logsBytes_ = 0;

    // The stored list (batches in flight, then pending records) is unchanged
    // by moving the pending records into batches: only unsaved records need
    // writing, and before any upload can end.
    std::vector<std::pair<std::uint64_t, nlohmann::json>> bodies;
    for (auto& batch : batches) {
        batch.id = nextBatchId_++;
        nlohmann::json body = nlohmann::json::array();
        for (const auto& entry : batch.entries)
            body.push_back(entry.record);
        bodies.emplace_back(batch.id, std::move(body));
        inFlight_.push_back(std::move(batch));
    }
    if (unsaved_)
        save();
    auto uploader = logUploader_;
    for (auto& [batchId, body] : bodies) {
        uploader->pushLogsToServer(body, [self, id = batchId](UploadOutcome outcome) {
            if (auto logger = self.lock())
                logger->uploadFinished(id, outcome);
        });
    }
}

void BaseLogger::uploadFinished(std::uint64_t batchId, UploadOutcome outcome) {
    auto it = inFlight_.begin();
    while (it != inFlight_.end() && it->id != batchId)
        ++it;
    if (it == inFlight_.end())
        return; // a completion called twice; the first one settled the batch
    Batch batch = std::move(*it);
    inFlight_.erase(it);

    if (outcome == UploadOutcome::TooLarge) {
        if (batch.entries.size() <= 1) {
            // The service takes no batch that holds this record.
            noteDropped(batch.entries.size());
            batch.entries.clear();
        } else {
            // Smaller batches from now on: half the refused one's size.
            batchBytesLimit_ = std::min(batchBytesLimit_, std::max<std::size_t>(batch.bytes / 2, 2));
        }
    }
    if (outcome == UploadOutcome::Accepted) {
        // The service takes batches again: back toward the full size.
        if (!batch.entries.empty() && batchBytesLimit_ < kMaximumBatchBytes)
            batchBytesLimit_ = std::min(kMaximumBatchBytes, batchBytesLimit_ * 2);
    } else {
        restore(std::move(batch.entries));
    }
    if (!delegate_.expired()) {
        std::weak_ptr<BaseLogger> self = weak_from_this();
        platform::RunLoop::main().post([self, delegate = delegate_, outcome] {
            auto logger = self.lock();
            auto target = delegate.lock();
            if (!logger || !target)
                return;
            if (outcome == UploadOutcome::Accepted)
                target->loggerDidUploadLogs(*logger);
            else
                target->loggerDidFailToUploadLogs(*logger);
        });
    }
    save();
}

void BaseLogger::saveSoon() {
    unsaved_ = true;
    if (saveTimer_.isValid())
        return;
    auto& loop = platform::RunLoop::main();
    saveTimer_ = loop.scheduleTimer(kSaveDelay, platform::Repeats::No, [this] {
        if (unsaved_)
            save();
    });
    saveTimerTeardown_ = loop.onTeardown([this] {
        saveTimer_.invalidate();
        saveTimerTeardown_ = {};
    });
}

void BaseLogger::save() {
    unsaved_ = false;
    saveTimer_.invalidate();
    saveTimerTeardown_ = {};
    // Batches in flight and pending records, in the order they were added
    // (a failed batch back among the pending ones may be older than a batch
    // still out).
    std::vector<const Entry*> entries;
    for (const auto& batch : inFlight_)
        for (const auto& entry : batch.entries)
            entries.push_back(&entry);
    for (const auto& entry : logs_)
        entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry* a, const Entry* b) { return a->sequence < b->sequence; });
    nlohmann::json stored = nlohmann::json::array();
    for (const Entry* entry : entries)
        stored.push_back(entry->record);
    if (auto saved = dataPersister_->setObject(stored, storageKey_); !saved) {
        // The records are still in memory and go out with the next flush,
        // which tries the write again.
        unsaved_ = true;
        Log::error("Event log " + storageKey_ + " could not be saved: " + saved.error().text());
    }
}

void BaseLogger::requestLogs(const std::function<void(const nlohmann::json& records)>& callback) const {
    nlohmann::json copy = nlohmann::json::array();
    for (const auto& entry : logs_)
        copy.push_back(entry.record);
    callback(copy);
}

} // namespace quoravel
