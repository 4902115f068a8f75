/*
 * Posts a batch of log records through a RestClient and turns the way the call ended into an
 * UploadOutcome. Both callbacks lead to one shared finish step, which takes the outcome from the
 * HTTP status where one is known.
 */
#include "client/RestLogUploader.h"

#include "client/QuoravelURL.h"
#include "client/Request.h"
#include "client/RestClient.h"

#include "logging/AppLogger.h"

namespace quoravel {

RestLogUploader::RestLogUploader(std::shared_ptr<RestClient> restClient) : restClient_(std::move(restClient)) {}

void RestLogUploader::pushLogsToServer(const nlohmann::json& records, std::function<void(UploadOutcome)> completion) {
    // Anything but an array is replaced by an empty array, so the server gets an array in either
    // case.
    auto body = records.is_array() ? records : nlohmann::json::array();
    auto request = Request::POST(QuoravelURL("/device/log/", QuoravelURL::Endpoint::appInternal), body);
    // Exactly once, whichever way the call ends.
    auto done = std::make_shared<std::function<void(UploadOutcome)>>(std::move(completion));
    auto finish = [done](UploadOutcome outcome) {
        // The shared function is emptied before it is called, so a second finish, even from inside
        // the callback, finds nothing to run.
        if (auto callback = std::exchange(*done, nullptr))
            callback(outcome);
    };
    restClient_->executeRequest(
        request, false,
        [finish](const platform::HttpResponse& response, const nlohmann::json&) {
            finish(outcomeForStatus(response.statusCode()));
        },
        [finish](const platform::Error& error, const std::optional<nlohmann::json>&) {
            // A 2xx reply whose body is not JSON was still accepted, and a
            // refusal of the batch's size is told apart from other failures.
            auto status = error.userInfo.find("statusCode");
            // A 413 arrives as badStatus and a non-JSON 200 as notJson, both with their status in
            // userInfo. The "no response" error is also badStatus but has no status, so it counts
            // as Failed.
            if (error.domain == RestClient::errorDomain &&
                (error.code == RestClient::notJson || error.code == RestClient::badStatus) &&
                status != error.userInfo.end() && status->is_number_integer())
                finish(outcomeForStatus(status->get<long>()));
            else
                finish(UploadOutcome::Failed);
        });
}

void RestLogUploader::installOnSharedLogger(std::shared_ptr<RestClient> restClient) {
    AppLogger::sharedInstance()->setLogUploader(std::make_shared<RestLogUploader>(std::move(restClient)));
}

} // namespace quoravel
