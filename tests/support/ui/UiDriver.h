#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Control.h"
#include "platform/ui/input/TouchDispatcher.h"
#include "platform/ui/scroll/IndexPath.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::ui {
class TableView;
}

namespace quoravel::test::ui {

// Drives a view tree the way a person's UI test does: find a view by its
// accessibility identifier, touch it at its centre through real hit testing
// and recognisers, drag through points at chosen times, and move the
// virtual clock. Every touch goes through the same TouchDispatcher the
// window host uses. A failed step (nothing under the finger, a view not
// found) is a failed expectation and returns false or none, never a crash.
// Main thread, with the test's virtual-clock run loop.
class UiDriver {
public:
    // One move of a drag: wait `after`, then move the finger to `location`
    // (root coordinates).
    struct Step {
        platform::ui::Point location;
        platform::Duration after;
    };
    // Time between two moves of the helpers' drags: one display frame.
    static constexpr platform::Duration frame = std::chrono::microseconds(16667);

    UiDriver(std::shared_ptr<platform::ui::View> root, platform::RunLoop& loop);

    platform::ui::TouchDispatcher& dispatcher() { return dispatcher_; }
    const std::shared_ptr<platform::ui::View>& root() const { return root_; }

    // --- Finding ------------------------------------------------------------------
    std::shared_ptr<platform::ui::View> find(const std::string& identifier) const;
    template <class T>
    std::shared_ptr<T> find(const std::string& identifier) const {
        return std::dynamic_pointer_cast<T>(find(identifier));
    }
    // The view's centre in root coordinates (lays the tree out first).
    platform::ui::Point centreOf(const platform::ui::View& view) const;
    // The view a finger at `point` would touch.
    platform::ui::View* viewAt(platform::ui::Point point) const;

    // --- Touching -------------------------------------------------------------------
    // Taps the centre of the view with that identifier; false when it is not
    // found or nothing takes the touch.
    bool tap(const std::string& identifier);
    bool tap(const platform::ui::View& view);
    // `count` taps in quick succession at one point.
    bool tapAt(platform::ui::Point point, int count = 1);
    // Holds a finger still for `hold`, then lifts it.
    bool longPress(platform::ui::Point point, platform::Duration hold);
    // Puts a finger down at `start`, makes the moves, and lifts it at the last
    // location when `lift` (else the touch stays down; see `lift`).
    bool pan(platform::ui::Point start, const std::vector<Step>& steps, bool lift = true);
    // A straight drag at a steady `speed` (points per second) in `moves`
    // equal moves one frame apart; the lift comes with the last move, so the
    // velocity at the lift is `speed` along the line.
    bool drag(platform::ui::Point from, platform::ui::Point to, double speed, int moves = 10);
    // Moves the finger a held pan left down.
    void moveHeld(platform::ui::Point location);
    // Lifts the finger a held pan left down.
    void lift();
    void cancelTouch();

    // --- Controls ------------------------------------------------------------------
    // Sends the control's targets `events`, as the control itself would.
    bool sendControlEvent(const std::string& identifier, platform::ui::ControlEvent events);

    // --- Tables ---------------------------------------------------------------------
    // Scrolls the row into view and taps its centre.
    bool selectRow(platform::ui::TableView& table, const platform::ui::IndexPath& path);
    // Drags the row by its reorder control until it lies over `to`, then drops it.
    bool dragRow(platform::ui::TableView& table, const platform::ui::IndexPath& from, const platform::ui::IndexPath& to);
    // Swipes the row to the left to show its delete button and taps it.
    bool swipeRowAway(platform::ui::TableView& table, const platform::ui::IndexPath& path);
    // Swipes the row to the left only; whether its delete button shows.
    bool swipeRowLeft(platform::ui::TableView& table, const platform::ui::IndexPath& path);

    // --- Clock ----------------------------------------------------------------------
    void advance(platform::Duration by) { loop_.advance(by); }
    void advanceSeconds(double s) { loop_.advance(platform::seconds(s)); }
    platform::TimePoint now() const { return loop_.now(); }

private:
    std::shared_ptr<platform::ui::View> root_;
    platform::RunLoop& loop_;
    platform::ui::TouchDispatcher dispatcher_;
    std::uint64_t heldTouch_ = 0;
    platform::ui::Point heldLocation_;
};

} // namespace quoravel::test::ui
