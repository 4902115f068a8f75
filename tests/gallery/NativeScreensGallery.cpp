#include "GallerySupport.h"

#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "nativescreens/QVDialogFlowView.h"
#include "nativescreens/QVFeedbackController.h"
#include "nativescreens/QVFeedbackViewController.h"
#include "nativescreens/QVNativeLoginViewController.h"
#include "nativescreens/QVSetwaveInfoView.h"
#include "nativescreens/QVTextView.h"

#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

namespace quoravel::nativescreens {
namespace {

using namespace platform::ui;

class NativeScreensGallery : public test::RunLoopFixture {
protected:
    ~NativeScreensGallery() override {
        if (auto* field = TextField::currentFirstResponder())
            field->resignFirstResponder();
        window.reset();
        Application::resetShared();
        Screen::resetMain();
    }
    void show(const std::shared_ptr<ViewController>& root, Size size = {375, 667}) {
        Screen::main().bounds = {0, 0, size.width, size.height};
        window = Window::create(Screen::main().bounds);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void settle(double seconds = 1.0) {
        advanceSeconds(seconds);
        drain();
        drain();
        window->layoutIfNeeded();
    }
    std::shared_ptr<QVNativeLoginViewController> login(Size size = {375, 667}) {
        auto screen = QVNativeLoginViewController::create();
        screen->setLogger(std::make_shared<AppLogger>(30, std::make_shared<PreferencesPersister>(), nullptr));
        show(screen, size);
        settle();
        return screen;
    }
    void fill(QVFormView& form, std::initializer_list<const char*> texts) {
        std::size_t i = 0;
        for (const char* text : texts)
            form.textFields().at(i++)->setText(text);
    }

    test::TempDirectory home;
    std::shared_ptr<Window> window;
};

TEST_F(NativeScreensGallery, loginScreenStates) {
    QUORAVEL_GALLERY_FOLDER(folder, "nativescreens");
    auto screen = login();
    test::gallery::snap(*window, folder, "login-0-choice");
    screen->signupButtonPressed();
    settle();
    test::gallery::snap(*window, folder, "login-2-signup");
    fill(*screen->signUpView(), {"dj@example.com", "djone", "secret"});
    screen->signUpView()->textFields()[1]->underlyingTextField()->becomeFirstResponder();
    settle();
    test::gallery::snap(*window, folder, "login-1-signup-keyboard");
    screen->switchToLogin();
    settle();
    screen->emailLoginButtonPressed();
    settle();
    test::gallery::snap(*window, folder, "login-4-email");
    fill(*screen->emailLoginView(), {"dj@example.com", "secret"});
    screen->emailLoginView()->textFields()[0]->underlyingTextField()->becomeFirstResponder();
    settle();
    test::gallery::snap(*window, folder, "login-3-email-keyboard");
    screen->startLoading();
    settle(0.5);
    test::gallery::snap(*window, folder, "login-loading");

    for (Size size : {Size{320, 568}, Size{768, 1024}}) {
        auto other = login(size);
        test::gallery::snap(*window, folder, "login-0-choice-" + std::to_string(static_cast<int>(size.width)));
        other->emailLoginButtonPressed();
        settle();
        test::gallery::snap(*window, folder, "login-4-email-" + std::to_string(static_cast<int>(size.width)));
    }
}

TEST_F(NativeScreensGallery, ratingPromptCards) {
    QUORAVEL_GALLERY_FOLDER(folder, "nativescreens");
    for (Size size : {Size{375, 667}, Size{320, 568}, Size{768, 1024}}) {
        const std::string suffix = "-" + std::to_string(static_cast<int>(size.width));
        auto screen = login(size);
        auto prompt = QVFeedbackViewController::create();
        screen->present(prompt, Animated::Yes);
        settle(1.5);
        test::gallery::snap(*window, folder, "prompt-card-0" + suffix);
        prompt->dialogFlowView()->transitionToDialog(prompt->dialogView(1));
        advanceSeconds(0.3);
        drain();
        test::gallery::snap(*window, folder, "prompt-card-0-to-1" + suffix);
        settle(1.5);
        test::gallery::snap(*window, folder, "prompt-card-1" + suffix);
        prompt->dialogFlowView()->transitionToDialog(prompt->dialogView(2));
        settle(1.5);
        test::gallery::snap(*window, folder, "prompt-card-2" + suffix);
    }
}

TEST_F(NativeScreensGallery, olderViews) {
    QUORAVEL_GALLERY_FOLDER(folder, "nativescreens");
    auto board = View::create({0, 0, 320, 420});
    board->setBackgroundColor(Color(0.11, 0.15, 0.2));
    auto shortInfo = QVSetwaveInfoView::create({0, 0, 320, 80});
    shortInfo->setTitle("Night Set at the Harbour");
    shortInfo->setUploader("DJ One");
    board->addSubview(shortInfo);
    auto longInfo = QVSetwaveInfoView::create({0, 80, 320, 100});
    longInfo->setTitle("A very long title for a very long night of records that goes on and on and on "
                       "until the morning comes and the harbour lights go out");
    longInfo->setUploader("");
    board->addSubview(longInfo);
    auto text = QVTextView::create({10, 190, 300, 220});
    text->setText("Fits the biggest size it can");
    text->makeAppropriateFontSize();
    text->setVerticallyCentered(true);
    text->setTextAlignment(TextAlignment::Center);
    board->addSubview(text);
    board->layoutIfNeeded();
    test::gallery::snap(*board, folder, "older-views");
}

} // namespace
} // namespace quoravel::nativescreens
