/*
 * Keeps the state of one transfer and decides which of its events still reach the caller. Commands
 * go out through a weakly held controller; results come back through the deliver methods, which
 * store the response and pass events to a delegate or a completion handler, by the task's kind.
 * The cancelled and completed flags are set before any call out, so a caller that re-enters the
 * task from a callback finds it settled.
 */
#include "platform/net/HttpTask.h"

#include "platform/net/HttpError.h"
#include "platform/net/HttpTaskDelegate.h"

namespace quoravel::platform {

HttpTask::HttpTask(std::uint64_t identifier, HttpRequest request, Kind kind,
                   std::weak_ptr<detail::HttpTaskController> controller)
    : identifier_(identifier), request_(std::move(request)), kind_(kind), controller_(std::move(controller)) {}

void HttpTask::resume() {
    if (cancelled_ || completed_ || state_ == HttpTaskState::Running)
        return;
    auto controller = controller_.lock();
    if (!controller)
        return;
    state_ = HttpTaskState::Running;
    // Only the first resume hands over the task itself: resume, suspend, resume calls startTask,
    // suspendTask, then resumeTask.
    if (!started_) {
        started_ = true;
        controller->startTask(shared_from_this());
    } else {
        controller->resumeTask(identifier_);
    }
}

void HttpTask::suspend() {
    if (state_ != HttpTaskState::Running)
        return;
    auto controller = controller_.lock();
    if (!controller)
        return;
    state_ = HttpTaskState::Suspended;
    controller->suspendTask(identifier_);
}

void HttpTask::cancel() {
    if (cancelled_ || completed_)
        return;
    cancelled_ = true;
    state_ = HttpTaskState::Canceling;
    // Completion is not marked here, so deliverCompletion can still tell a streaming delegate of
    // the cancellation.
    if (auto controller = controller_.lock())
        controller->cancelTask(shared_from_this(), started_);
}

void HttpTask::deliverResponse(HttpResponse response) {
    if (cancelled_ || completed_)
        return;
    response_ = std::move(response);
    if (kind_ != Kind::Streaming)
        return;
    auto delegate = delegate_.lock();
    if (!delegate) {
        cancel();
        return;
    }
    if (delegate->didReceiveResponse(*this, *response_) == ResponseDisposition::Cancel)
        cancel();
}

void HttpTask::deliverData(std::string data) {
    if (cancelled_ || completed_ || kind_ != Kind::Streaming)
        return;
    auto delegate = delegate_.lock();
    if (!delegate) {
        cancel();
        return;
    }
    delegate->didReceiveData(*this, data);
}

void HttpTask::deliverCompletion(std::optional<HttpResponse> response, std::string body, std::optional<Error> error) {
    if (completed_)
        return;
    completed_ = true;
    state_ = HttpTaskState::Completed;
    // A response stored earlier by deliverResponse wins over the one passed here.
    if (response && !response_)
        response_ = std::move(response);
    // Taken out of the task first, so whatever the handler captured, even this task, is released
    // when this call returns.
    auto handler = std::move(completion_);
    completion_ = nullptr;
    if (cancelled_) {
        // A completion-handler caller has stopped listening; a streaming
        // delegate hears one cancellation, whatever the transfer did.
        if (kind_ == Kind::Streaming) {
            if (auto delegate = delegate_.lock())
                delegate->didComplete(*this, makeHttpError(HttpErrorCode::Cancelled, "cancelled", request_.url()));
        }
        return;
    }
    if (kind_ == Kind::Completion) {
        if (handler)
            handler(HttpResult{response_, std::move(body), std::move(error)});
    } else if (auto delegate = delegate_.lock()) {
        delegate->didComplete(*this, error);
    }
}

} // namespace quoravel::platform
