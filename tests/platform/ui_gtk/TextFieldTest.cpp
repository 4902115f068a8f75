/*
 * Checks TextField without a window: which field is first responder, what its delegate and change
 * observer hear, and what the field draws. Focus is shared by the whole program through
 * currentFirstResponder(), so giving it to one field takes it from another. Drawing is checked by
 * rendering fields of equal size at scale 1 and comparing their PNG data, so no picture is stored
 * to compare with.
 */
#include "platform/ui/text/TextField.h"
#include "platform/ui/render/Renderer.h"

#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

using namespace quoravel;
using namespace quoravel::platform::ui;

namespace {

struct FieldDelegate : TextFieldDelegate {
    bool allowBegin = true;
    bool acceptReturn = true;
    std::vector<std::string> calls;
    std::function<void(TextField&)> onReturn;
    bool textFieldShouldBeginEditing(TextField&) override {
        calls.push_back("begin");
        return allowBegin;
    }
    bool textFieldShouldReturn(TextField& f) override {
        calls.push_back("return");
        // Runs before the answer is given, so a test can move focus while the field is still
        // handling Return.
        if (onReturn)
            onReturn(f);
        return acceptReturn;
    }
    void textFieldDidChange(TextField& f) override { calls.push_back("change:" + f.text()); }
};

class TextFieldFixture : public test::RunLoopFixture {
protected:
    std::shared_ptr<TextField> email = TextField::create({0, 0, 200, 40});
    std::shared_ptr<TextField> password = TextField::create({0, 50, 200, 40});
    std::shared_ptr<FieldDelegate> delegate = std::make_shared<FieldDelegate>();
};

} // namespace

TEST_F(TextFieldFixture, firstResponder_movesBetweenFields_delegateMayRefuse) {
    email->setDelegate(delegate);
    password->setDelegate(delegate);
    EXPECT_TRUE(email->becomeFirstResponder());
    EXPECT_EQ(TextField::currentFirstResponder(), email.get());
    EXPECT_TRUE(password->becomeFirstResponder());
    EXPECT_FALSE(email->isFirstResponder());
    EXPECT_TRUE(password->isFirstResponder());
    // A refusal must leave the focus where it was: password stays first responder.
    delegate->allowBegin = false;
    EXPECT_FALSE(email->becomeFirstResponder());
    EXPECT_TRUE(password->isFirstResponder());
    EXPECT_TRUE(password->resignFirstResponder());
    EXPECT_EQ(TextField::currentFirstResponder(), nullptr);
    // Two granted requests and one refused make three entries; resigning asks the delegate
    // nothing.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"begin", "begin", "begin"}));
}

TEST_F(TextFieldFixture, returnKey_asksDelegate_whichCanMoveFocusToNextField) {
    email->setDelegate(delegate);
    delegate->onReturn = [&](TextField&) { password->becomeFirstResponder(); };
    email->becomeFirstResponder();
    EXPECT_TRUE(email->returnKeyPressed());
    EXPECT_TRUE(password->isFirstResponder());
    // returnKeyPressed() passes on the delegate's answer, whatever onReturn did with the focus.
    delegate->acceptReturn = false;
    EXPECT_FALSE(email->returnKeyPressed());
}

TEST_F(TextFieldFixture, typedText_reachesDelegate_programTextNotifiesObserverOnly) {
    email->setDelegate(delegate);
    int observed = 0;
    email->setChangeObserver([&] { ++observed; });
    email->setTextFromInput("a@b.c");
    EXPECT_EQ(email->text(), "a@b.c");
    email->setText("x");
    // Each way of setting text tells one side: the typed text gives the delegate its single call,
    // and setText("x") the observer its single count.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"change:a@b.c"}));
    EXPECT_EQ(observed, 1);
}

TEST_F(TextFieldFixture, destroyedFocusedField_leavesNoFirstResponder) {
    auto field = TextField::create();
    field->becomeFirstResponder();
    // The field goes while it has the focus, so the shared first responder must be cleared rather
    // than left pointing at a destroyed field.
    field.reset();
    EXPECT_EQ(TextField::currentFirstResponder(), nullptr);
    EXPECT_TRUE(email->becomeFirstResponder());
}

// A window's entry draws a mirrored field's text over a clear background;
// the field drawing it as well showed both, a little apart.
TEST_F(TextFieldFixture, mirroredField_leavesItsTextToTheEntry) {
    auto empty = TextField::create({0, 0, 200, 40});
    for (bool placeholder : {false, true}) {
        auto field = TextField::create({0, 0, 200, 40});
        placeholder ? field->setPlaceholder("Enter Password") : field->setText("demo@quoravel.test");
        auto unmirrored = render::Renderer::render(*field, 1);
        field->setMirroredOnScreen(true);
        auto mirrored = render::Renderer::render(*field, 1);
        auto blank = render::Renderer::render(*empty, 1);
        ASSERT_TRUE(unmirrored && mirrored && blank);
        // Shows that the field does draw something when not mirrored; without this, the equality
        // below would also hold for a field that draws nothing at all.
        EXPECT_NE(unmirrored->pngData(), blank->pngData()) << placeholder;
        EXPECT_EQ(mirrored->pngData(), blank->pngData()) << placeholder;
    }
}

TEST_F(TextFieldFixture, secureField_rendersBulletsNotText) {
    auto plain = TextField::create({0, 0, 200, 40});
    plain->setText("password");
    auto secure = TextField::create({0, 0, 200, 40});
    // The same string, frame and scale as the other two fields, so a difference in the pictures
    // comes from the way the text is shown.
    secure->setText("password");
    secure->setSecureTextEntry(true);
    auto placeholder = TextField::create({0, 0, 200, 40});
    placeholder->setPlaceholder("password");
    auto a = render::Renderer::render(*plain, 1);
    auto b = render::Renderer::render(*secure, 1);
    auto c = render::Renderer::render(*placeholder, 1);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a->pngData(), b->pngData());
    EXPECT_NE(a->pngData(), c->pngData()); // grey placeholder differs from black text
}
