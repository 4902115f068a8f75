#include "bridge/WebPageFailureView.h"

#include "views/HexColor.h"

#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"

#include <algorithm>

namespace quoravel::bridge {

using namespace platform::ui;

WebPageFailureView::WebPageFailureView(const Rect& frame)
    : View(frame), label_(Label::create()), retry_(Button::create(ButtonType::System)) {
    setBackgroundColor(views::HexColor::literal("#F2F2F2"));
    setAccessibilityIdentifier("web_page_failure");

    label_->setText(message);
    label_->setTextAlignment(TextAlignment::Center);
    label_->setNumberOfLines(0);
    label_->setTextColor(views::HexColor::literal("#4A4A4A"));
    if (auto font = Font::named("OpenSans", 15))
        label_->setFont(*font);
    addSubview(label_);

    retry_->setTitle(std::string(retryTitle), ControlState::Normal);
    retry_->setTitleColor(views::HexColor::literal("#52aad8"), ControlState::Normal);
    retry_->setAccessibilityIdentifier("web_page_retry");
    retry_->addTarget(
        [this](Control&) {
            // The handler may take this view away; keep what it needs.
            if (auto retry = onRetry)
                retry();
        },
        ControlEvent::TouchUpInside);
    addSubview(retry_);
}

std::shared_ptr<WebPageFailureView> WebPageFailureView::create(const Rect& frame) {
    return std::make_shared<WebPageFailureView>(frame);
}

void WebPageFailureView::layoutSubviews() {
    View::layoutSubviews();
    const Rect b = bounds();
    const double width = std::max(0.0, b.width() - 48);
    const double middle = b.height() / 2;
    label_->setFrame({24, middle - 52, width, 44});
    retry_->setFrame({(b.width() - 160) / 2, middle + 4, 160, 44});
}

} // namespace quoravel::bridge
