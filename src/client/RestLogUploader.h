#pragma once

#include "logging/LogUploader.h"

#include <memory>

namespace quoravel {

class RestClient;

// Sends event-log batches through a RestClient: POST "/device/log/" on the
// app host, the records as a JSON array, without login. Any 2xx reply is
// acceptance (also one whose body is not JSON), a 413 a refusal of the
// batch's size; everything else is failure.
// Main thread only; it holds its client for its whole life.
class RestLogUploader : public LogUploader {
public:
    explicit RestLogUploader(std::shared_ptr<RestClient> restClient);

    void pushLogsToServer(const nlohmann::json& records, std::function<void(UploadOutcome)> completion) override;

    // Gives the shared AppLogger an uploader over `restClient`.
    static void installOnSharedLogger(std::shared_ptr<RestClient> restClient);

private:
    std::shared_ptr<RestClient> restClient_;
};

} // namespace quoravel
