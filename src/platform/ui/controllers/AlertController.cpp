#include "platform/ui/controllers/AlertController.h"

#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ControllerLog.h"
#include "platform/ui/controls/Button.h"

#include <algorithm>

namespace quoravel::platform::ui {

namespace {
constexpr double alertWidth = 270;
constexpr double padding = 16;
constexpr double buttonHeight = 44;
} // namespace

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message,
                                 AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    ViewController::setTitle(std::move(title));
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (!action)
        return;
    if (isViewLoaded()) {
        logIgnoredCall("AlertController: an action added after the alert was shown is ignored");
        return;
    }
    if (action->style() == AlertActionStyle::Cancel &&
        std::any_of(actions_.begin(), actions_.end(), [](const auto& a) { return a->style() == AlertActionStyle::Cancel; })) {
        logIgnoredCall("AlertController: an alert has at most one cancel action; ignored");
        return;
    }
    actions_.push_back(std::move(action));
}

std::vector<std::shared_ptr<AlertAction>> AlertController::orderedActions() const {
    auto ordered = actions_;
    if (style_ == AlertControllerStyle::ActionSheet)
        std::stable_partition(ordered.begin(), ordered.end(),
                              [](const auto& a) { return a->style() != AlertActionStyle::Cancel; });
    return ordered;
}

void AlertController::loadView() {
    Rect screen = Screen::main().bounds;
    auto root = View::create(screen);
    root->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root->setBackgroundColor(Color::black(0.4));
    root->setOpaque(false);

    double width = style_ == AlertControllerStyle::Alert ? alertWidth : std::min(screen.width() - 16, 400.0);
    auto box = View::create();
    box->setBackgroundColor(Color::gray(0.97));
    box->layer().setCornerRadius(13);
    box->setClipsToBounds(true);
    box->setAccessibilityIdentifier("alert_box");
    double y = padding;
    auto addLabel = [&](const std::optional<std::string>& text, const std::string& identifier, Font font) {
        if (!text || text->empty())
            return;
        auto label = Label::create();
        label->setText(*text);
        label->setFont(font);
        label->setNumberOfLines(0);
        label->setTextAlignment(TextAlignment::Center);
        label->setAccessibilityIdentifier(identifier);
        label->setAccessibilityLabel(*text);
        Size fit = label->sizeThatFits({width - 2 * padding, 1000});
        label->setFrame({padding, y, width - 2 * padding, fit.height});
        box->addSubview(label);
        y += fit.height + 4;
    };
    addLabel(title(), "alert_title", Font::boldSystemFont(17));
    addLabel(message_, "alert_message", Font::systemFont(13));
    y += padding - 4;
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    for (const auto& action : orderedActions()) {
        auto button = Button::create(ButtonType::System);
        button->setTitle(action->title(), ControlState::Normal);
        if (action->style() == AlertActionStyle::Destructive)
            button->setTitleColor(Color(1, 0.23, 0.19), ControlState::Normal);
        if (action->style() == AlertActionStyle::Cancel)
            button->titleLabel()->setFont(Font::boldSystemFont(17));
        button->setAccessibilityIdentifier(action->title());
        button->setAccessibilityLabel(action->title());
        button->setEnabled(action->isEnabled());
        button->setFrame({0, y, width, buttonHeight});
        std::weak_ptr<AlertAction> weakAction = action;
        button->addTarget(
            [weakSelf, weakAction](Control&) {
                auto self = std::static_pointer_cast<AlertController>(weakSelf.lock());
                auto action = weakAction.lock();
                if (self && action)
                    self->choose(action);
            },
            ControlEvent::TouchUpInside);
        box->addSubview(button);
        y += buttonHeight;
    }
    double height = y;
    if (style_ == AlertControllerStyle::Alert) {
        box->setFrame({(screen.width() - width) / 2, (screen.height() - height) / 2, width, height});
        box->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleRightMargin |
                                 AutoresizingMask::FlexibleTopMargin | AutoresizingMask::FlexibleBottomMargin);
    } else {
        box->setFrame({(screen.width() - width) / 2, screen.height() - height - 8, width, height});
        box->setAutoresizingMask(AutoresizingMask::FlexibleLeftMargin | AutoresizingMask::FlexibleRightMargin |
                                 AutoresizingMask::FlexibleTopMargin);
    }
    root->addSubview(box);
    setView(root);
}

void AlertController::choose(const std::shared_ptr<AlertAction>& action) {
    if (choosing_ || !action->isEnabled())
        return;
    choosing_ = true;
    auto keep = std::static_pointer_cast<AlertController>(shared_from_this());
    if (!presentingViewController()) {
        action->perform();
        return;
    }
    dismiss(Animated::Yes, [keep, action] { action->perform(); });
}

bool AlertController::tapAction(const std::string& title) {
    for (const auto& action : actions_)
        if (action->title() == title && action->isEnabled()) {
            choose(action);
            return true;
        }
    return false;
}

bool AlertController::showOverKeyWindow(Animated animated) {
    auto* top = Application::shared().topViewController();
    if (!top) {
        logIgnoredCall("AlertController: no key window with a root controller; the alert is not shown");
        return false;
    }
    top->present(shared_from_this(), animated);
    return presentingViewController() != nullptr;
}

} // namespace quoravel::platform::ui
