#include "nativescreens/QVFormView.h"
#include "nativescreens/QVSetwaveInfoView.h"
#include "nativescreens/QVTextView.h"
#include "nativescreens/QVTransparentView.h"

#include "platform/ui/Window.h"
#include "platform/ui/TextLayout.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace quoravel::nativescreens::test {
namespace {

using namespace platform::ui;

struct FormEvents : QVFormViewDelegate {
    std::vector<std::string> calls;
    void formViewTextFieldSelected(QVFormView&, QVTextField& field) override {
        calls.push_back("selected:" + std::to_string(field.tag()));
    }
    void formViewFinishedEditing(QVFormView&) override { calls.push_back("finished"); }
    void formViewReturned(QVFormView&) override { calls.push_back("returned"); }
};

class ControlsTest : public quoravel::test::RunLoopFixture {
protected:
    ~ControlsTest() override {
        if (auto* field = TextField::currentFirstResponder())
            field->resignFirstResponder();
    }
    std::shared_ptr<QVFormView> form(unsigned fields, double height) {
        auto host = Window::create({0, 0, 375, 667});
        auto made = QVFormView::create(fields);
        made->setFrame({20, 100, 300, height});
        host->addSubview(made);
        host->layoutIfNeeded();
        hosts.push_back(host);
        return made;
    }
    std::vector<std::shared_ptr<Window>> hosts;
};

TEST_F(ControlsTest, form_fieldsShareTheHeightAboveTheButton) {
    auto three = form(3, 200);
    ASSERT_EQ(three->textFields().size(), 3u);
    EXPECT_EQ(three->continueButton()->frame(), (Rect{0, 150, 300, 50}));
    for (int i = 0; i < 3; ++i) {
        Rect f = three->textFields()[i]->frame();
        EXPECT_NEAR(f.minY(), i * 150.0 / 3, 0.5) << i;
        EXPECT_EQ(f.height(), 50);
        EXPECT_EQ(f.width(), 300);
        EXPECT_EQ(three->textFields()[i]->tag(), i);
        // The inner field keeps 20 points clear on each side.
        EXPECT_EQ(three->textFields()[i]->underlyingTextField()->frame(), (Rect{20, 0, 260, 50}));
    }
    auto one = form(1, 100);
    EXPECT_NEAR(one->textFields()[0]->frame().minY(), 0, 0.5);
}

TEST_F(ControlsTest, form_returnMovesFocusOn_lastFieldFinishes_continueKeepsTheKeyboard) {
    auto three = form(3, 200);
    auto events = std::make_shared<FormEvents>();
    three->setDelegate(events);
    auto& f0 = *three->textFields()[0]->underlyingTextField();
    auto& f2 = *three->textFields()[2]->underlyingTextField();
    ASSERT_TRUE(f0.becomeFirstResponder());
    f0.returnKeyPressed();
    EXPECT_TRUE(three->textFields()[1]->underlyingTextField()->isFirstResponder());
    three->continueButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    EXPECT_TRUE(three->textFields()[1]->underlyingTextField()->isFirstResponder());
    f2.becomeFirstResponder();
    f2.returnKeyPressed();
    EXPECT_EQ(TextField::currentFirstResponder(), nullptr);
    EXPECT_EQ(events->calls,
              (std::vector<std::string>{"selected:0", "selected:1", "returned", "selected:2", "finished"}));

    auto one = form(1, 100);
    auto& only = *one->textFields()[0]->underlyingTextField();
    only.becomeFirstResponder();
    only.returnKeyPressed();
    EXPECT_FALSE(only.isFirstResponder());
}

TEST_F(ControlsTest, form_withASilentDelegate_stillMovesFocusAndResigns) {
    auto two = form(2, 150);
    auto silent = std::make_shared<QVFormViewDelegate>();
    two->setDelegate(silent);
    auto& f0 = *two->textFields()[0]->underlyingTextField();
    f0.becomeFirstResponder();
    f0.returnKeyPressed();
    EXPECT_TRUE(two->textFields()[1]->underlyingTextField()->isFirstResponder());
    two->textFields()[1]->underlyingTextField()->returnKeyPressed();
    EXPECT_EQ(TextField::currentFirstResponder(), nullptr);
    two->continueButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
}

TEST_F(ControlsTest, infoView_longTitleIsCutBySevenWholeCharacters_shortOneStays) {
    auto info = QVSetwaveInfoView::create({0, 0, 320, 100});
    info->setTitle("Night Set");
    info->layoutIfNeeded();
    EXPECT_EQ(info->title(), "Night Set");

    std::string longTitle;
    for (int i = 0; i < 30; ++i)
        longTitle += "Stück für Nächte ";
    info->setTitle(longTitle);
    info->layoutIfNeeded();
    const std::string shown = info->title();
    ASSERT_TRUE(shown.ends_with("..."));
    EXPECT_LT(shown.size(), longTitle.size());
    // Whole characters only: the result is valid UTF-8 text.
    EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
    Font font = Font::named("OpenSans-Bold", 14).value();
    EXPECT_LE(TextLayout::boundingSize(AttributedString(shown), font, 288).height + 2, 55);

    // Too little left to cut: it stops instead of running on.
    info->setTitle("a\nb\nc\nd\ne");
    info->layoutIfNeeded();
    EXPECT_FALSE(info->title().empty());

    EXPECT_EQ(QVSetwaveInfoView::droppingLastCharacters("abcdéfgh", 7), "a");
    EXPECT_EQ(QVSetwaveInfoView::droppingLastCharacters("ab", 7), std::nullopt);
}

// The rule as it reads: cut seven characters of what is shown and add
// "...", round after round, until the title fits.
std::string cutRoundByRound(std::string title) {
    Font font = Font::named("OpenSans-Bold", 14).value();
    auto height = [&](const std::string& text) {
        return TextLayout::boundingSize(AttributedString(text), font, 288).height + 2;
    };
    while (height(title) > 55) {
        auto shorter = QVSetwaveInfoView::droppingLastCharacters(title, 7);
        if (!shorter || shorter->empty())
            break;
        title = *shorter + "...";
    }
    return title;
}

TEST_F(ControlsTest, infoView_titleCut_isTheRoundByRoundCut_evenForAHugeTitle) {
    std::string words, unbroken(600, 'w'), wide;
    for (int i = 0; i < 40; ++i)
        words += "Tide table at dusk ";
    for (int i = 0; i < 80; ++i)
        wide += "夜の潮";
    for (const std::string& title : {words, unbroken, wide, std::string("a\nb\nc\nd\ne\nf\ng\nh\ni")}) {
        auto info = QVSetwaveInfoView::create({0, 0, 320, 100});
        info->setTitle(title);
        info->layoutIfNeeded();
        EXPECT_EQ(info->title(), cutRoundByRound(title)) << title.substr(0, 40);
    }
    // A title of 200,000 characters (what the service sends is not
    // bounded) is cut without laying it out round after round.
    auto info = QVSetwaveInfoView::create({0, 0, 320, 100});
    std::string huge;
    while (huge.size() < 200000)
        huge += words;
    info->setTitle(huge);
    info->layoutIfNeeded();
    const std::string shown = info->title();
    ASSERT_TRUE(shown.ends_with("..."));
    EXPECT_TRUE(huge.starts_with(shown.substr(0, shown.size() - 3)));
    // It fits, and the round before it did not.
    Font font = Font::named("OpenSans-Bold", 14).value();
    auto height = [&](const std::string& text) {
        return TextLayout::boundingSize(AttributedString(text), font, 288).height + 2;
    };
    EXPECT_LE(height(shown), 55);
    const std::size_t rounds = (huge.size() - 7 - (shown.size() - 3)) / 4 + 1;
    ASSERT_EQ(QVSetwaveInfoView::cutTitle(huge, rounds), shown);
    EXPECT_GT(height(*QVSetwaveInfoView::cutTitle(huge, rounds - 1)), 55);
}

TEST_F(ControlsTest, infoView_uploaderLineNeverShowsByAlone) {
    auto info = QVSetwaveInfoView::create({0, 0, 320, 100});
    info->setUploader("DJ One");
    EXPECT_EQ(info->uploader(), "by DJ One");
    info->setUploader("");
    EXPECT_EQ(info->uploader(), "");
}

TEST_F(ControlsTest, textView_fontSizeIs45WhenTheTextFits_0WhenNothingFits) {
    auto view = QVTextView::create({0, 0, 600, 400});
    view->setText("Deep house");
    EXPECT_EQ(view->appropriateFontSize(), 45);
    auto narrow = QVTextView::create({0, 0, 40, 20});
    narrow->setText("Unfittable");
    EXPECT_EQ(narrow->appropriateFontSize(), 0);
    auto medium = QVTextView::create({0, 0, 120, 200});
    medium->setText("A considerably long word");
    double size = medium->appropriateFontSize();
    EXPECT_GT(size, 0);
    EXPECT_LT(size, 45);
    medium->makeAppropriateFontSize();
    EXPECT_EQ(medium->fontName(), "OpenSans");
    EXPECT_EQ(medium->fontSize(), 0);
    EXPECT_EQ(medium->longestWord(), "considerably");
    view->setText("");
    EXPECT_EQ(view->longestWord(), "");
}

TEST_F(ControlsTest, textView_attributedTextWinsOverLaterPlainText) {
    auto view = QVTextView::create({0, 0, 200, 100});
    view->setAttributedText(AttributedString("styled"));
    EXPECT_EQ(view->text(), "styled");
    view->setText("plain");
    EXPECT_EQ(view->attributedText()->string(), "styled");
}

TEST_F(ControlsTest, transparentView_takesTouchesOnlyOnItsSubviews) {
    auto root = View::create({0, 0, 300, 300});
    auto behind = View::create({0, 0, 300, 300});
    auto overlay = QVTransparentView::create({0, 0, 300, 300});
    root->addSubview(behind);
    root->addSubview(overlay);
    EXPECT_EQ(root->hitTest({150, 150}), behind.get());
    auto button = View::create({10, 10, 50, 50});
    overlay->addSubview(button);
    EXPECT_EQ(root->hitTest({20, 20}), button.get());
    EXPECT_EQ(root->hitTest({150, 150}), behind.get());
}

} // namespace
} // namespace quoravel::nativescreens::test
