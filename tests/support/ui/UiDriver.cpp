/*
 * Plays a finger on a view tree for UI tests, in the run loop's own time. Single touches go
 * through tapAt and longPress; drags, row moves and swipes are turned into timed steps and go
 * through pan. Layout is brought up to date before a position is worked out or a touch goes down,
 * as either would otherwise use old frames. A pan told not to lift leaves its touch id and last
 * location in the driver, where moveHeld, lift and cancelTouch pick them up. Failures are recorded
 * without ending the test, so callers must check what comes back.
 */
#include "support/ui/UiDriver.h"

#include "platform/ui/controls/Button.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewCell.h"
#include "platform/ui/scroll/TableViewCellReorderControl.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quoravel::test::ui {

using namespace platform::ui;

// The dispatcher is built from the member, since the parameter has been moved from by then; root_
// must stay declared before dispatcher_.
UiDriver::UiDriver(std::shared_ptr<View> root, platform::RunLoop& loop)
    : root_(std::move(root)), loop_(loop), dispatcher_(root_) {}

std::shared_ptr<View> UiDriver::find(const std::string& identifier) const {
    root_->layoutIfNeeded();
    auto view = root_->viewWithAccessibilityIdentifier(identifier);
    if (!view)
        ADD_FAILURE() << "no view with the accessibility identifier \"" << identifier << "\"";
    return view;
}

Point UiDriver::centreOf(const View& view) const {
    root_->layoutIfNeeded();
    return view.convertPointTo(view.bounds().center(), nullptr);
}

View* UiDriver::viewAt(Point point) const {
    root_->layoutIfNeeded();
    return root_->hitTest(point);
}

bool UiDriver::tap(const std::string& identifier) {
    auto view = find(identifier);
    return view && tap(*view);
}

// True says that something took the touch at the centre, not that this view did: another view
// lying over it may have.
bool UiDriver::tap(const View& view) {
    return tapAt(centreOf(view));
}

// With a count of 2 the finger goes down at 0 ms, up at 50, down at 150 and up at 200. A later tap
// that nothing takes ends the series with false, the earlier ones having been delivered.
bool UiDriver::tapAt(Point point, int count) {
    root_->layoutIfNeeded();
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            loop_.advance(std::chrono::milliseconds(100));
        auto id = dispatcher_.touchDown(point);
        if (!id) {
            ADD_FAILURE() << "nothing takes a touch at (" << point.x << ", " << point.y << ")";
            return false;
        }
        loop_.advance(std::chrono::milliseconds(50));
        dispatcher_.touchUp(id, point);
    }
    loop_.runOnce();
    return true;
}

bool UiDriver::longPress(Point point, platform::Duration hold) {
    root_->layoutIfNeeded();
    auto id = dispatcher_.touchDown(point);
    if (!id) {
        ADD_FAILURE() << "nothing takes a touch at (" << point.x << ", " << point.y << ")";
        return false;
    }
    loop_.advance(hold);
    dispatcher_.touchUp(id, point);
    loop_.runOnce();
    return true;
}

bool UiDriver::pan(Point start, const std::vector<Step>& steps, bool liftAtEnd) {
    root_->layoutIfNeeded();
    // The driver remembers a single held touch, so an earlier one is ended before its id could be
    // overwritten.
    if (heldTouch_)
        lift();
    auto id = dispatcher_.touchDown(start);
    if (!id) {
        ADD_FAILURE() << "nothing takes a touch at (" << start.x << ", " << start.y << ")";
        return false;
    }
    Point last = start;
    for (const auto& step : steps) {
        loop_.advance(step.after);
        dispatcher_.touchMove(id, step.location);
        last = step.location;
    }
    if (liftAtEnd) {
        dispatcher_.touchUp(id, last);
        loop_.runOnce();
    } else {
        heldTouch_ = id;
        heldLocation_ = last;
    }
    return true;
}

// The time is shared evenly among the moves: 160 points at 1000 a second in 10 moves gives 16
// points every 16 ms. A speed of zero or less makes the whole drag last 0.1 s.
bool UiDriver::drag(Point from, Point to, double speed, int moves) {
    moves = std::max(1, moves);
    double length = std::hypot(to.x - from.x, to.y - from.y);
    double seconds = speed > 0 ? length / speed : 0.1;
    auto interval = platform::seconds(seconds / moves);
    std::vector<Step> steps;
    for (int i = 1; i <= moves; ++i) {
        double k = static_cast<double>(i) / moves;
        steps.push_back({{from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k}, interval});
    }
    return pan(from, steps);
}

// No time passes here; a caller who wants the move to have a speed advances the clock first.
void UiDriver::moveHeld(Point location) {
    if (!heldTouch_) {
        ADD_FAILURE() << "no finger is down";
        return;
    }
    heldLocation_ = location;
    dispatcher_.touchMove(heldTouch_, location);
}

void UiDriver::lift() {
    if (!heldTouch_)
        return;
    dispatcher_.touchUp(heldTouch_, heldLocation_);
    heldTouch_ = 0;
    loop_.runOnce();
}

// Unlike lift, this does not run the loop afterwards.
void UiDriver::cancelTouch() {
    if (!heldTouch_)
        return;
    dispatcher_.touchCancel(heldTouch_);
    heldTouch_ = 0;
}

// Goes straight to the control's targets, without hit testing or a touch, so a covered control
// still gets the events.
bool UiDriver::sendControlEvent(const std::string& identifier, ControlEvent events) {
    auto control = find<Control>(identifier);
    if (!control) {
        ADD_FAILURE() << "\"" << identifier << "\" is not a control";
        return false;
    }
    control->sendActionsForControlEvents(events);
    return true;
}

bool UiDriver::selectRow(TableView& table, const IndexPath& path) {
    root_->layoutIfNeeded();
    // The section is checked first, so that the table is never asked for the rows of a section it
    // doesn't have.
    if (path.section < 0 || path.section >= table.numberOfSections() || path.row < 0 ||
        path.row >= table.numberOfRows(path.section)) {
        ADD_FAILURE() << "row (" << path.section << ", " << path.row << ") is not in the table";
        return false;
    }
    // Not animated, so that the cell can be asked for and tapped straight away.
    table.scrollToRow(path, TableViewScrollPosition::None, platform::ui::Animated::No);
    auto cell = table.cellForRow(path);
    if (!cell) {
        ADD_FAILURE() << "row (" << path.section << ", " << path.row << ") has no cell on screen";
        return false;
    }
    return tap(*cell);
}

// Does not scroll: the source row must already have a cell with its reorder control.
bool UiDriver::dragRow(TableView& table, const IndexPath& from, const IndexPath& to) {
    root_->layoutIfNeeded();
    auto cell = table.cellForRow(from);
    if (!cell || !cell->reorderControl()) {
        ADD_FAILURE() << "row (" << from.section << ", " << from.row << ") shows no reorder control";
        return false;
    }
    Point start = centreOf(*cell->reorderControl());
    double dy = table.rectForRow(to).midY() - table.rectForRow(from).midY();
    std::vector<Step> steps;
    // The drag starts once the finger has gone a pan's threshold.
    double direction = dy < 0 ? -1 : 1;
    double first = 12 * direction;
    steps.push_back({{start.x, start.y + first}, frame});
    // Moves are at most 10 points each and measured from the start, not from the threshold step,
    // so the last lands exactly dy away: 88 points take 9 moves of about 9.8.
    int moves = std::max(1, static_cast<int>(std::ceil(std::abs(dy) / 10)));
    for (int i = 1; i <= moves; ++i)
        steps.push_back({{start.x, start.y + dy * i / moves}, frame});
    return pan(start, steps);
}

bool UiDriver::swipeRowLeft(TableView& table, const IndexPath& path) {
    root_->layoutIfNeeded();
    table.scrollToRow(path, TableViewScrollPosition::None, platform::ui::Animated::No);
    auto cell = table.cellForRow(path);
    if (!cell) {
        ADD_FAILURE() << "row (" << path.section << ", " << path.row << ") has no cell on screen";
        return false;
    }
    Rect row = table.rectForRow(path);
    Point start = table.convertPointTo({row.width() * 0.8, row.midY()}, nullptr);
    Point end{start.x - 160, start.y};
    drag(start, end, 1000);
    // The table's own state decides the result, not whether the drag was delivered.
    return table.rowShowingDeleteConfirmation() == path;
}

bool UiDriver::swipeRowAway(TableView& table, const IndexPath& path) {
    if (!swipeRowLeft(table, path)) {
        ADD_FAILURE() << "no delete button after swiping row (" << path.section << ", " << path.row << ")";
        return false;
    }
    auto cell = table.cellForRow(path);
    return cell && tap(*cell->deleteConfirmationButton());
}

} // namespace quoravel::test::ui
