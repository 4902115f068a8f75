#pragma once

#include "bridge/WebBridgeHandler.h"

#include <functional>
#include <optional>
#include <string>

namespace quoravel::bridge {

// "pageload": the page says what it is. From a JSON object it reads
// "pulltorefresh" (Boolean, else false), "title" and "viewname" (texts,
// else none) and "fixednav" (Boolean, else false), each on its own, and
// runs its function with them; data that is no object changes nothing.
// Never answers. Main thread only.
class PageLoadHandler : public WebBridgeHandler {
public:
    using PageLoad = std::function<void(bool pullToRefresh, std::optional<std::string> title,
                                        std::optional<std::string> viewName, bool fixedNavigation)>;

    explicit PageLoadHandler(PageLoad pageLoad) : pageLoad_(std::move(pageLoad)) {}
    const std::string& handlerName() const override { return name_; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::string name_ = "pageload";
    PageLoad pageLoad_;
};

} // namespace quoravel::bridge
