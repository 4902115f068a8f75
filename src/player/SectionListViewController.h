#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/TransitionContext.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controllers/ViewControllerTransitioning.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewDataSource.h"
#include "platform/ui/scroll/TableViewDelegate.h"

#include <memory>
#include <optional>
#include <vector>

namespace quoravel {
class Section;
class Setwave;
class SetwavePlayer;
} // namespace quoravel

namespace quoravel::player {

// The tracklist sheet: a card over the full player listing one setwave's
// tracks and chapters, the one now playing selected and animated. For a
// rights-restricted setwave it lists only up to the section now playing,
// then (early in the show) a row that asks the listener to keep listening.
// It slides itself in and out and closes from its button or a tap on the
// dimmed screen. Main thread only; made with `create`. Holds the setwave
// and the player.
class SectionListViewController : public platform::ui::ViewController,
                                  public platform::ui::TableViewDataSource,
                                  public platform::ui::TableViewDelegate,
                                  public platform::ui::TransitioningDelegate,
                                  public platform::ui::AnimatedTransitioning {
public:
    static constexpr double rowHeight = 50;
    static constexpr long placeholderRowLimit = 6;
    static constexpr const char* keepListeningIdentifier = "KeepListeningCell";

    static std::shared_ptr<SectionListViewController> create(std::shared_ptr<Setwave> setwave,
                                                             std::shared_ptr<SetwavePlayer> setwavePlayer);
    SectionListViewController(std::shared_ptr<Setwave> setwave, std::shared_ptr<SetwavePlayer> setwavePlayer);

    const std::shared_ptr<platform::ui::View>& tintView() const { return tintView_; }
    const std::shared_ptr<platform::ui::View>& contentView() const { return contentView_; }
    const std::shared_ptr<platform::ui::View>& navigationBarView() const { return navigationBarView_; }
    const std::shared_ptr<platform::ui::Label>& tracklistLabel() const { return tracklistLabel_; }
    const std::shared_ptr<platform::ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<Setwave>& setwave() const { return setwave_; }
    const std::vector<std::shared_ptr<Section>>& sections() const { return sections_; }
    bool soundExchangeRestrictions() const { return soundExchangeRestrictions_; }
    bool animationIsPresenting() const { return animationIsPresenting_; }

    // Whether the sheet's setwave is the player's current queue entry.
    bool showsCurrentItem() const;
    // The row of the section now playing: its index in `sections`, matched
    // by position; none when nothing plays or the position is not listed.
    std::optional<long> currentRow() const;
    // The keep-listening row's index, when the row count includes it.
    std::optional<long> placeholderRow() const;

    void minimizeButtonPressed();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }

    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                            const platform::ui::IndexPath& path) override;
    std::optional<double> heightForRow(platform::ui::TableView& table, const platform::ui::IndexPath& path) override;
    bool shouldHighlightRow(platform::ui::TableView&, const platform::ui::IndexPath&) override { return false; }

    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForPresented(
        platform::ui::ViewController& presented, platform::ui::ViewController& presenting,
        platform::ui::ViewController& source) override;
    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForDismissed(
        platform::ui::ViewController& dismissed) override;
    double transitionDuration(const platform::ui::TransitionContext* context) override;
    void animateTransition(platform::ui::TransitionContext& context) override;

private:
    void setUp();
    std::shared_ptr<Section> currentSection() const;
    bool isMarked(const Section& section) const;
    void setwavePlayerStateDidChange();

    bool animationIsPresenting_ = false;
    std::shared_ptr<platform::ui::View> tintView_;
    std::shared_ptr<platform::ui::View> contentView_;
    std::shared_ptr<platform::ui::View> navigationBarView_;
    std::shared_ptr<platform::ui::Label> tracklistLabel_;
    std::shared_ptr<platform::ui::TableView> tableView_;
    std::shared_ptr<Setwave> setwave_;
    std::shared_ptr<SetwavePlayer> setwavePlayer_;
    std::vector<std::shared_ptr<Section>> sections_;
    bool soundExchangeRestrictions_ = false;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace quoravel::player
