#pragma once

#include "client/RestClient.h"

#include <memory>
#include <vector>

namespace quoravel {

// The REST client a screen owns. It lists each call until its first
// callback and, when the screen lets go of it, cancels them all in the order
// they were sent; a reply that arrives after that never reaches the
// screen's callbacks. Main thread only; owned by a shared_ptr (the wrappers
// hold it weakly).
class LifecycleRestClient : public RestClient {
public:
    explicit LifecycleRestClient(std::shared_ptr<platform::HttpSession> session = nullptr);
    ~LifecycleRestClient() override;

    std::shared_ptr<RestOperation> executeRequest(const Request& request, bool requiresLogin, Success success,
                                                  Failure failure) override;

    // The operations of calls still running, in sending order.
    std::vector<std::shared_ptr<RestOperation>> executingOperations() const;

private:
    struct ExecutingRequest {
        std::shared_ptr<RestOperation> operation;
    };
    void removeExecutingRequest(const std::shared_ptr<ExecutingRequest>& entry);

    std::vector<std::shared_ptr<ExecutingRequest>> executingRequests_;
};

} // namespace quoravel
