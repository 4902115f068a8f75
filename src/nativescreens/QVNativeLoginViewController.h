#pragma once

#include "nativescreens/LoginReply.h"
#include "nativescreens/QVFormView.h"
#include "nativescreens/QVLoadingView.h"
#include "nativescreens/QVNativeButton.h"

#include "platform/foundation/Error.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/layout/Constraint.h"
#include "platform/ui/scroll/ScrollView.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {
class AppLogger;
class RestClient;
}

namespace quoravel::nativescreens {

class QVNativeLoginViewController;

// Told once a login or sign-up has stored its access token. Held weakly.
class QVNativeLoginViewControllerDelegate {
public:
    virtual ~QVNativeLoginViewControllerDelegate() = default;
    virtual void nativeLoginViewControllerLoggedIn(QVNativeLoginViewController& screen) = 0;
    // Optional; right after `nativeLoginViewControllerLoggedIn` when the
    // access token could not be written to disk (`error` says why): the
    // login holds for this run only, and the listener should hear so.
    virtual void nativeLoginViewControllerCouldNotKeepLogin(QVNativeLoginViewController& screen,
                                                            const platform::Error& error) {
        (void)screen;
        (void)error;
    }
};

enum class KeyboardUp { No, Yes };

// The screen a logged-out listener sees: a choice between the social login,
// the e-mail login and sign-up, and the two forms, in five states:
//   0 the choice; 1 sign-up form, keyboard up; 2 sign-up form;
//   3 e-mail login form, keyboard up; 4 e-mail login form.
// Moves between them animate for 0.3 s. While a request runs an opaque cover
// with a spinner hides the screen; a refusal takes it away again, a success
// leaves it up for the delegate to replace the screen.
//
// The requests go to the app web front end as form posts carrying the
// deployment's client id and secret (Settings "Client ID", "Client Secret").
// Typed passwords and the tokens never reach a log.
//
// Main thread only. Made with `create`; a running request keeps the screen
// alive until its reply has been handled.
class QVNativeLoginViewController : public platform::ui::ViewController, public QVFormViewDelegate {
public:
    using RestClientFactory = std::function<std::shared_ptr<RestClient>()>;

    QVNativeLoginViewController();
    ~QVNativeLoginViewController() override;
    static std::shared_ptr<QVNativeLoginViewController> create() {
        return std::make_shared<QVNativeLoginViewController>();
    }

    std::shared_ptr<QVNativeLoginViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QVNativeLoginViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::int32_t state() const { return state_; }

    // Each request gets a fresh client from here; the default makes a plain
    // RestClient.
    void setRestClientFactory(RestClientFactory factory) { restClientFactory_ = std::move(factory); }
    // Where the page view and the experiment goal go; the shared AppLogger
    // unless set (before the view loads).
    void setLogger(std::shared_ptr<AppLogger> logger) { logger_ = std::move(logger); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    bool prefersStatusBarHidden() const override { return false; }

    // --- Button and tap actions ---------------------------------------------------
    void facebookLoginButtonPressed();
    void emailLoginButtonPressed() { switchToLoginWithEmail(KeyboardUp::No); }
    void signupButtonPressed() { switchToSignup(KeyboardUp::No); }
    void signInButtonPressed() { switchToLogin(); }
    void cancelButtonPressed() { switchToLogin(); }
    void backgroundTapped();

    // --- Forms ----------------------------------------------------------------------
    void formViewTextFieldSelected(QVFormView& form, QVTextField& field) override;
    void formViewFinishedEditing(QVFormView& form) override;
    void formViewReturned(QVFormView& form) override;

    // --- States ---------------------------------------------------------------------
    void switchToLoginWithEmail(KeyboardUp keyboard);
    void switchToSignup(KeyboardUp keyboard);
    void switchToLogin();
    // A new, uninstalled logo constraint: centre Y = 0.5 × the view's top + 10.
    void attachLogoFormConstraintToView(platform::ui::View& view);

    void startLoading();
    void stopLoading();
    void animateIn();
    // Tells the delegate.
    void login();

    // --- Requests -------------------------------------------------------------------
    // Shows the alert of the first failed check and returns false.
    bool validateUsername(const std::string& username, const std::string& password, const std::string& email);
    void loginWithFacebookAccessToken(const std::string& token);
    void loginWithUsername(const std::string& username, const std::string& password);
    // The reply, or none when the request failed without one.
    void processResponse(const std::optional<nlohmann::json>& body, LoginReply::Kind kind);

    // --- The views (loaded on first access of `view()`) --------------------------
    const std::shared_ptr<platform::ui::ImageView>& logo() const { return logo_; }
    const std::shared_ptr<QVFormView>& signUpView() const { return signUpView_; }
    const std::shared_ptr<QVFormView>& emailLoginView() const { return emailLoginView_; }
    const std::shared_ptr<QVLoadingView>& loadingView() const { return loadingView_; }
    const std::shared_ptr<platform::ui::View>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<QVNativeButton>& loginWithFacebookButton() const { return loginWithFacebook_; }
    const std::shared_ptr<QVNativeButton>& loginWithEmailButton() const { return loginWithEmail_; }
    const std::shared_ptr<platform::ui::Button>& signUpButton() const { return signUpButton_; }
    const std::shared_ptr<platform::ui::Button>& signInButton() const { return signInButton_; }
    const std::shared_ptr<platform::ui::Button>& cancelButton() const { return cancelButton_; }

private:
    using ConstraintPtr = std::shared_ptr<platform::ui::layout::Constraint>;

    std::shared_ptr<QVFormViewDelegate> formDelegate();
    std::shared_ptr<platform::ui::Button> makePlainButton(const std::string& title, const std::string& identifier);
    std::shared_ptr<QVNativeButton> makeLoginButton(const std::string& title, const std::string& identifier);
    std::shared_ptr<QVFormView> makeForm(unsigned fields, const std::string& title, const std::string& identifier,
                                         double heightFraction);
    void animateTransition(std::initializer_list<platform::ui::View*> shown,
                           std::initializer_list<platform::ui::View*> hidden);
    void send(const std::string& path, std::map<std::string, std::string> form, LoginReply::Kind kind);
    void showAlert(const std::string& title, const std::string& message);
    std::string loginFormText(const QVFormView& form, std::size_t index) const;
    AppLogger& logger();

    ConstraintPtr loginWithFacebookYConstraintDefault_;
    ConstraintPtr loginWithFacebookYConstraintHidden_;
    std::shared_ptr<QVNativeButton> loginWithFacebook_;
    std::shared_ptr<QVNativeButton> loginWithEmail_;
    std::shared_ptr<platform::ui::Button> cancelButton_;
    std::shared_ptr<platform::ui::Button> signInButton_;
    ConstraintPtr signUpButtonYConstraint_;
    std::shared_ptr<platform::ui::Button> signUpButton_;
    ConstraintPtr logoYConstraintDefault_;
    ConstraintPtr logoYConstraintForm_;
    ConstraintPtr logoYConstraintKeyboardUp_;
    ConstraintPtr logoYConstraintMiddle_;
    std::shared_ptr<platform::ui::ImageView> logo_;
    std::shared_ptr<platform::ui::ScrollView> backgroundScrollView_;
    std::shared_ptr<platform::ui::View> backgroundView_;
    ConstraintPtr signUpViewYConstraintDefault_, signUpViewYConstraintForm_, signUpViewYConstraintKeyboardUp_;
    std::shared_ptr<QVFormView> signUpView_;
    ConstraintPtr emailLoginViewYConstraintDefault_, emailLoginViewYConstraintForm_,
        emailLoginViewYConstraintKeyboardUp_;
    std::shared_ptr<QVFormView> emailLoginView_;
    std::shared_ptr<QVLoadingView> loadingView_;
    std::weak_ptr<QVNativeLoginViewControllerDelegate> delegate_;
    std::int32_t state_ = 0;
    RestClientFactory restClientFactory_;
    std::shared_ptr<AppLogger> logger_;
};

} // namespace quoravel::nativescreens
