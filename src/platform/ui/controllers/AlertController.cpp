/*
 * Shows a title, a message and one button per action over a dimmed backdrop, and carries one
 * choice back to its action. addAction() fills the list until loadView() turns it into labels and
 * buttons; from then on the backdrop places them on every layout pass. Taps, pressKey() and
 * tapAction() all meet in choose(), which dismisses a presented alert first and runs the handler
 * afterwards.
 */
#include "platform/ui/controllers/AlertController.h"

#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ControllerLog.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/scroll/ScrollView.h"

#include <algorithm>

namespace quoravel::platform::ui {

namespace {

constexpr double alertWidth = 270;
constexpr double sheetWidth = 400;
constexpr double padding = 16;
constexpr double buttonHeight = 44;
// Room an alert leaves to the window's edges, and a sheet to its sides and bottom.
constexpr double alertMargin = 20;
constexpr double sheetMargin = 8;
// A longer title ends in an ellipsis: the message below it is what the
// listener came to read, and it scrolls.
constexpr int titleLines = 4;

// The dimmed screen under the box. It lays the box out for its own size
// whenever that changes, so the box never grows past the window, however
// much text it holds and however the window is resized while it shows:
// the buttons keep their rows at the box's bottom and the text above them
// scrolls in what room is left.
class AlertBackdrop final : public View {
public:
    AlertBackdrop(const Rect& frame, AlertControllerStyle style) : View(frame), style_(style) {}

    // The backdrop makes the box, the scroll view and the rule itself, while loadView() puts them
    // together and fills in the rest. A null title or message means there is no such label, and
    // layoutSubviews() leaves no gap for it.
    std::shared_ptr<View> box = View::create();
    std::shared_ptr<ScrollView> text = std::make_shared<ScrollView>();
    std::shared_ptr<View> rule = View::create();
    std::shared_ptr<Label> title;
    std::shared_ptr<Label> message;
    std::vector<std::shared_ptr<Button>> buttons;

    void layoutSubviews() override {
        const Rect b = bounds();
        const bool alert = style_ == AlertControllerStyle::Alert;
        const double margin = alert ? alertMargin : sheetMargin;
        const double width = std::max(0.0, std::min(alert ? alertWidth : sheetWidth, b.width() - 2 * sheetMargin));
        const double textWidth = std::max(0.0, width - 2 * padding);
        double y = padding;
        for (Label* label : {title.get(), message.get()}) {
            if (!label)
                continue;
            const double height = label->sizeThatFits({textWidth, 0}).height;
            label->setFrame({padding, y, textWidth, height});
            y += height + 4;
        }
        // The last label added a gap of 4 that is not wanted at the end, so it is taken off as the
        // bottom padding goes on. A title 20 high and a message 30 high give y = 74 and a text
        // height of 86, which is 16 + 20 + 4 + 30 + 16.
        const double textHeight = y + padding - 4;
        const double buttonsHeight = buttonHeight * static_cast<double>(buttons.size());
        // The buttons are served first and the text gets what is left. An alert with two buttons
        // in a window 568 high has 568 - 40 - 88 = 440 for text; below zero it is cut to zero, and
        // the text area vanishes before any button does.
        const double room = std::max(0.0, b.height() - (alert ? 2 * margin : margin + alertMargin) - buttonsHeight);
        const double shownText = std::min(textHeight, room);
        const double height = shownText + buttonsHeight;
        // An alert is centred, a sheet hangs from the bottom edge. With 86 of text and 88 of
        // buttons an alert is 174 high and starts at 197 in a window of 568.
        double top = alert ? (b.height() - height) / 2 : b.height() - height - margin;
        // A window too small even for the buttons shows the last of them,
        // where the cancel action of a sheet sits.
        if (top + height > b.height())
            top = b.height() - height;
        box->setFrame({(b.width() - width) / 2, top, width, height});
        text->setFrame({0, 0, width, shownText});
        // The content keeps its full height even when the frame shows less of it; that difference
        // is what can be scrolled.
        text->setContentSize({width, textHeight});
        // The offset stays within the content as the room grows.
        const Point most = text->maximumContentOffset();
        if (text->contentOffset().y > most.y)
            text->setContentOffset({0, most.y});
        // The line between text and buttons has no height when there are no buttons to set apart.
        rule->setFrame({0, shownText, width, buttons.empty() ? 0 : 0.5});
        for (std::size_t i = 0; i < buttons.size(); ++i)
            buttons[i]->setFrame({0, shownText + buttonHeight * static_cast<double>(i), width, buttonHeight});
    }

private:
    AlertControllerStyle style_;
};

} // namespace

AlertController::AlertController(std::optional<std::string> title, std::optional<std::string> message,
                                 AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    // The title is kept by the base class, so loadView() asks title() for it, while the message is
    // a member here.
    ViewController::setTitle(std::move(title));
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (!action)
        return;
    // loadView() makes the buttons from the list as it stands then, so an action added later would
    // never get one.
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

// Sorts a copy, so actions() keeps the order of adding. In a sheet, Cancel, Delete, Save become
// Delete, Save, Cancel: the partition is stable, so the others stay in order. An alert is left as
// it is.
std::vector<std::shared_ptr<AlertAction>> AlertController::orderedActions() const {
    auto ordered = actions_;
    if (style_ == AlertControllerStyle::ActionSheet)
        std::stable_partition(ordered.begin(), ordered.end(),
                              [](const auto& a) { return a->style() != AlertActionStyle::Cancel; });
    return ordered;
}

void AlertController::loadView() {
    auto root = std::make_shared<AlertBackdrop>(Screen::main().bounds, style_);
    root->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root->setBackgroundColor(Color::black(0.4));
    root->setOpaque(false);

    auto& box = root->box;
    box->setBackgroundColor(Color::gray(0.97));
    box->layer().setCornerRadius(13);
    box->setClipsToBounds(true);
    box->setAccessibilityIdentifier("alert_box");
    root->text->setAccessibilityIdentifier("alert_text");
    root->text->setAlwaysBounceVertical(false);
    box->addSubview(root->text);
    // A missing and an empty text are treated alike: no label is made and null is returned. With
    // lines at 0 the label wraps without a limit, and a positive count cuts the tail.
    auto makeLabel = [&](const std::optional<std::string>& text, const std::string& identifier, Font font,
                         int lines) -> std::shared_ptr<Label> {
        if (!text || text->empty())
            return nullptr;
        auto label = Label::create();
        label->setText(*text);
        label->setFont(font);
        label->setNumberOfLines(lines);
        label->setLineBreakMode(lines > 0 ? LineBreakMode::TruncateTail : LineBreakMode::WordWrap);
        label->setTextAlignment(TextAlignment::Center);
        label->setAccessibilityIdentifier(identifier);
        label->setAccessibilityLabel(*text);
        root->text->addSubview(label);
        return label;
    };
    root->title = makeLabel(title(), "alert_title", Font::boldSystemFont(17), titleLines);
    root->message = makeLabel(message_, "alert_message", Font::systemFont(13), 0);
    root->rule->setBackgroundColor(Color::gray(0.8));
    box->addSubview(root->rule);
    // The buttons belong to the controller's own view, so they refer back to it weakly to avoid a
    // cycle. The action is held by actions_ and can be locked for as long as the controller lives.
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
        // The flag is read once for the button; choose() asks the action again at the time of the
        // tap.
        button->setEnabled(action->isEnabled());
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
        // Layout places the buttons in the order of this list, so it has to match
        // orderedActions().
        root->buttons.push_back(std::move(button));
    }
    root->addSubview(box);
    // Gives everything a frame for the present screen size before the view is handed over; later
    // sizes come through the backdrop's own layout.
    root->layoutSubviews();
    setView(root);
}

void AlertController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // Text that runs on below the box says so.
    if (auto* backdrop = dynamic_cast<AlertBackdrop*>(viewIfLoaded().get());
        backdrop && backdrop->text->canScrollVertically())
        backdrop->text->flashScrollIndicators();
}

// The one way to a handler. choosing_ is set by the first accepted choice and stays set, so a
// second tap or key press during the dismissal cannot run another handler.
void AlertController::choose(const std::shared_ptr<AlertAction>& action) {
    if (choosing_ || !action->isEnabled())
        return;
    choosing_ = true;
    // Keeps the controller, and with it actions_, alive until the handler has returned, even if
    // the handler or the presenter drops the last other reference. The action passed in may be an
    // element of that list.
    auto keep = std::static_pointer_cast<AlertController>(shared_from_this());
    // With no presenter there is no dismissal to wait for, so the handler runs at once.
    if (!presentingViewController()) {
        action->perform();
        return;
    }
    dismiss(Animated::Yes, [keep, action] { action->perform(); });
}

bool AlertController::pressKey(KeyInput key) {
    std::shared_ptr<AlertAction> chosen;
    auto cancel = std::find_if(actions_.begin(), actions_.end(),
                               [](const auto& a) { return a->style() == AlertActionStyle::Cancel; });
    // Escape settles on the cancel action even when it is disabled, and then nothing happens.
    // Without a cancel action Escape falls through to the rule for a single action, as other keys
    // do.
    if (key == KeyInput::Escape && cancel != actions_.end())
        chosen = *cancel;
    else if (actions_.size() == 1 && actions_.front()->style() != AlertActionStyle::Destructive)
        chosen = actions_.front();
    if (chosen && chosen->isEnabled())
        choose(chosen);
    // The key counts as handled even when it chose nothing.
    return true;
}

bool AlertController::tapAction(const std::string& title) {
    // A disabled action does not end the search, so a later enabled one with the same title is
    // still found.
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
    // Whether the alert was taken is read from the presenter it has afterwards, so a refused
    // presentation also gives false.
    return presentingViewController() != nullptr;
}

} // namespace quoravel::platform::ui
