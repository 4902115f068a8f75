/*
 * Sends one REST call and makes its reply run once, whether the client answers, fails, starts
 * nothing or no longer exists. All of these paths go through the same once closure.
 */
#include "playback/RestQueueSyncTransport.h"

#include "client/QuoravelURL.h"
#include "client/Request.h"
#include "client/RestClient.h"
#include "platform/foundation/RunLoop.h"

namespace quoravel {

void RestQueueSyncTransport::execute(Method method, const std::string& path,
                                     const std::map<std::string, std::string>& query,
                                     std::optional<nlohmann::json> jsonBody, Reply reply) {
    // Shared on the heap because once is copied into several callbacks, and every copy has to see
    // the same flag.
    auto answered = std::make_shared<bool>(false);
    auto once = [answered, reply = std::move(reply)](std::optional<nlohmann::json> value) {
        if (*answered)
            return;
        *answered = true;
        if (reply)
            reply(std::move(value));
    };
    auto client = restClient_.lock();
    if (!client) {
        // Posted rather than called here, so the caller's reply does not run before execute
        // returns.
        platform::RunLoop::main().post([once] { once(std::nullopt); });
        return;
    }
    QuoravelURL url(path, QuoravelURL::Endpoint::appInternal);
    // A POST leaves query unused, and a GET leaves jsonBody unused.
    Request request = method == Method::Post
                          ? Request::POST(url, std::move(jsonBody))
                          : Request::GET(url, query.empty() ? std::nullopt : std::optional<Request::Parameters>(query));
    auto operation = client->executeRequest(
        request, true, [once](const platform::HttpResponse&, const nlohmann::json& json) { once(json); },
        [once](const platform::Error&, const std::optional<nlohmann::json>&) { once(std::nullopt); });
    // Without an operation the login rule may have stopped the call, and then
    // no callback ever runs; a refused URL's failure comes first if it does.
    if (!operation)
        platform::RunLoop::main().post([once] { once(std::nullopt); });
}

} // namespace quoravel
