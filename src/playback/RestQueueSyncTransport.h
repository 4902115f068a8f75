#pragma once

#include "playback/QueueSyncTransport.h"

#include <memory>

namespace quoravel {

class RestClient;

// Sends the play queue's calls through the service's RestClient on the
// app-internal host, requiring login. Main thread only; holds the client
// weakly, as the container owns it. Every call is answered exactly once:
// with the parsed JSON, or with none when it failed, the client is gone or
// the login rule stopped it.
class RestQueueSyncTransport final : public QueueSyncTransport {
public:
    explicit RestQueueSyncTransport(std::weak_ptr<RestClient> restClient) : restClient_(std::move(restClient)) {}

    void execute(Method method, const std::string& path, const std::map<std::string, std::string>& query,
                 std::optional<nlohmann::json> jsonBody, Reply reply) override;

private:
    std::weak_ptr<RestClient> restClient_;
};

} // namespace quoravel
