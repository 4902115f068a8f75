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
    label_->setLineBreakMode(LineBreakMode::WordWrap);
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
    // The message wraps inside the view, however narrow, and is as tall as
    // its lines: it never runs past the view's edge or is cut to one line.
    const double margin = std::min(24.0, b.width() / 8);
    const double width = std::max(0.0, b.width() - 2 * margin);
    const double height = std::max(44.0, label_->sizeThatFits({width, 0}).height);
    const double middle = b.height() / 2;
    label_->setFrame({margin, middle - 8 - height, width, height});
    const double buttonWidth = std::min(160.0, b.width());
    retry_->setFrame({(b.width() - buttonWidth) / 2, middle + 4, buttonWidth, 44});
}

} // namespace quoravel::bridge
