#include "ControllerTestSupport.h"

#include "platform/ui/Label.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/controllers/AlertView.h"
#include "platform/ui/controllers/PopoverPresentationController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/scroll/ScrollView.h"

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

namespace {
// Words, so the text wraps as a page's would.
std::string alertWords(std::size_t characters) {
    static const std::string some = "Breaking news from the service about a setwave you follow. ";
    std::string text;
    while (text.size() < characters)
        text += some;
    text.resize(characters);
    return text;
}
} // namespace

// Text far taller than the window: the box stays inside the window, its
// buttons whole in it and taking a tap through hit testing, at every size
// the window takes while it shows; the text scrolls above them.
TEST_F(AlertTest, textTallerThanTheWindow_buttonsStayInTheWindow_atEverySize_andTheTextScrolls) {
    struct Case {
        const char* name;
        std::string title;
        std::optional<std::string> message;
        AlertControllerStyle style;
        std::vector<std::string> buttons;
    } cases[] = {
        {"a 200,000-character title and a long message", alertWords(200000), alertWords(1640),
         AlertControllerStyle::Alert, {"OK"}},
        {"a page's long body", "Saved", alertWords(1640), AlertControllerStyle::Alert, {"OK"}},
        {"a long title alone", alertWords(3000), std::nullopt, AlertControllerStyle::Alert, {"OK"}},
        {"two buttons", "Confirm", alertWords(5000), AlertControllerStyle::Alert, {"Yes", "No"}},
        {"a sheet", alertWords(200000), alertWords(1640), AlertControllerStyle::ActionSheet, {"Share", "Cancel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen::main().bounds = {0, 0, 375, 667};
        window->setFrame(Screen::main().bounds);
        auto root = make("Root");
        show(root);
        auto alert = AlertController::create(c.title, c.message, c.style);
        std::vector<std::string> chosen;
        for (const auto& title : c.buttons)
            alert->addAction(AlertAction::create(
                title, title == "No" || title == "Cancel" ? AlertActionStyle::Cancel : AlertActionStyle::Default,
                [&](AlertAction& a) { chosen.push_back(a.title()); }));
        ASSERT_TRUE(alert->showOverKeyWindow());
        settle(0.35);

        auto expectInside = [&](const char* when) {
            window->layoutIfNeeded();
            const Rect shown = window->bounds();
            auto inside = [&](const View& view) {
                const Rect r = view.convertRectTo(view.bounds(), nullptr);
                return r.minX() >= shown.minX() && r.minY() >= shown.minY() && r.maxX() <= shown.maxX() &&
                       r.maxY() <= shown.maxY() && r.width() > 0 && r.height() > 0;
            };
            auto box = driver->find("alert_box");
            ASSERT_TRUE(box) << when;
            EXPECT_TRUE(inside(*box)) << when << ": the box " << box->convertRectTo(box->bounds(), nullptr).height()
                                      << " points tall";
            for (const auto& title : c.buttons) {
                auto button = driver->find(title);
                ASSERT_TRUE(button) << when;
                EXPECT_TRUE(inside(*button)) << when << ": " << title;
                // Nothing lies over it: a finger at its centre reaches it.
                auto* hit = driver->viewAt(driver->centreOf(*button));
                EXPECT_TRUE(hit && hit->isDescendantOf(button.get())) << when << ": " << title;
            }
            // The text runs on below: it scrolls to its end inside the box.
            auto text = driver->find<ScrollView>("alert_text");
            ASSERT_TRUE(text) << when;
            EXPECT_TRUE(inside(*text) || text->bounds().height() == 0) << when;
            text->setContentOffset(text->maximumContentOffset());
            auto last = driver->find(c.message ? "alert_message" : "alert_title");
            ASSERT_TRUE(last) << when;
            const Rect end = last->convertRectTo(last->bounds(), text.get());
            EXPECT_LE(end.maxY(), text->bounds().maxY()) << when << ": the end of the text can be scrolled to";
            text->setContentOffset({0, 0});
        };
        expectInside("in a 375x667 window");
        auto title = driver->find<Label>("alert_title");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->accessibilityLabel(), c.title) << "the whole title stays its accessible label";
        EXPECT_LE(title->frame().height(), 4 * 24.0) << "a long title is cut to a few lines";

        // The window resized while it shows, smaller and back.
        for (Size size : {Size{320, 480}, Size{375, 240}, Size{1024, 768}}) {
            Screen::main().bounds = {0, 0, size.width, size.height};
            window->setFrame(Screen::main().bounds);
            const std::string when =
                "resized to " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
            expectInside(when.c_str());
        }
        Screen::main().bounds = {0, 0, 320, 480};
        window->setFrame(Screen::main().bounds);
        window->layoutIfNeeded();
        ASSERT_TRUE(driver->tap(c.buttons.front()));
        settle(0.35);
        EXPECT_EQ(chosen, std::vector<std::string>{c.buttons.front()});
        EXPECT_EQ(root->presentedViewController(), nullptr);
        EXPECT_EQ(window->viewWithAccessibilityIdentifier("alert_box"), nullptr);
    }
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
