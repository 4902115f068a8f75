#pragma once

#include "platform/foundation/Error.h"

#include <optional>
#include <string_view>

namespace quoravel::platform {

class HttpTask;
class HttpResponse;

enum class ResponseDisposition { Allow, Cancel };

// Receives one streaming task's events, always on the main thread, in this
// order: the response once, data chunks in arrival order, then the completion
// exactly once. Nothing arrives after the completion. A task holds its
// delegate weakly; a task whose delegate has gone is cancelled. Callbacks may
// cancel, suspend or resume any task.
class HttpTaskDelegate {
public:
    virtual ~HttpTaskDelegate() = default;
    // Cancel cancels the task: no data follows, and the completion carries
    // the cancellation error.
    virtual ResponseDisposition didReceiveResponse(HttpTask& task, const HttpResponse& response) = 0;
    virtual void didReceiveData(HttpTask& task, std::string_view data) = 0;
    // No error: the whole body arrived. A cancelled task always ends with
    // HttpErrorCode::Cancelled, whatever the transfer did meanwhile.
    virtual void didComplete(HttpTask& task, const std::optional<Error>& error) = 0;
};

} // namespace quoravel::platform
