#include "ControllerTestSupport.h"

#include "platform/ui/Label.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/controllers/AlertView.h"
#include "platform/ui/controllers/PopoverPresentationController.h"
#include "platform/ui/controls/Button.h"

#include <gmock/gmock.h>

namespace quoravel::platform::ui {
namespace {

using test::ui::ControllerFixture;
using ::testing::ElementsAre;

class AlertTest : public ControllerFixture {};

TEST_F(AlertTest, oneButtonAlert_shownOverTheTopController_OKTapped) {
    auto root = make("Root");
    show(root);
    AlertView alert("Your Session has Expired", "Please log in.");
    int dismissedWith = -1;
    alert.setOnDismiss([&](int index) { dismissedWith = index; });
    ASSERT_TRUE(alert.show());
    settle(0.35);
    EXPECT_TRUE(log->empty()) << "the screen under an alert stays, without disappear calls";
    EXPECT_EQ(root->presentedViewController(), alert.controller().get());
    auto title = driver->find<Label>("alert_title");
    auto message = driver->find<Label>("alert_message");
    ASSERT_TRUE(title && message);
    EXPECT_EQ(title->text(), "Your Session has Expired");
    EXPECT_EQ(message->text(), "Please log in.");

    ASSERT_TRUE(driver->tap("OK"));
    EXPECT_EQ(dismissedWith, -1) << "the handler waits for the alert to go";
    settle(0.35);
    EXPECT_EQ(dismissedWith, 0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(window->viewWithAccessibilityIdentifier("OK"), nullptr);
}

TEST_F(AlertTest, actionSheet_putsCancelLastAndRunsTheChosenHandler) {
    show(make("Root"));
    auto sheet = AlertController::create("Setwave", std::nullopt, AlertControllerStyle::ActionSheet);
    std::vector<std::string> chosen;
    auto note = [&](AlertAction& a) { chosen.push_back(a.title()); };
    sheet->addAction(AlertAction::create("Cancel", AlertActionStyle::Cancel, note));
    sheet->addAction(AlertAction::create("Delete", AlertActionStyle::Destructive, note));
    sheet->addAction(AlertAction::create("Share", AlertActionStyle::Default, note));
    testing::internal::CaptureStderr();
    sheet->addAction(AlertAction::create("Close", AlertActionStyle::Cancel, note));
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty()) << "a second cancel action is refused";
    ASSERT_TRUE(sheet->showOverKeyWindow());
    settle(0.35);
    auto share = driver->find("Share");
    auto cancel = driver->find("Cancel");
    ASSERT_TRUE(share && cancel);
    EXPECT_GT(cancel->frame().y(), share->frame().y());
    ASSERT_TRUE(driver->tap("Delete"));
    ASSERT_TRUE(driver->tap("Share")) << "still on screen while it goes";
    settle(0.35);
    EXPECT_THAT(chosen, ElementsAre("Delete")) << "only the first choice counts";
}

TEST_F(AlertTest, alertWithoutKeyWindow_isNotShown) {
    AlertView alert("Title", "Message");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(alert.show());
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

class ShareSheetTest : public ControllerFixture {};

TEST_F(ShareSheetTest, tabletIdiom_popoverAnchoredAtTheSourceAndCopyLinkUsesTheClipboard) {
    Screen::main().idiom = UserInterfaceIdiom::Pad;
    Screen::main().bounds = {0, 0, 768, 1024};
    window->setFrame(Screen::main().bounds);
    auto root = make("Root");
    show(root);
    auto shareButton = View::create({600, 100, 44, 44});
    root->view()->addSubview(shareButton);

    std::vector<std::string> copied;
    std::vector<std::string> opened;
    ShareServices services{[&](const std::string& text) {
                               copied.push_back(text);
                               return true;
                           },
                           [&](const Url& url) {
                               opened.push_back(url.absoluteString());
                               return true;
                           }};
    auto link = *Url::parse("https://quoravel.com/setwave/42");
    auto sheet = ActivityViewController::create({ActivityItem::text("Listen to this"), ActivityItem::url(link)},
                                                services);
    EXPECT_EQ(sheet->modalPresentationStyle(), ModalPresentationStyle::Popover);
    auto* popover = sheet->popoverPresentationController();
    ASSERT_NE(popover, nullptr);
    popover->setSourceView(shareButton);
    popover->setSourceRect(shareButton->bounds());
    std::optional<std::string> reported;
    bool completed = false;
    sheet->setCompletionHandler([&](const std::optional<std::string>& activity, bool done) {
        reported = activity;
        completed = done;
    });
    root->present(sheet, Animated::Yes);
    settle(0.35);

    EXPECT_THAT(sheet->activityItems(),
                ElementsAre(ActivityItem::text("Listen to this"), ActivityItem::url(link)));
    EXPECT_THAT(sheet->activities(), ElementsAre("Copy Link", "Open in Browser"));
    EXPECT_EQ(popover->sourceView(), shareButton);
    EXPECT_EQ(popover->sourceRect(), shareButton->bounds());
    EXPECT_TRUE(inWindow(*root)) << "the popover leaves the screen beneath";
    Rect frame = sheet->view()->convertRectTo(sheet->view()->bounds(), nullptr);
    EXPECT_GE(frame.y(), shareButton->frame().maxY()) << "below its anchor";
    EXPECT_LE(frame.x(), shareButton->frame().midX());
    EXPECT_GE(frame.maxX(), shareButton->frame().midX());
    EXPECT_LE(frame.maxX(), 768 - 10);
    EXPECT_LT(frame.width(), 768) << "a box, not the whole screen";

    ASSERT_TRUE(driver->tap("Copy Link"));
    settle(0.35);
    EXPECT_THAT(copied, ElementsAre("https://quoravel.com/setwave/42"));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(reported, std::optional<std::string>("Copy Link"));
    EXPECT_TRUE(completed);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(ShareSheetTest, phoneIdiom_openInBrowserAndCancel) {
    show(make("Root"));
    std::vector<std::string> opened;
    ShareServices services{[](const std::string&) { return true; },
                           [&](const Url& url) {
                               opened.push_back(url.absoluteString());
                               return true;
                           }};
    auto sheet = ActivityViewController::create({ActivityItem::url(*Url::parse("https://quoravel.com/a"))}, services);
    EXPECT_EQ(sheet->modalPresentationStyle(), ModalPresentationStyle::OverFullScreen);
    EXPECT_EQ(sheet->popoverPresentationController(), nullptr);
    window->rootViewController()->present(sheet, Animated::No);
    ASSERT_TRUE(driver->tap("Open in Browser"));
    settle(0.35);
    EXPECT_THAT(opened, ElementsAre("https://quoravel.com/a"));

    auto texts = ActivityViewController::create({ActivityItem::text("just words")}, services);
    EXPECT_THAT(texts->activities(), ElementsAre("Copy"));
    std::optional<std::string> reported = "unset";
    bool completed = true;
    texts->setCompletionHandler([&](const std::optional<std::string>& a, bool done) {
        reported = a;
        completed = done;
    });
    window->rootViewController()->present(texts, Animated::No);
    ASSERT_TRUE(driver->tap("Cancel"));
    settle(0.35);
    EXPECT_EQ(reported, std::nullopt);
    EXPECT_FALSE(completed);
}

} // namespace
} // namespace quoravel::platform::ui
