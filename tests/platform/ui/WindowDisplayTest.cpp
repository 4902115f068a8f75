#include "platform/ui/GradientLayer.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/animation/Animation.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace quoravel::platform;
using namespace quoravel::platform::ui;
using quoravel::test::RunLoopFixture;

namespace {

// A window tells whoever shows it when something it shows changed, and only
// then: a still window costs no redraws.
class WindowDisplayTest : public RunLoopFixture {
protected:
    WindowDisplayTest() {
        window->setDisplayObserver([this](const Layer&) { ++changes; });
        window->addSubview(box);
        box->addSubview(label);
        window->addSubview(hiddenBox);
        hiddenBox->setHidden(true);
        hiddenBox->addSubview(inHidden);
        window->layoutIfNeeded();
        changes = 0;
    }

    std::shared_ptr<Window> window = Window::create({0, 0, 320, 480});
    std::shared_ptr<View> box = View::create({10, 10, 100, 100});
    std::shared_ptr<Label> label = std::make_shared<Label>(Rect{0, 0, 100, 20});
    std::shared_ptr<View> hiddenBox = View::create({0, 200, 100, 100});
    std::shared_ptr<View> inHidden = View::create({0, 0, 50, 50});
    std::shared_ptr<View> offWindow = View::create({0, 0, 50, 50});
    int changes = 0;
};

} // namespace

TEST_F(WindowDisplayTest, visibleChanges_tellTheWindow_unseenOrUnchangedOnesDoNot) {
    struct Case {
        std::string name;
        std::function<void()> change;
        bool seen;
    };
    const std::vector<Case> cases{
        {"same frame again", [&] { box->setFrame(box->frame()); }, false},
        {"same colour again", [&] { box->setBackgroundColor(box->backgroundColor()); }, false},
        {"same alpha again", [&] { box->setAlpha(box->alpha()); }, false},
        {"a change inside a hidden view", [&] { inHidden->setBackgroundColor(Color::black()); }, false},
        {"a move inside a hidden view", [&] { inHidden->setFrame({5, 5, 50, 50}); }, false},
        {"a view outside any window", [&] { offWindow->setBackgroundColor(Color::black()); }, false},
        {"a time that moves nothing", [&] { advanceSeconds(5); }, false},
        {"a background colour", [&] { box->setBackgroundColor(Color(1, 0, 0)); }, true},
        {"a move", [&] { box->setFrame({20, 10, 100, 100}); }, true},
        {"a label's text", [&] { label->setText("Now playing"); }, true},
        {"hiding a shown view", [&] { box->setHidden(true); }, true},
        {"showing it again", [&] { box->setHidden(false); }, true},
        {"fading to nothing", [&] { box->setAlpha(0); }, true},
        {"and back", [&] { box->setAlpha(1); }, true},
        {"showing the hidden view", [&] { hiddenBox->setHidden(false); }, true},
        {"a view added", [&] { box->addSubview(View::create({0, 0, 5, 5})); }, true},
        {"a view taken out", [&] { box->subviews().back()->removeFromSuperview(); }, true},
        {"a laid-out view's layout asked for", [&] { box->setNeedsLayout(); }, true},
        {"a gradient's colours", [&] {
             auto gradient = std::make_shared<GradientLayer>();
             box->layer().addSublayer(gradient);
             changes = 0;
             gradient->setColors({Color::black(), Color::white()});
         }, true},
        {"an animation added", [&] {
             auto a = BasicAnimation::create("opacity");
             a->fromValue = 0.0;
             a->duration = 0.5;
             box->layer().addAnimation(a, "fade");
         }, true},
        {"the animation ending", [&] { advanceSeconds(1); }, true},
    };
    for (const auto& c : cases) {
        changes = 0;
        c.change();
        EXPECT_EQ(changes > 0, c.seen) << c.name << ": " << changes << " changes";
    }
}

TEST_F(WindowDisplayTest, viewsEnteringTheWindow_areToldOnceEachWithTheirSubviews) {
    std::vector<View*> entered;
    window->setViewEnteredObserver([&](View& view) { entered.push_back(&view); });
    auto container = View::create({0, 0, 10, 10});
    auto inner = View::create({0, 0, 5, 5});
    container->addSubview(inner);
    EXPECT_TRUE(entered.empty()) << "not in the window yet";
    box->addSubview(container);
    EXPECT_EQ(entered, (std::vector<View*>{container.get(), inner.get()}));
    entered.clear();
    container->addSubview(View::create());
    box->addSubview(container); // a reorder among siblings: nothing enters
    EXPECT_EQ(entered.size(), 1u);
    container->removeFromSuperview();
    EXPECT_EQ(entered.size(), 1u) << "leaving is not entering";
}
