/*
 * Wraps the success and failure callbacks of each request so that the client can track running
 * calls and silence them when it is destroyed. executeRequest lists a call once the base client
 * returns an operation; a callback takes it off again, and the destructor cancels the rest.
 */
#include "client/LifecycleRestClient.h"

#include <algorithm>

namespace quoravel {

LifecycleRestClient::LifecycleRestClient(std::shared_ptr<platform::HttpSession> session)
    : RestClient(std::move(session)) {}

LifecycleRestClient::~LifecycleRestClient() {
    // By now the weak references held by the wrappers no longer lock, so a callback that a cancel
    // sets off returns before reaching the caller.
    auto entries = std::move(executingRequests_);
    executingRequests_.clear();
    for (const auto& entry : entries)
        if (entry->operation)
            entry->operation->cancel();
}

std::shared_ptr<RestOperation> LifecycleRestClient::executeRequest(const Request& request, bool requiresLogin,
                                                                   Success success, Failure failure) {
    auto entry = std::make_shared<ExecutingRequest>();
    std::weak_ptr<LifecycleRestClient> weakSelf =
        std::static_pointer_cast<LifecycleRestClient>(shared_from_this());
    auto wrappedSuccess = [weakSelf, entry, success = std::move(success)](const platform::HttpResponse& response,
                                                                          const nlohmann::json& body) {
        // The locked pointer also keeps the client alive through the callback, even if that
        // callback drops the last other owner.
        auto self = weakSelf.lock();
        if (!self)
            return;
        // Taken off first, so the callback sees a list without this finished call.
        self->removeExecutingRequest(entry);
        if (success)
            success(response, body);
    };
    auto wrappedFailure = [weakSelf, entry, failure = std::move(failure)](
                              const platform::Error& error, const std::optional<nlohmann::json>& body) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->removeExecutingRequest(entry);
        if (failure)
            failure(error, body);
    };
    auto operation = RestClient::executeRequest(request, requiresLogin, std::move(wrappedSuccess),
                                                std::move(wrappedFailure));
    if (operation) {
        entry->operation = operation;
        executingRequests_.push_back(entry);
    }
    return operation;
}

void LifecycleRestClient::removeExecutingRequest(const std::shared_ptr<ExecutingRequest>& entry) {
    // An entry that is no longer listed is no error; a repeated callback changes nothing here.
    auto it = std::find(executingRequests_.begin(), executingRequests_.end(), entry);
    if (it != executingRequests_.end())
        executingRequests_.erase(it);
}

std::vector<std::shared_ptr<RestOperation>> LifecycleRestClient::executingOperations() const {
    std::vector<std::shared_ptr<RestOperation>> operations;
    for (const auto& entry : executingRequests_)
        operations.push_back(entry->operation);
    return operations;
}

} // namespace quoravel
