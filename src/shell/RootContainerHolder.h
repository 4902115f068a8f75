#pragma once

#include <memory>

namespace quoravel::shell {

class RootContainer;

// Where the screens that reach the root container through the application
// (the log-out page handler, the mini player's presenter) find it: the UI
// assembly registers one in container scope, the application fills it at
// launch. Holds the container weakly. Main thread.
class RootContainerHolder {
public:
    std::shared_ptr<RootContainer> rootContainer() const { return root_.lock(); }
    void setRootContainer(std::weak_ptr<RootContainer> root) { root_ = std::move(root); }

private:
    std::weak_ptr<RootContainer> root_;
};

} // namespace quoravel::shell
