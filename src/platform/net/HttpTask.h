#pragma once

#include "platform/foundation/Error.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpResponse.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform {

class HttpTask;
class HttpTaskDelegate;

// What a completion handler receives. `response` is absent when no response
// arrived; `error` is a transport failure (an HTTP status is not an error);
// a failure after the response (truncated body, reset) comes with the
// response and the bytes that did arrive.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::string body;
    std::optional<Error> error;
};

using HttpCompletionHandler = std::function<void(HttpResult)>;

enum class HttpTaskState { Suspended, Running, Canceling, Completed };

namespace detail {
class HttpSessionCore;

// The session side of a task; implemented by HttpSession. Main thread only.
class HttpTaskController {
public:
    virtual ~HttpTaskController() = default;
    virtual void startTask(const std::shared_ptr<HttpTask>& task) = 0;
    virtual void cancelTask(const std::shared_ptr<HttpTask>& task, bool started) = 0;
    virtual void suspendTask(std::uint64_t identifier) = 0;
    virtual void resumeTask(std::uint64_t identifier) = 0;
};
} // namespace detail

// One transfer of an HttpSession, and the handle to control it. Main thread
// only: made by the session, never blocks. The session keeps a running task
// alive until it completes, so dropping the handle does not stop it. After
// the session is gone every operation does nothing.
class HttpTask : public std::enable_shared_from_this<HttpTask> {
public:
    enum class Kind { Completion, Streaming };

    HttpTask(std::uint64_t identifier, HttpRequest request, Kind kind,
             std::weak_ptr<detail::HttpTaskController> controller);
    HttpTask(const HttpTask&) = delete;
    HttpTask& operator=(const HttpTask&) = delete;

    std::uint64_t identifier() const { return identifier_; }
    const HttpRequest& originalRequest() const { return request_; }
    // The response once it has been delivered (streaming) or has arrived
    // with the completion.
    const std::optional<HttpResponse>& response() const { return response_; }
    HttpTaskState state() const { return state_; }

    // Starts a new task, or lets a suspended one go on.
    void resume();
    // Stops the transfer's reading and writing until `resume`; the idle
    // time-out does not run meanwhile. Data already on its way to the main
    // loop is still delivered.
    void suspend();
    // A completion-handler task then delivers nothing at all; a streaming
    // task delivers exactly one completion with HttpErrorCode::Cancelled and
    // nothing else. Later calls, and calls after completion, do nothing.
    void cancel();

    Kind kind() const { return kind_; }

private:
    friend class HttpSession;
    friend class detail::HttpSessionCore;

    void setCompletionHandler(HttpCompletionHandler handler) { completion_ = std::move(handler); }
    void setDelegate(std::weak_ptr<HttpTaskDelegate> delegate) { delegate_ = std::move(delegate); }
    // Events from the worker, in its order; each checks the task's state, so
    // nothing reaches the caller after a cancel or a completion.
    void deliverResponse(HttpResponse response);
    void deliverData(std::string data);
    void deliverCompletion(std::optional<HttpResponse> response, std::string body, std::optional<Error> error);

    std::uint64_t identifier_;
    HttpRequest request_;
    Kind kind_;
    std::weak_ptr<detail::HttpTaskController> controller_;
    HttpCompletionHandler completion_;
    std::weak_ptr<HttpTaskDelegate> delegate_;
    std::optional<HttpResponse> response_;
    HttpTaskState state_ = HttpTaskState::Suspended;
    bool started_ = false;
    bool cancelled_ = false;
    bool completed_ = false;
};

} // namespace quoravel::platform
