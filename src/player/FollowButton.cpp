#include "player/FollowButton.h"

#include "player/PlayerStyle.h"
#include "platform/ui/Screen.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"
#include "views/UILabelWithPadding.h"

namespace quoravel::player {

using namespace platform::ui;
using layout::ConstraintBuilder;
using views::HexColor;

namespace {

double labelSize() { return Screen::main().idiom == UserInterfaceIdiom::Pad ? 14 : 11; }

std::shared_ptr<views::UILabelWithPadding> pillLabel(const char* text, Color colour) {
    auto label = views::UILabelWithPadding::create();
    label->setText(text);
    // The capitals sit half a point higher than plain centring puts them.
    label->setPadding(EdgeInsets{.top = 0, .left = 0, .bottom = 1, .right = 0});
    label->setFont(PlayerStyle::font("OpenSans-Semibold", labelSize()));
    label->setTextColor(colour);
    label->setUserInteractionEnabled(false);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    return label;
}

} // namespace

std::shared_ptr<FollowButton> FollowButton::create(FollowButtonType type) {
    auto button = std::make_shared<FollowButton>(type);
    button->setUp();
    return button;
}

FollowButton::FollowButton(FollowButtonType type) : type_(type) {}

Color FollowButton::followBackground(bool touched) const {
    if (type_ == FollowButtonType::blue)
        return HexColor::literal("#52aad8");
    return HexColor::literal("#FFFFFF", touched ? 0.7 : 1.0);
}

Color FollowButton::followingColour(bool touched) const {
    return HexColor::literal(type_ == FollowButtonType::white ? "#FFFFFF" : "#34495e", touched ? 0.7 : 0.5);
}

void FollowButton::setUp() {
    followView_ = View::create();
    followView_->setBackgroundColor(followBackground(false));
    followView_->layer().setCornerRadius(2);
    followView_->setClipsToBounds(true);
    followView_->setUserInteractionEnabled(false);
    followView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(followView_);
    followWidth_ = ConstraintBuilder(followView_).width().to(*this).plus(followWidthConstant).install();
    ConstraintBuilder(followView_).centerX().install();
    ConstraintBuilder(followView_).top().install();
    ConstraintBuilder(followView_).bottom().install();

    followLabel_ = pillLabel("FOLLOW", HexColor::literal("#000000", 0.7));
    followView_->addSubview(followLabel_);
    ConstraintBuilder(followLabel_).centerX().install();
    ConstraintBuilder(followLabel_).centerY().install();

    followingView_ = View::create();
    followingView_->layer().setBorderWidth(1);
    followingView_->layer().setCornerRadius(2);
    followingView_->layer().setBorderColor(followingColour(false));
    followingView_->setAlpha(0);
    followingView_->setUserInteractionEnabled(false);
    followingView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(followingView_);
    followingWidth_ = ConstraintBuilder(followingView_).width().to(*this).plus(followWidthConstant).install();
    ConstraintBuilder(followingView_).centerX().install();
    ConstraintBuilder(followingView_).top().install();
    ConstraintBuilder(followingView_).bottom().install();

    followingLabel_ = pillLabel("FOLLOWING", followingColour(false));
    followingView_->addSubview(followingLabel_);
    ConstraintBuilder(followingLabel_).centerX().install();
    ConstraintBuilder(followingLabel_).centerY().install();

    overlayButton_ = Button::create();
    overlayButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(overlayButton_);
    ConstraintBuilder(overlayButton_).left().install();
    ConstraintBuilder(overlayButton_).right().install();
    ConstraintBuilder(overlayButton_).top().install();
    ConstraintBuilder(overlayButton_).bottom().install();
    std::weak_ptr<FollowButton> weakSelf = std::static_pointer_cast<FollowButton>(shared_from_this());
    overlayButton_->addTarget(
        [weakSelf](Control&) {
            if (auto self = weakSelf.lock())
                self->buttonTouchedDown();
        },
        ControlEvent::TouchDown);
    overlayButton_->addTarget(
        [weakSelf](Control&) {
            if (auto self = weakSelf.lock())
                self->buttonTouchedUp();
        },
        ControlEvent::TouchUpInside | ControlEvent::TouchUpOutside);
}

Size FollowButton::intrinsicContentSize() const {
    const Size label = followingLabel_->intrinsicContentSize();
    return {label.width + 10, label.height};
}

void FollowButton::applySwitchLayout(double widthConstant, double followAlpha, double followingAlpha) {
    followWidth_->setConstant(widthConstant);
    followingWidth_->setConstant(widthConstant);
    followView_->setAlpha(followAlpha);
    followingView_->setAlpha(followingAlpha);
    layoutIfNeeded();
}

void FollowButton::switchToFollowing(Animated animated) {
    overlayButton_->setAccessibilityLabel("Following");
    overlayButton_->setAccessibilityHint("Double tap to unfollow this user");
    auto self = std::static_pointer_cast<FollowButton>(shared_from_this());
    std::weak_ptr<FollowButton> weakSelf = self;
    const unsigned generation = ++switchGeneration_;
    View::animate(
        animated == Animated::Yes ? switchDuration : 0, [self] { self->applySwitchLayout(0, 0, 1); },
        [weakSelf, generation](bool) {
            if (auto self = weakSelf.lock(); self && self->switchGeneration_ == generation)
                self->following_ = true;
        });
    if (animated == Animated::No)
        following_ = true;
}

void FollowButton::switchToFollow(Animated animated) {
    overlayButton_->setAccessibilityLabel("Follow");
    overlayButton_->setAccessibilityHint("Double tap to follow this user");
    auto self = std::static_pointer_cast<FollowButton>(shared_from_this());
    const unsigned generation = ++switchGeneration_;
    View::animate(
        animated == Animated::Yes ? switchDuration : 0,
        [self] { self->applySwitchLayout(followWidthConstant, 1, 0); },
        [weakSelf = std::weak_ptr<FollowButton>(self), generation](bool) {
            if (auto self = weakSelf.lock(); self && self->switchGeneration_ == generation)
                self->following_ = false;
        });
    if (animated == Animated::No)
        following_ = false;
}

void FollowButton::buttonTouchedDown() {
    if (following_) {
        followingLabel_->setTextColor(followingColour(true));
        followingView_->layer().setBorderColor(followingColour(true));
    } else {
        followView_->setBackgroundColor(followBackground(true));
    }
}

void FollowButton::buttonTouchedUp() {
    followingLabel_->setTextColor(followingColour(false));
    followingView_->layer().setBorderColor(followingColour(false));
    followView_->setBackgroundColor(followBackground(false));
    if (auto delegate = delegate_.lock())
        delegate->followButtonWasPressed(*this);
}

} // namespace quoravel::player
