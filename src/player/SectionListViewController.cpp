/*
 * Runs a modal tracklist sheet: a card over a dimming layer, whose table lists a setwave's
 * sections and marks the one being played. Creation links the sheet to itself as transitioning
 * delegate and, if the player holds the same setwave, subscribes to section and state changes.
 * Loading the view copies the sections and the restriction flag, and the row methods work from
 * these copies while asking the player afresh for the current section. Under the restriction the
 * table ends at the current row, sometimes followed by a placeholder. The sheet is also its own
 * animator, with one flag telling presenting from dismissing.
 */
#include "player/SectionListViewController.h"

#include "player/CurrentSetwave.h"
#include "player/KeepListeningCellTableViewCell.h"
#include "player/PlayerStyle.h"
#include "player/QVTrackListCell.h"
#include "playback/SetwaveListItem.h"
#include "playback/SetwavePlayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "records/Section.h"
#include "records/Setwave.h"
#include "views/HexColor.h"

#include <algorithm>

namespace quoravel::player {

using namespace platform::ui;
using layout::Attribute;
using layout::ConstraintBuilder;
using views::HexColor;

// Construction takes two steps because setUp calls shared_from_this, which works only once a
// shared_ptr owns the object. A sheet made through the constructor alone has neither its
// transition nor its observers.
std::shared_ptr<SectionListViewController> SectionListViewController::create(std::shared_ptr<Setwave> setwave,
                                                                             std::shared_ptr<SetwavePlayer> setwavePlayer) {
    auto sheet = std::make_shared<SectionListViewController>(std::move(setwave), std::move(setwavePlayer));
    sheet->setUp();
    return sheet;
}

SectionListViewController::SectionListViewController(std::shared_ptr<Setwave> setwave,
                                                     std::shared_ptr<SetwavePlayer> setwavePlayer)
    : contentView_(View::create()), navigationBarView_(View::create()), tracklistLabel_(Label::create()),
      tableView_(std::make_shared<TableView>(Rect{}, TableViewStyle::Plain)), setwave_(std::move(setwave)),
      setwavePlayer_(std::move(setwavePlayer)) {}

void SectionListViewController::setUp() {
    setModalPresentationStyle(ModalPresentationStyle::Custom);
    auto self = std::static_pointer_cast<SectionListViewController>(shared_from_this());
    setTransitioningDelegate(std::weak_ptr<TransitioningDelegate>(self));
    // Checked when setUp runs, not later: a sheet opened for a setwave that is not in the player
    // gets no observers, so it does not follow the player afterwards.
    if (!showsCurrentItem())
        return;
    // The callbacks hold the sheet weakly, because the sheet keeps their tokens and a strong
    // pointer would let the two keep each other alive.
    std::weak_ptr<SectionListViewController> weakSelf = self;
    auto& centre = platform::NotificationCenter::defaultCenter();
    observers_.push_back(centre.addObserver(SetwavePlayer::DidChangeSectionNotification, setwavePlayer_.get(),
                                            [weakSelf](const platform::Notification&) {
                                                // The whole table is reloaded since a new section
                                                // moves the mark and, under the restriction, also
                                                // changes the number of rows. Before the view is
                                                // loaded there is nothing to refresh; viewDidLoad
                                                // fills the table itself.
                                                if (auto self = weakSelf.lock(); self && self->isViewLoaded())
                                                    self->tableView_->reloadData();
                                            }));
    observers_.push_back(centre.addObserver(SetwavePlayer::StateDidChangeNotification, setwavePlayer_.get(),
                                            [weakSelf](const platform::Notification&) {
                                                if (auto self = weakSelf.lock())
                                                    self->setwavePlayerStateDidChange();
                                            }));
}

// Compares keys, not pointers, so two record objects for the same setwave count as equal. False
// when the player has no current item or the sheet has no setwave. The player is dereferenced
// unchecked and must not be null.
bool SectionListViewController::showsCurrentItem() const {
    auto item = CurrentSetwave::currentItem(*setwavePlayer_);
    return item && setwave_ && item->setwaveKey == setwave_->key();
}

// Depends only on the player's progress and says nothing about whether the player's setwave is the
// one on this sheet; showsCurrentItem answers that.
std::shared_ptr<Section> SectionListViewController::currentSection() const {
    return setwavePlayer_->sectionAtTime(setwavePlayer_->progress());
}

// Finds the row by comparing section positions, skipping null entries, and the first match wins.
// The result is an index into sections_, not the position itself. It is empty when the player has
// no section at its progress, and also before viewDidLoad has filled sections_.
std::optional<long> SectionListViewController::currentRow() const {
    auto current = currentSection();
    if (!current)
        return std::nullopt;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (sections_[i] && sections_[i]->position() == current->position())
            return static_cast<long>(i);
    }
    return std::nullopt;
}

// The placeholder sits right after the current row, and only if at least two sections follow it
// and its index is below the limit. With 10 sections and the current row at 7, 7 + 2 is under 10,
// so row 8 qualifies if the limit allows; with the current row at 8, 8 + 2 is not under 10 and
// there is none.
std::optional<long> SectionListViewController::placeholderRow() const {
    if (!soundExchangeRestrictions_)
        return std::nullopt;
    auto row = currentRow();
    if (!row)
        return std::nullopt;
    const long count = static_cast<long>(sections_.size());
    if (*row + 1 < placeholderRowLimit && *row + 2 < count)
        return *row + 1;
    return std::nullopt;
}

// A position alone could match a section of some other setwave in the player, so the current item
// must be this sheet's too.
bool SectionListViewController::isMarked(const Section& section) const {
    auto current = currentSection();
    return current && section.position() == current->position() && showsCurrentItem();
}

void SectionListViewController::minimizeButtonPressed() { dismiss(Animated::Yes); }

void SectionListViewController::viewDidLoad() {
    auto root = view();
    // The full player shows through the dimming layer.
    root->setBackgroundColor(Color::clear());
    std::weak_ptr<SectionListViewController> weakSelf =
        std::static_pointer_cast<SectionListViewController>(shared_from_this());
    // Shared by the tap on the dimming layer and the close button. Both handlers live in views the
    // sheet owns, so a strong pointer here would form a cycle and keep the sheet alive.
    auto close = [weakSelf] {
        if (auto self = weakSelf.lock())
            self->minimizeButtonPressed();
    };

    tintView_ = View::create({0, 0, root->bounds().width(), root->bounds().height()});
    tintView_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    tintView_->setBackgroundColor(Color::black(0.4));
    // Starts invisible; animateTransition raises the view's alpha to 1, at which the 0.4 black
    // shows in full.
    tintView_->setAlpha(0);
    tintView_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([close](GestureRecognizer&) { close(); }));
    tintView_->setAccessibilityIdentifier("tracklist_dimming");
    root->addSubview(tintView_);

    contentView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView_->setBackgroundColor(Color::white());
    contentView_->layer().setCornerRadius(2);
    contentView_->setClipsToBounds(true);
    contentView_->setAccessibilityIdentifier("tracklist_card");
    root->addSubview(contentView_);
    ConstraintBuilder(contentView_).centerX().install();
    ConstraintBuilder(contentView_).centerY().install();
    // The wish for 40 points less than the root has priority 750, so the 510 cap below can
    // override it. A root 375 wide gives a card of 335; one 768 wide would ask for 728 and gets
    // 510.
    ConstraintBuilder(contentView_).width().to(root).minus(40).priority(750).install();
    ConstraintBuilder(contentView_).height().to(root).minus(40).priority(750).install();
    ConstraintBuilder(contentView_).width().lessThanOrEqual().plus(510).install();
    // The height is capped on the pad only; elsewhere the card follows the height of the screen.
    if (Screen::main().idiom == UserInterfaceIdiom::Pad)
        ConstraintBuilder(contentView_).height().lessThanOrEqual().plus(510).install();

    navigationBarView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    navigationBarView_->setBackgroundColor(HexColor::literal("#F3F4F8"));
    contentView_->addSubview(navigationBarView_);
    ConstraintBuilder(navigationBarView_).left().install();
    ConstraintBuilder(navigationBarView_).right().install();
    ConstraintBuilder(navigationBarView_).top().install();
    ConstraintBuilder(navigationBarView_).height().plus(44).install();
    auto hairline = View::create();
    hairline->setBackgroundColor(Color::black(0.1));
    hairline->setTranslatesAutoresizingMaskIntoConstraints(false);
    navigationBarView_->addSubview(hairline);
    ConstraintBuilder(hairline).left().install();
    ConstraintBuilder(hairline).right().install();
    ConstraintBuilder(hairline).bottom().install();
    ConstraintBuilder(hairline).height().plus(1 / Screen::main().scale).install();

    tracklistLabel_->setFont(PlayerStyle::font("OpenSans-Semibold", 14));
    tracklistLabel_->setTextColor(HexColor::literal("#49596a"));
    tracklistLabel_->setText("Tracklist");
    tracklistLabel_->setTranslatesAutoresizingMaskIntoConstraints(false);
    navigationBarView_->addSubview(tracklistLabel_);
    ConstraintBuilder(tracklistLabel_).centerX().install();
    ConstraintBuilder(tracklistLabel_).centerY().install();

    auto closeButton = Button::create();
    // Template rendering makes the icon take the grey tint set below instead of its own colours.
    if (auto icon = Image::named("Icon Cancel"))
        closeButton->setImage(icon->withRenderingMode(Image::RenderingMode::AlwaysTemplate), ControlState::Normal);
    closeButton->setTintColor(Color::gray(0.63));
    closeButton->setAccessibilityIdentifier("tracklist_close_button");
    closeButton->setAccessibilityLabel("Close");
    closeButton->addTarget([close](Control&) { close(); }, ControlEvent::TouchUpInside);
    closeButton->setTranslatesAutoresizingMaskIntoConstraints(false);
    navigationBarView_->addSubview(closeButton);
    ConstraintBuilder(closeButton).top().install();
    ConstraintBuilder(closeButton).right().install();
    ConstraintBuilder(closeButton).bottom().install();
    ConstraintBuilder(closeButton).width().plus(48).install();

    tableView_->setSeparatorStyle(TableViewSeparatorStyle::None);
    tableView_->setDelegate(weakSelf);
    tableView_->setDataSource(weakSelf);
    // Only the keep-listening cell is registered. Track and chapter cells are made by hand in
    // cellForRow when no reusable one is found.
    tableView_->registerCell(keepListeningIdentifier, [](const std::string& identifier) {
        return std::make_shared<KeepListeningCellTableViewCell>(TableViewCellStyle::Default, identifier);
    });
    tableView_->setAccessibilityIdentifier("tracklist_table");
    tableView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView_->addSubview(tableView_);
    ConstraintBuilder(tableView_).left().install();
    ConstraintBuilder(tableView_).right().install();
    ConstraintBuilder(tableView_).top().to(navigationBarView_, Attribute::Bottom).install();
    ConstraintBuilder(tableView_).bottom().install();

    // Both copies must be in place before reloadData, because the row count, heights and cells are
    // worked out from them. They are null-checked here, so a sheet without a setwave shows an
    // empty, unrestricted list.
    sections_ = setwave_ ? setwave_->sections() : std::vector<std::shared_ptr<Section>>{};
    soundExchangeRestrictions_ = setwave_ && setwave_->soundExchangeRestrictions();
    tableView_->reloadData();

    // Layout comes first so that the table has its real size before it is asked to scroll.
    root->layoutIfNeeded();
    if (!showsCurrentItem()) {
        if (tableView_->numberOfRows(0) > 0)
            tableView_->deselectRow(IndexPath{0, 0}, Animated::No);
        return;
    }
    const long rows = tableView_->numberOfRows(0);
    // The check for rows matters twice: there would be nothing to scroll to, and std::clamp needs
    // its upper bound, rows - 1, to be no less than 0.
    if (auto row = currentRow(); row && rows > 0)
        tableView_->scrollToRow(IndexPath{0, std::clamp(*row, 0L, rows - 1)}, TableViewScrollPosition::Top,
                                Animated::No);
}

void SectionListViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    tableView_->flashScrollIndicators();
}

// Without the restriction each section has a row. With it, the list stops at the current section:
// at row 3 there are 4 rows, or 5 with the placeholder, so later titles stay out of sight. When no
// current row is found the restricted list is empty.
long SectionListViewController::numberOfRows(TableView&, long) {
    if (!soundExchangeRestrictions_)
        return static_cast<long>(sections_.size());
    auto row = currentRow();
    if (!row)
        return 0;
    return *row + 1 + (placeholderRow() ? 1 : 0);
}

// The placeholder takes what the rows above it leave of the table: at row 4, the table's height
// less four row heights. Once those rows fill the table the result is held at 0 rather than going
// negative.
std::optional<double> SectionListViewController::heightForRow(TableView& table, const IndexPath& path) {
    if (auto placeholder = placeholderRow(); placeholder && path.row == *placeholder)
        return std::max(0.0, table.frame().height() - rowHeight * static_cast<double>(path.row));
    return rowHeight;
}

std::shared_ptr<TableViewCell> SectionListViewController::cellForRow(TableView& table, const IndexPath& path) {
    // This must come before the section lookup, since sections_ also has an entry at the
    // placeholder's index and its title would be shown instead.
    if (auto placeholder = placeholderRow(); placeholder && path.row == *placeholder)
        return table.dequeueReusableCell(keepListeningIdentifier, path);
    // The table needs a cell for each row it asks about, so an index out of range or a null
    // section yields a blank one.
    if (path.row < 0 || path.row >= static_cast<long>(sections_.size()) || !sections_[path.row])
        return std::make_shared<TableViewCell>();
    const auto& section = *sections_[path.row];
    const bool marked = isMarked(section);
    // The selection rests on the same test as the animation, so both land on the same row. No
    // scroll position is passed, which leaves the list where the user has it.
    if (marked)
        table.selectRow(path, Animated::Yes, TableViewScrollPosition::None);

    const auto* track = section.track();
    const auto* chapter = section.chapter();
    if (!track && !chapter)
        return std::make_shared<TableViewCell>();
    // The identifier separates cells by kind and by mark, as in "track" and
    // "track_with_animation". The kind must stay part of it because it fixes the cell's style: the
    // track branch below uses the detail label without a check and so relies on getting a Subtitle
    // cell.
    std::string identifier = track ? "track" : "chapter";
    if (marked)
        identifier += "_with_animation";
    auto cell = std::dynamic_pointer_cast<QVTrackListCell>(table.dequeueReusableCell(identifier));
    if (!cell)
        cell = std::make_shared<QVTrackListCell>(track ? TableViewCellStyle::Subtitle : TableViewCellStyle::Default,
                                                 identifier);
    if (track) {
        cell->textLabel()->setText(track->name());
        cell->detailTextLabel()->setText("by " + track->artist().name());
    } else {
        cell->textLabel()->setText(PlayerStyle::upper(chapter->name()));
    }
    // Set on both outcomes, not just for the marked row, so a reused cell carries nothing over.
    // The start or stop below also goes to unmarked cells, whose animation view stays hidden.
    cell->setShowTrackAnimation(marked);
    const auto& facade = setwavePlayer_->audioPlayer();
    if (facade && facade->state() == AudioState::Playing)
        cell->startAnimating();
    else
        cell->stopAnimating();
    // Rows count from 0, the numbers shown from 1.
    cell->setIndex(path.row + 1);
    return cell;
}

// Updates the current row's cell in place, without a reload, when playback starts or stops. If the
// table gives no cell for that row, or one of another type such as a blank cell, nothing is done;
// cellForRow reads the player's state itself when it next builds the row. A missing audio player
// counts as not playing.
void SectionListViewController::setwavePlayerStateDidChange() {
    if (!isViewLoaded())
        return;
    auto row = currentRow();
    if (!row)
        return;
    auto cell = std::dynamic_pointer_cast<QVTrackListCell>(tableView_->cellForRow(IndexPath{0, *row}));
    if (!cell)
        return;
    const auto& facade = setwavePlayer_->audioPlayer();
    if (facade && facade->state() == AudioState::Playing)
        cell->startAnimating();
    else
        cell->stopAnimating();
}

// Records the direction before handing back the sheet as its own animator; transitionDuration and
// animateTransition both read that flag.
std::shared_ptr<AnimatedTransitioning> SectionListViewController::animationControllerForPresented(ViewController&,
                                                                                                 ViewController&,
                                                                                                 ViewController&) {
    animationIsPresenting_ = true;
    return std::static_pointer_cast<SectionListViewController>(shared_from_this());
}

std::shared_ptr<AnimatedTransitioning> SectionListViewController::animationControllerForDismissed(ViewController&) {
    animationIsPresenting_ = false;
    return std::static_pointer_cast<SectionListViewController>(shared_from_this());
}

double SectionListViewController::transitionDuration(const TransitionContext*) {
    return animationIsPresenting_ ? 0.5 : 0.3;
}

void SectionListViewController::animateTransition(TransitionContext& context) {
    // The context is held weakly, so a completion that arrives after it has gone does nothing.
    // Both branches pass this closure on, as the transition ends only when completeTransition is
    // called.
    std::weak_ptr<TransitionContext> weakContext = context.weak_from_this();
    auto complete = [weakContext](bool finished) {
        if (auto context = weakContext.lock())
            context->completeTransition(finished);
    };
    // The animation blocks capture this strong pointer, so the sheet's views exist whenever they
    // run.
    auto self = std::static_pointer_cast<SectionListViewController>(shared_from_this());
    auto root = view();
    if (animationIsPresenting_) {
        // The root gets its frame and is laid out before anything else, because the placeholder's
        // height and the slide distance are both taken from the final sizes.
        root->setFrame(context.containerView()->bounds());
        context.containerView()->addSubview(root);
        root->layoutIfNeeded();
        // The keep-listening row fills what the table's final height leaves.
        if (placeholderRow())
            tableView_->reloadData();
        // Set outside the animated block, so the card jumps to its start unseen and then slides.
        // With a root 800 points high it begins 800 points down and travels up to its place.
        contentView_->setTransform(AffineTransform::translation(0, root->bounds().height()));
        View::animate(
            0.5, 0, 0.8, 0.8, AnimationOptions::None,
            [self] {
                self->contentView_->setTransform(AffineTransform::identity());
                self->tintView_->setAlpha(1);
            },
            complete);
        return;
    }
    // Dismissing reverses the movement: the card slides down by the root's full height, enough to
    // take it off the bottom edge, while the dimming layer fades out.
    const double height = root->bounds().height();
    View::animate(
        0.3, 0.1, AnimationOptions::None,
        [self, height] {
            self->contentView_->setTransform(AffineTransform::translation(0, height));
            self->tintView_->setAlpha(0);
        },
        complete);
}

} // namespace quoravel::player
