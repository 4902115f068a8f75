#pragma once

#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/layout/Constraint.h"

#include <memory>

namespace quoravel::player {

// The bar over the full player: "Now Playing" in the middle, the audio
// route and cast pair at the left edge, the minimise button at the right
// and a one-pixel line along the bottom. The caption and the minimise button
// stay clear of the status bar while it shows. The owner sets the height and
// wires the minimise button. Main thread only; made with `create`.
class PlayerHeaderView : public platform::ui::View {
public:
    static constexpr double routeAndCastWidth = 150;
    static constexpr double minimizeWidth = 48;

    // `airplayCastButton` is the route and cast pair (none leaves its place
    // empty, for a build without casting).
    static std::shared_ptr<PlayerHeaderView> create(std::shared_ptr<platform::ui::View> airplayCastButton);
    PlayerHeaderView() = default;

    const std::shared_ptr<platform::ui::Button>& minimizeButton() const { return minimizeButton_; }
    const std::shared_ptr<platform::ui::View>& airplayCastButton() const { return airplayCastButton_; }
    const std::shared_ptr<platform::ui::Label>& headerLabel() const { return headerLabel_; }
    const std::shared_ptr<platform::ui::View>& separator() const { return separator_; }
    const std::shared_ptr<platform::ui::layout::Constraint>& headerLabelCenterYConstraint() const {
        return headerLabelCenterY_;
    }
    const std::shared_ptr<platform::ui::layout::Constraint>& minimizeButtonTopConstraint() const {
        return minimizeTop_;
    }

    void layoutSubviews() override;

private:
    void setUp(std::shared_ptr<platform::ui::View> airplayCastButton);

    std::shared_ptr<platform::ui::Label> headerLabel_;
    std::shared_ptr<platform::ui::Button> minimizeButton_;
    std::shared_ptr<platform::ui::View> airplayCastButton_;
    std::shared_ptr<platform::ui::View> separator_;
    std::shared_ptr<platform::ui::layout::Constraint> headerLabelCenterY_;
    std::shared_ptr<platform::ui::layout::Constraint> minimizeTop_;
};

} // namespace quoravel::player
