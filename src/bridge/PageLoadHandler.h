#pragma once

#include "bridge/WebBridgeHandler.h"

#include <functional>
#include <optional>
#include <string>

namespace quoravel {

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
    std::string handlerName() const override { return "pageload"; }
    void handle(std::optional<nlohmann::json> data, Callback callback) override;

private:
    PageLoad pageLoad_;
};

} // namespace quoravel
