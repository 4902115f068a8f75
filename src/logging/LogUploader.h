#pragma once

#include <nlohmann/json.hpp>

#include <functional>

namespace quoravel {

// How the service answered one batch. `TooLarge` is its refusal of the
// request's size (413): sent again whole, the batch would be refused for ever.
enum class UploadOutcome { Accepted, Failed, TooLarge };

// Sends one batch of event-log records to the service in one request
// (POST "/device/log/", the records as a JSON array). Called on the main
// thread; `completion` runs exactly once, on the main thread, possibly before
// pushLogsToServer returns. The uploader never retries: keeping the records
// for another attempt is the event log's job.
class LogUploader {
public:
    virtual ~LogUploader() = default;
    virtual void pushLogsToServer(const nlohmann::json& records, std::function<void(UploadOutcome)> completion) = 0;

    // Any 2xx reply is acceptance, whatever its body: the service doesn't
    // promise a JSON body, and a batch counted as failed would be re-sent
    // forever. 413 is `TooLarge`; anything else is failure.
    static UploadOutcome outcomeForStatus(long httpStatus);
};

} // namespace quoravel
