#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"

#include <functional>
#include <memory>

namespace quoravel::bridge {

// What a web page shows in place of its content when the page could not be
// fetched or the reply was no page: a short message and a "Try Again"
// button that runs `onRetry`. Accessibility identifiers "web_page_failure"
// (the view) and "web_page_retry" (the button). Main thread only.
class WebPageFailureView : public platform::ui::View {
public:
    static constexpr const char* message = "This page could not be loaded.";
    static constexpr const char* retryTitle = "Try Again";

    explicit WebPageFailureView(const platform::ui::Rect& frame = {});
    static std::shared_ptr<WebPageFailureView> create(const platform::ui::Rect& frame = {});

    std::function<void()> onRetry;

    const std::shared_ptr<platform::ui::Label>& messageLabel() const { return label_; }
    const std::shared_ptr<platform::ui::Button>& retryButton() const { return retry_; }

    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::Label> label_;
    std::shared_ptr<platform::ui::Button> retry_;
};

} // namespace quoravel::bridge
