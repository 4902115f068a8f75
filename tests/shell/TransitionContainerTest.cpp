#include "ShellFixture.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/BarButtonItem.h"
#include "shell/TransitionContainer.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using platform::ui::BarButtonItem;
using platform::ui::ViewController;
using shell::TransitionContainer;

class TransitionContainerTest : public ShellFixture {
protected:
    std::shared_ptr<TransitionContainer> onScreen(std::shared_ptr<ViewController> first) {
        auto container = TransitionContainer::create(std::move(first));
        window = platform::ui::Window::create({0, 0, 375, 667});
        window->setRootViewController(container);
        window->makeKeyAndVisible();
        drain();
        return container;
    }
    std::shared_ptr<platform::ui::Window> window;
};

TEST_F(TransitionContainerTest, shownChild_fillsContainerAndMirrorsItsNavigationItem) {
    auto child = std::make_shared<ViewController>();
    child->setTitle("Shows");
    auto container = onScreen(child);
    EXPECT_EQ(child->parentViewController(), container.get());
    EXPECT_EQ(child->view()->superview(), container->view().get());
    EXPECT_EQ(child->view()->frame(), container->view()->bounds());
    EXPECT_EQ(container->navigationItem().title(), "Shows");

    auto right = BarButtonItem::withTitle("Done", platform::ui::BarButtonItemStyle::Done, nullptr);
    child->navigationItem().setRightBarButtonItem(right);
    EXPECT_EQ(container->navigationItem().rightBarButtonItem(), right);
    child->navigationItem().setRightBarButtonItem(nullptr);
    EXPECT_EQ(container->navigationItem().rightBarButtonItem(), nullptr);

    child->setTitle("");
    EXPECT_EQ(container->currentTitle(), std::nullopt);
    EXPECT_EQ(shell::transitionContainerOf(*child), container.get());
    EXPECT_EQ(shell::transitionContainerOf(*container), nullptr);
}

TEST_F(TransitionContainerTest, swap_completesAfterAnimationAndForgetsOldChild) {
    auto first = std::make_shared<ViewController>();
    auto container = onScreen(first);
    auto second = std::make_shared<ViewController>();
    container->transitionTo(second);
    EXPECT_EQ(container->currentViewController(), first) << "the current child changes only when the swap completes";
    advanceSeconds(0.35);
    EXPECT_EQ(container->currentViewController(), second);
    EXPECT_EQ(first->parentViewController(), nullptr);
    EXPECT_EQ(first->viewIfLoaded()->superview(), nullptr);
    EXPECT_EQ(second->appearanceState(), ViewController::AppearanceState::Appeared);
    EXPECT_EQ(second->view()->frame(), container->view()->bounds());

    second->setTitle("Second");
    first->navigationItem().setLeftBarButtonItem(BarButtonItem::withTitle("Done", platform::ui::BarButtonItemStyle::Done, nullptr));
    EXPECT_EQ(container->navigationItem().title(), "Second");
    EXPECT_EQ(container->navigationItem().leftBarButtonItem(), nullptr);
}

TEST_F(TransitionContainerTest, swapDuringSwap_endsWithLastRequestAndEachChildReleasedOnce) {
    auto first = std::make_shared<ViewController>();
    auto container = onScreen(first);
    auto second = std::make_shared<ViewController>();
    auto third = std::make_shared<ViewController>();
    auto fourth = std::make_shared<ViewController>();
    container->transitionTo(second);
    advanceSeconds(0.1);
    container->transitionTo(third);
    container->transitionTo(fourth);
    advanceSeconds(1.0);
    EXPECT_EQ(container->currentViewController(), fourth);
    EXPECT_EQ(container->childViewControllers().size(), 1u);
    for (auto* gone : {first.get(), second.get(), third.get()})
        EXPECT_EQ(gone->parentViewController(), nullptr);
    EXPECT_EQ(fourth->viewIfLoaded()->superview(), container->view().get());
}

// A container whose window goes while it swaps (the program closing) takes
// both children with it, though the swap never ends: its clock stopped too.
TEST_F(TransitionContainerTest, windowGoneMidSwap_takesBothChildrenWithIt) {
    std::weak_ptr<ViewController> swapping, leaving, coming;
    {
        auto first = std::make_shared<ViewController>();
        auto container = onScreen(first);
        auto second = std::make_shared<ViewController>();
        container->transitionTo(second);
        advanceSeconds(0.1);
        ASSERT_TRUE(container->isSwapping());
        swapping = container;
        leaving = first;
        coming = second;
    }
    window.reset();
    platform::ui::Application::resetShared();
    EXPECT_TRUE(swapping.expired());
    EXPECT_TRUE(leaving.expired());
    EXPECT_TRUE(coming.expired());
}

} // namespace
} // namespace quoravel::test
