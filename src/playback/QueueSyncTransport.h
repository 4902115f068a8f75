#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quoravel {

// How the play queue reaches the service: one REST call on the app-internal
// endpoint that requires login. Main thread only; the reply comes back on
// the main loop, exactly once: the parsed JSON, or none when the call failed
// or was not sent (no stored access token), so the queue can tell a lost
// reply from a pending one.
class QueueSyncTransport {
public:
    enum class Method { Get, Post };
    using Reply = std::function<void(std::optional<nlohmann::json>)>;

    virtual ~QueueSyncTransport() = default;
    virtual void execute(Method method, const std::string& path, const std::map<std::string, std::string>& query,
                         std::optional<nlohmann::json> jsonBody, Reply reply) = 0;
};

} // namespace quoravel
