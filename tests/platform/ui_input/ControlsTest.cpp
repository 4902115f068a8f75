/*
 * Puts buttons, sliders, a refresh control and bar button items through their use and checks which
 * events they send and what state they end in. Where touches are involved, a test adds the control
 * to a 320 by 568 window, records events in a local variable through addTarget, and lets the
 * driver send touches to that window. The driver and the tests share the fixture's run loop, so
 * advance() gives animations their time. Several tests run in phases on one control: the recorded
 * events are cleared in between, but the control keeps the state the last phase left.
 */
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/BarButtonItem.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/RefreshControl.h"
#include "platform/ui/controls/Slider.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/scroll/ScrollView.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

namespace quoravel::platform::ui {
namespace {

using test::ui::UiDriver;

class ControlsTest : public test::RunLoopFixture {
protected:
    // The base fixture is built first, so loop() can be used here, and the window must exist
    // before the driver that is given it. Members are destroyed in reverse order, so the driver
    // goes before this reference to the window.
    ControlsTest() {
        window = Window::create({0, 0, 320, 568});
        driver = std::make_unique<UiDriver>(window, loop());
    }
    std::shared_ptr<Window> window;
    std::unique_ptr<UiDriver> driver;
};

TEST_F(ControlsTest, button_touchSequence_sendsItsEventsAndHighlightsWhileInside) {
    auto button = Button::create(ButtonType::Custom, {100, 100, 60, 44});
    button->setAccessibilityIdentifier("queue_button");
    window->addSubview(button);
    // One list for all four events checks their order as well as their number, and an extra event
    // fails the comparison too.
    std::vector<std::string> events;
    button->addTarget([&](Control&) { events.push_back("down"); }, ControlEvent::TouchDown);
    button->addTarget([&](Control&) { events.push_back("up inside"); }, ControlEvent::TouchUpInside);
    button->addTarget([&](Control&) { events.push_back("up outside"); }, ControlEvent::TouchUpOutside);
    button->addTarget([&](Control&) { events.push_back("cancel"); }, ControlEvent::TouchCancel);

    ASSERT_TRUE(driver->tap("queue_button"));
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up inside"}));
    EXPECT_FALSE(button->isHighlighted());

    // Held down: highlighted; dragged far away: not; lifted there: up outside.
    events.clear();
    // The final false leaves the finger down. The button spans 100 to 160 across and 100 to 144
    // down, so the touch starts at its centre and the one-point move stays inside.
    ASSERT_TRUE(driver->pan({130, 122}, {{{131, 123}, UiDriver::frame}}, false));
    EXPECT_TRUE(button->isHighlighted());
    // The lower edge is at 144, so this is 256 points below it. The touch still belongs to the
    // button, which is why the lift is reported there as an up outside.
    driver->moveHeld({130, 400});
    EXPECT_FALSE(button->isHighlighted());
    driver->lift();
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up outside"}));

    events.clear();
    // A cancelled touch must end with the cancel event alone: both up events have targets here, so
    // either one would show in the list.
    ASSERT_TRUE(driver->pan({130, 122}, {}, false));
    driver->cancelTouch();
    EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));

    events.clear();
    // Sends the event without a touch, so no "down" comes before it.
    ASSERT_TRUE(driver->sendControlEvent("queue_button", ControlEvent::TouchUpInside));
    EXPECT_EQ(events, std::vector<std::string>{"up inside"});
}

TEST_F(ControlsTest, button_valuesPerState_fallBackToNormal) {
    auto button = Button::create(ButtonType::Custom, {0, 0, 100, 44});
    window->addSubview(button);
    button->setTitle("Follow", ControlState::Normal);
    button->setTitle("Following", ControlState::Selected);
    button->setTitleColor(Color::white(), ControlState::Normal);
    // No title is set for Highlighted and no colour for Selected. Each value is therefore looked
    // up on its own when both states are on, and one missing value does not drag the other back to
    // Normal.
    button->setTitleColor(Color::gray(0.5), ControlState::Highlighted);
    EXPECT_EQ(button->currentTitle(), "Follow");
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "Following");
    EXPECT_EQ(button->titleLabel()->text(), "Following");
    button->setHighlighted(true);
    // Selected and highlighted: the selected title, the highlighted colour.
    EXPECT_EQ(button->currentTitle(), "Following");
    EXPECT_EQ(button->titleLabel()->textColor(), Color::gray(0.5));
    // Both flags are cleared first because state() is compared with Disabled alone. No title was
    // set for that state, so the Normal one returns.
    button->setSelected(false);
    button->setHighlighted(false);
    button->setEnabled(false);
    EXPECT_EQ(button->state(), ControlState::Disabled);
    EXPECT_EQ(button->currentTitle(), "Follow");

    button->setContentEdgeInsets({0, 10, 0, 10});
    window->layoutIfNeeded();
    // Measured once with insets and once without: 10 on the left and 10 on the right must account
    // for exactly 20 points of width, whatever the title measures.
    Size withInsets = button->intrinsicContentSize();
    button->setContentEdgeInsets({});
    EXPECT_DOUBLE_EQ(withInsets.width - button->intrinsicContentSize().width, 20);
    EXPECT_TRUE(button->titleLabel()->isDescendantOf(button.get()));
    EXPECT_TRUE(button->imageView()->isDescendantOf(button.get()));
}

TEST_F(ControlsTest, slider_dragOfTheThumb_sendsValueChangesWhileTracking) {
    auto slider = Slider::create({10, 100, 300, 30});
    slider->setAccessibilityIdentifier("full_player_scrubber");
    slider->setMaximumValue(600);
    window->addSubview(slider);
    std::vector<double> values;
    int began = 0, ended = 0;
    slider->addTarget([&](Control&) { ++began; }, ControlEvent::TouchDown);
    slider->addTarget([&](Control& c) { values.push_back(static_cast<Slider&>(c).value()); },
                      ControlEvent::ValueChanged);
    slider->addTarget([&](Control&) { ++ended; }, ControlEvent::TouchUpInside | ControlEvent::TouchUpOutside);
    window->layoutIfNeeded();

    // The thumb starts at the left end; drag it to the middle of the track.
    Point thumb = slider->convertPointTo(slider->thumbRect().center(), nullptr);
    // The centre of the thumb can move only the width less one thumb. Half of that travel is half
    // of the range, 300 of 600; a plain 150 points would go past the middle value.
    double travel = 300 - Slider::defaultThumbSize;
    ASSERT_TRUE(driver->drag(thumb, {thumb.x + travel / 2, thumb.y}, 500, 5));
    EXPECT_EQ(began, 1);
    EXPECT_EQ(ended, 1);
    // Five moves give five values, so the lift adds no change of its own while the slider is
    // continuous.
    ASSERT_EQ(values.size(), 5u);
    EXPECT_NEAR(values.back(), 300, 1e-9);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));

    // Not continuous: one change, at the lift.
    values.clear();
    slider->setContinuous(false);
    // The first drag moved the thumb, so its centre is measured again. A quarter of the travel
    // adds 150 to the 300 already set, giving 450.
    thumb = slider->convertPointTo(slider->thumbRect().center(), nullptr);
    ASSERT_TRUE(driver->drag(thumb, {thumb.x + travel / 4, thumb.y}, 500, 5));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values.back(), 450, 1e-9);

    // Programmatic values are clamped and send nothing.
    slider->setValue(1e9);
    EXPECT_EQ(slider->value(), 600);
    EXPECT_EQ(values.size(), 1u);
}

TEST_F(ControlsTest, slider_keepsADragFromItsAncestorsPan) {
    auto row = View::create({0, 0, 320, 100});
    window->addSubview(row);
    int rowPans = 0;
    row->addGestureRecognizer(std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& r) {
        // Adds one when the pan begins and zero for its other states, so the counter holds pans
        // begun and not action calls.
        rowPans += r.state() == GestureRecognizerState::Began;
    }));
    auto slider = Slider::create({10, 30, 300, 30});
    row->addSubview(slider);
    window->layoutIfNeeded();
    Point thumb = slider->convertPointTo(slider->thumbRect().center(), nullptr);
    ASSERT_TRUE(driver->drag(thumb, {thumb.x + 100, thumb.y}, 500));
    EXPECT_EQ(rowPans, 0);
    EXPECT_GT(slider->value(), 0);
}

TEST_F(ControlsTest, refreshControl_pullPastTheTrigger_sendsValueChangedOnce) {
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 320, 568});
    scroll->setContentSize({320, 2000});
    window->addSubview(scroll);
    auto refresh = RefreshControl::create();
    scroll->addSubview(refresh);
    int refreshes = 0;
    refresh->addTarget([&](Control&) { ++refreshes; }, ControlEvent::ValueChanged);

    // Pulled down 200 points with a rubber band of one half: 100 points.
    ASSERT_TRUE(driver->drag({160, 100}, {160, 300}, 500));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(refresh->isRefreshing());
    // Gives the scroll view time to spring back from the pull; it must come to rest at the refresh
    // height and not at zero.
    advance(std::chrono::seconds(2));
    // Held open by the control while refreshing.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -RefreshControl::height);
    // Ending the refresh lets the scroll view close again, and the second that follows gives it
    // time to do so before the next pull is measured.
    refresh->endRefreshing();
    EXPECT_FALSE(refresh->isRefreshing());
    advance(std::chrono::seconds(1));

    // A short pull does nothing; a disabled control never triggers.
    ASSERT_TRUE(driver->drag({160, 100}, {160, 150}, 500));
    advance(std::chrono::seconds(2));
    refresh->setEnabled(false);
    // The same 200-point pull that triggered at the start, so the disabled state is what keeps the
    // count at one.
    ASSERT_TRUE(driver->drag({160, 100}, {160, 300}, 500));
    advance(std::chrono::seconds(2));
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(refresh->isRefreshing());
}

TEST_F(ControlsTest, barButtonItem_performsItsActionOnlyWhenItCan) {
    int pressed = 0;
    auto back = BarButtonItem::withTitle("Back", BarButtonItemStyle::Plain, [&](BarButtonItem&) { ++pressed; });
    back->perform();
    back->setEnabled(false);
    back->perform();
    auto fixed = BarButtonItem::withSystemItem(BarButtonSystemItem::FixedSpace, [&](BarButtonItem&) { ++pressed; });
    fixed->setWidth(20);
    fixed->perform();
    auto flexible = BarButtonItem::withSystemItem(BarButtonSystemItem::FlexibleSpace);
    // Only the first perform() counts: the second finds the item disabled, and the third is on a
    // fixed space, which ignores the action it was given.
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(fixed->isSpace());
    EXPECT_EQ(fixed->width(), 20);
    EXPECT_EQ(flexible->systemItem(), BarButtonSystemItem::FlexibleSpace);
    EXPECT_EQ(back->title(), "Back");
}

} // namespace
} // namespace quoravel::platform::ui
