#pragma once

#include "platform/ui/Label.h"
#include "views/UILabelWithPadding.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/layout/Constraint.h"

#include <memory>

namespace quoravel::player {

class FollowButton;

class FollowButtonDelegate {
public:
    virtual ~FollowButtonDelegate() = default;
    virtual void followButtonWasPressed(FollowButton& button) = 0;
};

// The small FOLLOW / FOLLOWING pill under the uploader's name. Both pills
// are drawn on top of each other and cross-fade while the width changes;
// a touch lightens the pill shown, and the release (inside or outside)
// reports a press. It sends nothing itself. Main thread only; made with
// `create`.
class FollowButton : public platform::ui::View {
public:
    enum class FollowButtonType { white, blue };
    enum class Animated { No, Yes };

    static constexpr double switchDuration = 0.2;
    static constexpr double followWidthConstant = -20;

    static std::shared_ptr<FollowButton> create(FollowButtonType type = FollowButtonType::white);
    explicit FollowButton(FollowButtonType type);

    void switchToFollowing(Animated animated);
    void switchToFollow(Animated animated);
    bool isFollowing() const { return following_; }
    FollowButtonType followButtonType() const { return type_; }

    std::weak_ptr<FollowButtonDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<FollowButtonDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::shared_ptr<platform::ui::View>& followView() const { return followView_; }
    const std::shared_ptr<platform::ui::View>& followingView() const { return followingView_; }
    const std::shared_ptr<views::UILabelWithPadding>& followLabel() const { return followLabel_; }
    const std::shared_ptr<views::UILabelWithPadding>& followingLabel() const { return followingLabel_; }
    const std::shared_ptr<platform::ui::Button>& overlayButton() const { return overlayButton_; }
    const std::shared_ptr<platform::ui::layout::Constraint>& followWidthConstraint() const { return followWidth_; }
    const std::shared_ptr<platform::ui::layout::Constraint>& followingWidthConstraint() const { return followingWidth_; }

    platform::ui::Size intrinsicContentSize() const override;

    void buttonTouchedDown();
    void buttonTouchedUp();

private:
    void setUp();
    void applySwitchLayout(double widthConstant, double followAlpha, double followingAlpha);
    platform::ui::Color followBackground(bool touched) const;
    platform::ui::Color followingColour(bool touched) const;

    FollowButtonType type_;
    std::shared_ptr<views::UILabelWithPadding> followLabel_;
    std::shared_ptr<platform::ui::View> followView_;
    std::shared_ptr<platform::ui::View> followingView_;
    std::shared_ptr<views::UILabelWithPadding> followingLabel_;
    std::shared_ptr<platform::ui::Button> overlayButton_;
    bool following_ = false;
    // Only the latest switch settles the state: an earlier animation that
    // finishes late must not undo a later switch.
    unsigned switchGeneration_ = 0;
    std::shared_ptr<platform::ui::layout::Constraint> followWidth_;
    std::shared_ptr<platform::ui::layout::Constraint> followingWidth_;
    std::weak_ptr<FollowButtonDelegate> delegate_;
};

} // namespace quoravel::player
