#include "logging/BaseLogger.h"

#include "logging/Log.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/LoggableText.h"

#include <chrono>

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
    if (auto stored = dataPersister_->arrayForKey(storageKey_); stored && isListOfDictionaries(*stored))
        logs_ = platform::loggableJson(*stored);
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
    logs_.push_back(std::move(record));
    save();
    if (flushIsDue())
        flush();
}

bool BaseLogger::flushIsDue() const {
    if (!lastSynced_)
        return true;
    auto elapsed = platform::RunLoop::main().now() - *lastSynced_;
    if (elapsed < platform::Duration::zero())
        elapsed = -elapsed;
    return elapsed > platform::seconds(minimumSecondsBetweenLogFlushes_);
}

void BaseLogger::flushIfNotFlushedRecently() {
    if (logs_.empty())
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

    const std::uint64_t batchId = nextBatchId_++;
    nlohmann::json batch = std::exchange(logs_, nlohmann::json::array());
    lastSynced_ = platform::RunLoop::main().now();
    // The stored list (batches in flight, then pending records) is unchanged
    // by moving the pending records into a new batch, so nothing is saved here.
    inFlight_.emplace_back(batchId, batch);
    auto uploader = logUploader_;
    uploader->pushLogsToServer(batch, [self, batchId](UploadOutcome outcome) {
        if (auto logger = self.lock())
            logger->uploadFinished(batchId, outcome);
    });
}

void BaseLogger::uploadFinished(std::uint64_t batchId, UploadOutcome outcome) {
    auto it = inFlight_.begin();
    while (it != inFlight_.end() && it->first != batchId)
        ++it;
    if (it == inFlight_.end())
        return; // a completion called twice; the first one settled the batch
    nlohmann::json batch = std::move(it->second);
    inFlight_.erase(it);

    if (outcome == UploadOutcome::Failed) {
        // Records added while the upload ran stay ahead of the failed batch.
        for (auto& record : batch)
            logs_.push_back(std::move(record));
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

void BaseLogger::save() {
    nlohmann::json stored = nlohmann::json::array();
    for (const auto& [id, batch] : inFlight_)
        for (const auto& record : batch)
            stored.push_back(record);
    for (const auto& record : logs_)
        stored.push_back(record);
    if (auto saved = dataPersister_->setObject(stored, storageKey_); !saved) {
        // The records are still in memory and go out with the next flush.
        Log::error("Event log " + storageKey_ + " could not be saved: " + saved.error().text());
    }
}

void BaseLogger::requestLogs(const std::function<void(const nlohmann::json& records)>& callback) const {
    callback(logs_);
}

} // namespace quoravel
