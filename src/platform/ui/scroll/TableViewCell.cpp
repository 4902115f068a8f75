/*
 * Builds, lays out and animates a table row. The setters store state such as selection, editing or
 * swipe offset and then ask for layout, which turns that state into frames. The first layout pass
 * also attaches the subviews, so a content view without the cell as superview marks a cell that
 * was never placed. Animated changes read the presented frame or opacity first, apply the new
 * state, then move or fade from the old look. Their completions hold weak references and recheck
 * the cell where its state may have changed meanwhile.
 */
#include "platform/ui/scroll/TableViewCell.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"
#include "platform/ui/scroll/ViewMotion.h"

#include <algorithm>
#include <cmath>

namespace quoravel::platform::ui {

// A missing identifier is stored as an empty string, so callers can't tell the two apart.
TableViewCell::TableViewCell(TableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : View(Rect{0, 0, 320, defaultHeight}), style_(style), reuseIdentifier_(reuseIdentifier.value_or("")) {
    setBackgroundColor(Color::white());
    contentView_ = View::create();
    // Without a colour of its own, the content view lets the backgrounds beneath it show through.
    contentView_->setBackgroundColor(std::nullopt);
    contentView_->setOpaque(false);
    textLabel_ = Label::create();
    textLabel_->setFont(Font::systemFont(17));
    // In the default style the detail label stays null, so every use of it must check first.
    if (style != TableViewCellStyle::Default) {
        detailTextLabel_ = Label::create();
        detailTextLabel_->setFont(Font::systemFont(style == TableViewCellStyle::Subtitle ? 12 : 17));
        detailTextLabel_->setTextColor(Color::gray(0.5));
    }
    imageView_ = ImageView::create();
    separator_ = View::create();
    separator_->setUserInteractionEnabled(false);
    separator_->setBackgroundColor(Color{0.78, 0.78, 0.8, 1});
    auto selected = View::create();
    selected->setBackgroundColor(Color::gray(0.85));
    selectedBackgroundView_ = selected;
    deleteButton_ = Button::create(ButtonType::Custom);
    deleteButton_->setBackgroundColor(Color{1, 0.23, 0.19, 1});
    deleteButton_->setTitle("Delete", ControlState::Normal);
    deleteButton_->setTitleColor(Color::white(), ControlState::Normal);
    deleteButton_->setHidden(true);
    // Subviews are put in place by the first layout pass (see layoutSubviews).
}

TableViewCell::~TableViewCell() = default;

void TableViewCell::setBackgroundView(std::shared_ptr<View> view) {
    // Layout only inserts the current view, so the old one has to be detached here or it would
    // stay on screen. Null is accepted and leaves the cell without a background.
    if (backgroundView_)
        backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    setNeedsLayout();
    updateBackgrounds();
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
    if (selectedBackgroundView_)
        selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    setNeedsLayout();
    updateBackgrounds();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle style) {
    selectionStyle_ = style;
    updateBackgrounds();
}

void TableViewCell::setSelected(bool selected, Animated animated) {
    selected_ = selected;
    updateBackgrounds(animated);
}

void TableViewCell::setHighlighted(bool highlighted, Animated animated) {
    highlighted_ = highlighted;
    updateBackgrounds(animated);
}

void TableViewCell::updateBackgrounds(Animated animated) {
    bool showSelected = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    auto& selection = selectedBackgroundView_;
    // A view that is still fading out is not hidden, yet counts as not shown. Selecting the row
    // again halfway through therefore starts a fade in, for example from opacity 0.4, instead of
    // being taken for no change.
    bool wasShown = selection && !selection->isHidden() && !selectionFadingOut_;
    // A fade that takes over starts from what is shown.
    std::optional<double> shown;
    // This has to be read before the running fade is stopped below.
    if (selection && !selection->isHidden() && selection->layer().hasAnimations())
        shown = selection->layer().presentation().opacity;
    // Both backgrounds are placed by layoutSubviews; only their visibility
    // follows the state.
    if (selection) {
        selectionFadingOut_ = false;
        ViewMotion::stop(*selection);
        selection->setHidden(!showSelected);
    }
    // Without a selected background view the plain one stays visible even while the cell is
    // selected.
    if (backgroundView_)
        backgroundView_->setHidden(showSelected && selection);
    setNeedsLayout();
    // Highlighting a row and then selecting it leaves showSelected true both times, so the second
    // call starts no new fade. A repeated deselect during a fade out also ends here, with the view
    // already hidden above.
    if (animated == Animated::No || !selection || wasShown == showSelected)
        return;
    if (showSelected) {
        ViewMotion::fadeIn(*selection, selectionFadeDuration, {}, shown);
        return;
    }
    // Fading out, the selected background stays on top of the plain one
    // until it is gone.
    selection->setHidden(false);
    // Records that the view is visible only for the sake of the fade. Any later update clears it,
    // which tells the completion below that it is out of date.
    selectionFadingOut_ = true;
    std::weak_ptr<View> weakSelf = weak_from_this();
    ViewMotion::fadeOut(
        *selection, selectionFadeDuration,
        [weakSelf](bool finished) {
        auto self = weakSelf.lock();
        if (!self || !finished)
            return;
        auto* cell = static_cast<TableViewCell*>(self.get());
        // The cell was selected or updated again during the fade, so hiding the view now would
        // undo the newer state.
        if (!cell->selectionFadingOut_)
            return;
        cell->selectionFadingOut_ = false;
        if (cell->selectedBackgroundView_) {
            ViewMotion::stop(*cell->selectedBackgroundView_);
            cell->selectedBackgroundView_->setHidden(true);
        }
        },
        shown);
}

void TableViewCell::setEditing(bool editing, Animated animated) {
    editing_ = editing;
    // Taken before layout runs, because the slide at the end starts from this frame.
    Rect contentBefore = ViewMotion::presentedFrame(*contentView_);
    // A cell that was never laid out has no earlier position to slide from, so it takes its final
    // state without animation.
    bool contentPlaced = contentView_->superview() == this;
    std::shared_ptr<TableViewCellReorderControl> appearing;
    std::shared_ptr<TableViewCellReorderControl> leaving;
    if (editing && showsReorderControl_ && !reorderControl_)
        reorderControl_ = std::make_shared<TableViewCellReorderControl>();
    if (!editing && reorderControl_) {
        // The member is emptied before layout, so the content widens to the full row while the old
        // control is still fading.
        leaving = std::move(reorderControl_);
        reorderControl_.reset();
    }
    // Only a control attached by this call fades in; a repeated setEditing(true) leaves the
    // present one alone.
    if (editing && reorderControl_ && reorderControl_->superview() != this) {
        addSubview(reorderControl_);
        appearing = reorderControl_;
    }
    setNeedsLayout();
    // Layout must run now, not later, so that the final frames are in place when the motions
    // start.
    layoutIfNeeded();
    bool animate = animated == Animated::Yes && contentPlaced;
    if (leaving) {
        if (animate) {
            // The control fades out where it was, taking no touches meanwhile.
            leaving->setUserInteractionEnabled(false);
            std::weak_ptr<View> weakControl = leaving;
            // The completion ignores its flag and removes the control either way, so an
            // interrupted fade can't leave it behind.
            bool added = ViewMotion::fadeOut(*leaving, editingAnimationDuration, [weakControl](bool) {
                if (auto control = weakControl.lock()) {
                    ViewMotion::stop(*control);
                    control->removeFromSuperview();
                }
            });
            // No fade was started, so the control is removed directly.
            if (!added)
                leaving->removeFromSuperview();
        } else {
            leaving->removeFromSuperview();
        }
    }
    if (!animate)
        return;
    ViewMotion::moveFrom(*contentView_, contentBefore, editingAnimationDuration);
    if (appearing)
        ViewMotion::fadeIn(*appearing, editingAnimationDuration);
}

void TableViewCell::setShowsReorderControl(bool shows) {
    if (showsReorderControl_ == shows)
        return;
    showsReorderControl_ = shows;
    // The control goes at once, without a fade. It must be gone before setEditing lays out again,
    // since contentFrame gives up width for as long as it exists.
    if (!shows && reorderControl_) {
        reorderControl_->removeFromSuperview();
        reorderControl_.reset();
    }
    if (editing_)
        setEditing(true, Animated::No);
}

void TableViewCell::setShowingDeleteConfirmation(bool showing, std::function<void()> onDelete, Animated animated) {
    bool animate = animated == Animated::Yes && contentView_->superview() == this;
    Rect contentBefore = ViewMotion::presentedFrame(*contentView_);
    Rect buttonBefore = ViewMotion::presentedFrame(*deleteButton_);
    bool buttonWasShown = !deleteButton_->isHidden();
    showingDeleteConfirmation_ = showing;
    // Drops the callback of an earlier call, so one tap never runs two deletions and a reused cell
    // doesn't act for its former row.
    deleteButton_->removeAllTargets();
    if (showing && onDelete)
        deleteButton_->addTarget([onDelete = std::move(onDelete)](Control&) { onDelete(); },
                                 ControlEvent::TouchUpInside);
    ViewMotion::stop(*deleteButton_);
    deleteButton_->setHidden(!showing);
    // In a 320 wide cell, showing gives an offset of -82: the content starts at x -82 and the
    // button covers 238 to 320.
    swipeOffset_ = showing ? -deleteButtonWidth : 0;
    setNeedsLayout();
    layoutIfNeeded();
    if (!animate)
        return;
    ViewMotion::moveFrom(*contentView_, contentBefore, editingAnimationDuration);
    // The button was hidden and stays hidden, so only the content needs to move.
    if (!showing && !buttonWasShown)
        return;
    // The button slides with the content; going away it stays shown (and
    // untouchable, having no target) until it is out of sight.
    deleteButton_->setHidden(false);
    std::weak_ptr<View> weakSelf = weak_from_this();
    bool added = ViewMotion::moveFrom(*deleteButton_, buttonBefore, editingAnimationDuration, [weakSelf](bool finished) {
        auto self = weakSelf.lock();
        if (!self || !finished)
            return;
        auto* cell = static_cast<TableViewCell*>(self.get());
        // A new swipe or a reopened confirmation may have started during the slide; the button is
        // hidden only if the row is still closed.
        if (!cell->showingDeleteConfirmation_ && cell->swipeOffset_ == 0)
            cell->deleteButton_->setHidden(true);
    });
    if (!added)
        deleteButton_->setHidden(!showing);
}

void TableViewCell::setSwipeOffset(double offset) {
    // Only leftward movement counts: an offset of 30 becomes 0, while -40 stays -40.
    swipeOffset_ = std::min(0.0, offset);
    deleteButton_->setHidden(swipeOffset_ == 0 && !showingDeleteConfirmation_);
    setNeedsLayout();
    layoutIfNeeded();
}

void TableViewCell::setSeparator(bool visible, double leftInset, Color color) {
    separator_->setHidden(!visible);
    separator_->setBackgroundColor(color);
    Rect b = bounds();
    double thickness = 0.5;
    // Layout later keeps this inset and thickness and recomputes the rest. With an inset of 15 in
    // a 320 by 44 cell, the line is 305 wide at y 43.5.
    separator_->setFrame({leftInset, b.height() - thickness, std::max(0.0, b.width() - leftInset), thickness});
}

void TableViewCell::prepareForReuse() {
    // The flags are written directly, so subclass overrides of setSelected and setHighlighted
    // don't run; a single update below then shows the result.
    selected_ = false;
    highlighted_ = false;
    // The qualified call bypasses the virtual setAlpha, so a cell that reacts to being dragged
    // isn't triggered by reuse.
    View::setAlpha(1);
    if (showingDeleteConfirmation_ || swipeOffset_ != 0)
        setShowingDeleteConfirmation(false, nullptr);
    updateBackgrounds();
}

Rect TableViewCell::contentFrame() const {
    Rect b = bounds();
    double width = b.width();
    if (editing_ && reorderControl_)
        width -= TableViewCellReorderControl::width;
    // A swipe shifts the content without narrowing it; only the reorder control takes width away.
    return {swipeOffset_, 0, std::max(0.0, width), b.height()};
}

double TableViewCell::heightThatFits(double width) const {
    // At width 320 without an image the text gets 290. A text height of 20 gives 42, raised to the
    // minimum of 44; a height of 40 gives 62.
    double textWidth = std::max(0.0, width - 2 * horizontalMargin);
    if (imageView_->image())
        textWidth -= imageView_->intrinsicContentSize().width + horizontalMargin;
    double h = textLabel_->text().empty() ? 0 : textLabel_->sizeThatFits({textWidth, 1e6}).height;
    if (detailTextLabel_ && !detailTextLabel_->text().empty())
        h += detailTextLabel_->sizeThatFits({textWidth, 1e6}).height;
    if (imageView_->image())
        h = std::max(h, imageView_->intrinsicContentSize().height);
    return std::max(defaultHeight, std::ceil(h + 22));
}

void TableViewCell::layoutSubviews() {
    if (contentView_->superview() != this) {
        insertSubview(contentView_, 0);
        contentView_->addSubview(imageView_);
        contentView_->addSubview(textLabel_);
        if (detailTextLabel_)
            contentView_->addSubview(detailTextLabel_);
        addSubview(separator_);
        addSubview(deleteButton_);
    }
    Rect b = bounds();
    if (backgroundView_ && backgroundView_->superview() != this)
        insertSubview(backgroundView_, 0);
    // Placed directly below the content, and so above the plain background, which is inserted at
    // index 0.
    if (selectedBackgroundView_ && selectedBackgroundView_->superview() != this)
        insertSubviewBelow(selectedBackgroundView_, contentView_.get());
    if (backgroundView_)
        backgroundView_->setFrame(b);
    if (selectedBackgroundView_)
        selectedBackgroundView_->setFrame(b);

    Rect content = contentFrame();
    contentView_->setFrame(content);
    double x = horizontalMargin;
    if (auto image = imageView_->image()) {
        Size s = imageView_->intrinsicContentSize();
        imageView_->setFrame({x, (content.height() - s.height) / 2, s.width, s.height});
        // An image 30 wide puts the text at x 60, after margin, image and margin.
        x += s.width + horizontalMargin;
    } else {
        imageView_->setFrame({x, 0, 0, 0});
    }
    double textWidth = std::max(0.0, content.width() - x - horizontalMargin);
    if (style_ == TableViewCellStyle::Subtitle && detailTextLabel_ && !detailTextLabel_->text().empty()) {
        double h1 = textLabel_->sizeThatFits({textWidth, 1e6}).height;
        double h2 = detailTextLabel_->sizeThatFits({textWidth, 1e6}).height;
        // Centres both labels as one block: heights 20 and 15 in a 44 high row give a top of 4.5,
        // with the detail at 24.5.
        double top = (content.height() - h1 - h2) / 2;
        textLabel_->setFrame({x, top, textWidth, h1});
        detailTextLabel_->setFrame({x, top + h1, textWidth, h2});
    } else {
        textLabel_->setFrame({x, 0, textWidth, content.height()});
        if (detailTextLabel_) {
            Size d = detailTextLabel_->intrinsicContentSize();
            detailTextLabel_->setFrame({content.width() - horizontalMargin - d.width, 0, d.width, content.height()});
        }
    }
    if (reorderControl_) {
        // Positioned from the cell's bounds, not the content frame, so a swipe offset doesn't move
        // it.
        reorderControl_->setFrame({b.width() - TableViewCellReorderControl::width, 0,
                                   TableViewCellReorderControl::width, b.height()});
        bringSubviewToFront(reorderControl_.get());
    }
    // At offset 0 the button lies just past the right edge, ready to slide in with the content.
    deleteButton_->setFrame({b.width() + swipeOffset_, 0, deleteButtonWidth, b.height()});
    Rect sep = separator_->frame();
    separator_->setFrame({sep.x(), b.height() - sep.height(), std::max(0.0, b.width() - sep.x()), sep.height()});
}

} // namespace quoravel::platform::ui
