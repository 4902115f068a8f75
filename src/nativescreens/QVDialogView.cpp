/*
 * Builds a card's subviews once, in the constructor, and places them when the card is about to
 * enter a superview. The layout chains elements from top to bottom and adds up their heights in
 * totalHeight_, from which the card's own frame is set. The card therefore needs its width before
 * it is added to a view. Button handlers pass taps on to the delegate.
 */
#include "nativescreens/QVDialogView.h"

#include "platform/ui/Font.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/foundation/TextCase.h"

#include <cctype>
#include <cmath>

namespace quoravel::nativescreens {

using namespace platform::ui;
using layout::ConstraintBuilder;

namespace {

const Color messageColor(100.0 / 255, 122.0 / 255, 144.0 / 255);
const Color titleColor(73.0 / 255, 89.0 / 255, 106.0 / 255);

Font dialogFont(const char* name, double size) { return Font::named(name, size).value_or(Font::systemFont(size)); }

// Gaps are empty views, so they join the same top-to-bottom chain as the visible elements.
// Automatic constraints are turned off because they would clash with the ones the layout installs.
std::shared_ptr<View> spacer() {
    auto v = View::create();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->setOpaque(false);
    return v;
}

} // namespace

QVDialogView::QVDialogView(const std::string& title, std::shared_ptr<const Image> image, const std::string& message,
                           const std::vector<std::string>& buttons, std::optional<std::string> cancelButton)
    : View(Rect{}) {
    gapView1_ = spacer();
    gapView2_ = spacer();
    gapView3_ = spacer();
    gapView4_ = spacer();
    for (auto* gap : {&gapView1_, &gapView2_, &gapView3_, &gapView4_})
        addSubview(*gap);

    setBackgroundColor(Color::white());
    layer().setCornerRadius(7);
    layer().setShadowRadius(8);
    layer().setShadowOffset({0, 8});
    layer().setShadowColor(Color::black());
    layer().setShadowOpacity(0.25);

    titleLabel_ = Label::create();
    titleLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    titleLabel_->setText(platform::uppercased(title));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setFont(dialogFont("OpenSans-Bold", 14));
    titleLabel_->setTextColor(titleColor);
    titleLabel_->setAccessibilityIdentifier("dialog_title");
    addSubview(titleLabel_);

    imageView_ = ImageView::create(std::move(image));
    imageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    imageView_->setContentMode(ContentMode::ScaleAspectFit);
    addSubview(imageView_);

    messageView_ = Label::create();
    messageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    messageView_->setText(message);
    messageView_->setNumberOfLines(0);
    messageView_->setTextAlignment(TextAlignment::Center);
    messageView_->setTextColor(messageColor);
    messageView_->setFont(dialogFont("OpenSans", 14));
    messageView_->setAccessibilityIdentifier("dialog_message");
    addSubview(messageView_);

    seperator_ = View::create();
    seperator_->setTranslatesAutoresizingMaskIntoConstraints(false);
    seperator_->setBackgroundColor(Color(244.0 / 255, 245.0 / 255, 246.0 / 255));
    addSubview(seperator_);

    for (std::size_t i = 0; i < buttons.size(); ++i) {
        auto button = QVDialogButton::create();
        button->setTranslatesAutoresizingMaskIntoConstraints(false);
        std::string text = platform::uppercased(buttons[i]);
        button->setTitle(text, ControlState::Normal);
        button->setAccessibilityIdentifier(buttons[i]);
        // The tag carries the button's index, which dialogButtonWasTapped hands to the delegate.
        button->setTag(static_cast<long>(i));
        // A plain pointer, since a shared one captured in the button's own handler would make the
        // button keep itself alive.
        QVDialogButton* raw = button.get();
        button->addTarget([this, raw](Control&) { dialogButtonWasTapped(*raw); }, ControlEvent::TouchUpInside);
        buttons_.push_back(button);
        addSubview(button);
    }

    if (cancelButton) {
        // Keeps its automatic constraints, unlike the other subviews, because the layout places it
        // by frame.
        cancelButton_ = Button::create(ButtonType::Custom);
        cancelButton_->setTitle(*cancelButton, ControlState::Normal);
        cancelButton_->setAccessibilityIdentifier(*cancelButton);
        cancelButton_->titleLabel()->setFont(dialogFont("OpenSans", 14));
        cancelButton_->setTitleColor(messageColor, ControlState::Normal);
        cancelButton_->setTitleColor(titleColor, ControlState::Highlighted);
        cancelButton_->addTarget([this](Control&) { dialogCancelButtonWasTapped(); }, ControlEvent::TouchUpInside);
        addSubview(cancelButton_);
    }
}

QVDialogView::~QVDialogView() = default;

void QVDialogView::setDialogButtonStyle(std::int32_t style, unsigned index) {
    if (index < buttons_.size())
        buttons_[index]->setStyle(style);
}

void QVDialogView::willMoveToSuperview(View* newSuperview) {
    View::willMoveToSuperview(newSuperview);
    // A null superview means the card is being removed, which needs no layout.
    if (newSuperview)
        initLayoutConstraints();
}

void QVDialogView::initLayoutConstraints() {
    // Starts from nothing, or a second run would add to the constraints and button spacers of the
    // first. The copy keeps the list passed in apart from the one being emptied.
    removeConstraints(std::vector<std::shared_ptr<layout::Constraint>>(constraints()));
    for (const auto& gap : buttonGaps_)
        gap->removeFromSuperview();
    buttonGaps_.clear();

    // Gaps and buttons scale with the screen: at a height of 844, gap is ceil(50.64) = 51, a
    // dialog button is ceil(67.52) = 68 and the cancel button ceil(33.76) = 34.
    const double S = Screen::main().bounds.height();
    const double width = bounds().width();
    const double gap = std::ceil(0.06 * S);
    totalHeight_ = 0;
    View* previous = nullptr;
    // Hangs an element under the previous one, or from the card's top if it is the first, centred
    // with 15 points free on either side. It also advances previous and totalHeight_, so the order
    // of the calls is the order on the card.
    auto stack = [&](View& element, double height) {
        ConstraintBuilder(element).centerX().to(*this).install();
        ConstraintBuilder(element).width().to(*this).minus(30).install();
        if (previous)
            ConstraintBuilder(element).top().to(*previous, layout::Attribute::Bottom).install();
        else
            ConstraintBuilder(element).top().to(*this).install();
        ConstraintBuilder(element).height().plus(height).install();
        totalHeight_ += height;
        previous = &element;
    };

    stack(*gapView1_, gap);
    // Without a picture both the image view and the gap after it get height 0, so the title
    // follows the first gap directly.
    const double imageHeight = imageView_->image() ? imageView_->image()->size().height : 0;
    stack(*imageView_, imageHeight);
    stack(*gapView2_, imageHeight > 0 ? 15 : 0);
    stack(*titleLabel_, 20);
    // Measured at the width the message is drawn in, so no line is cut off.
    const double messageWidth = std::max(0.0, width - 30);
    const double messageHeight = std::ceil(
        TextLayout::boundingSize(AttributedString(messageView_->text()), messageView_->font(), messageWidth).height);
    stack(*messageView_, messageHeight);
    stack(*gapView3_, gap);

    // Not stacked, because it spans the full width of the card; previous has to be moved on by
    // hand so that the next gap hangs below it.
    ConstraintBuilder(seperator_).centerX().to(*this).plus(0.5).install();
    ConstraintBuilder(seperator_).width().to(*this).install();
    ConstraintBuilder(seperator_).top().to(*previous, layout::Attribute::Bottom).install();
    ConstraintBuilder(seperator_).height().plus(0.5).install();
    previous = seperator_.get();

    stack(*gapView4_, 15);
    const double buttonHeight = std::ceil(0.08 * S);
    for (const auto& button : buttons_) {
        stack(*button, buttonHeight);
        auto below = spacer();
        addSubview(below);
        buttonGaps_.push_back(below);
        stack(*below, 15);
    }

    if (cancelButton_) {
        const double c = std::ceil(0.04 * S);
        // The sum so far serves as the y position. On an 844 high screen, with no picture, a 40
        // high message and two buttons, it is 51 + 20 + 40 + 51 + 15 + 2 * (68 + 15) = 343; the
        // cancel button brings it to 343 + 34 + 15 = 392.
        cancelButton_->setFrame({15, totalHeight_, width - 30, c});
        totalHeight_ += c + 15;
    }
    totalHeight_ = std::ceil(totalHeight_);
    Point centre = center();
    Rect frame = this->frame();
    // Grows or shrinks around the old centre: with centre y 422 and height 392 the card starts at
    // 226.
    setFrame({frame.x(), centre.y - totalHeight_ / 2, frame.width(), totalHeight_});
}

void QVDialogView::dialogButtonWasTapped(QVDialogButton& button) {
    if (auto delegate = delegate_.lock())
        delegate->dialogViewButtonWasTapped(*this, button, static_cast<unsigned>(button.tag()));
}

void QVDialogView::dialogCancelButtonWasTapped() {
    // Needs a card built with a cancel button, as the pointer is dereferenced.
    if (auto delegate = delegate_.lock())
        delegate->dialogViewCancelButtonWasTapped(*this, *cancelButton_);
}

} // namespace quoravel::nativescreens
