/*
 * Runs a login screen that shows start buttons, a sign-up form or an email login form, and sends
 * the credentials to the server. viewDidLoad builds the views and their alternative vertical
 * constraints; animateIn and the switch methods move things by swapping constraints and laying out
 * inside an animation. state_ is 0 for the start, 1 and 2 for sign-up with and without the
 * keyboard position, 3 and 4 likewise for email login. Requests go through send to
 * processResponse, which reports a login to the delegate or shows an alert and lifts the loading
 * cover.
 */
#include "nativescreens/QVNativeLoginViewController.h"

#include "client/AppProperties.h"
#include "client/QuoravelURL.h"
#include "client/Request.h"
#include "client/RestClient.h"
#include "client/Settings.h"
#include "logging/AppLogger.h"

#include "platform/foundation/RunLoop.h"
#include "platform/services/SocialLogin.h"
#include "platform/ui/Font.h"
#include "platform/ui/text/OnScreenKeyboard.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/input/TapGestureRecognizer.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "platform/ui/layout/VisualFormat.h"

#include <cstdio>

namespace quoravel::nativescreens {

using namespace platform::ui;
using layout::Attribute;
using layout::Constraint;
using layout::ConstraintBuilder;
using layout::Relation;

namespace {

// Positions against the root view's height: `view.attribute = multiplier × H + constant`.
std::shared_ptr<Constraint> atHeight(View& view, Attribute attribute, View& root, double multiplier,
                                     double constant) {
    // The root's bottom edge stands for H, which holds while the root's top is at 0. With H = 600,
    // a multiplier of 0.9 and a constant of 45 put the attribute at 585. The caller activates the
    // result, so one view can have several alternatives ready.
    return Constraint::create(&view, attribute, Relation::Equal, &root, Attribute::Bottom, multiplier, constant);
}

void activate(const std::shared_ptr<Constraint>& constraint) {
    if (constraint)
        constraint->setActive(true);
}

void deactivate(const std::shared_ptr<Constraint>& constraint) {
    // Null is let through because logoYConstraintForm_ stays empty until
    // attachLogoFormConstraintToView first runs, yet the switch methods deactivate it regardless.
    if (constraint)
        constraint->setActive(false);
}

Font namedFont(const char* name, double size) { return Font::named(name, size).value_or(Font::systemFont(size)); }

} // namespace

QVNativeLoginViewController::QVNativeLoginViewController()
    : restClientFactory_([] { return std::make_shared<RestClient>(); }) {}

QVNativeLoginViewController::~QVNativeLoginViewController() = default;

AppLogger& QVNativeLoginViewController::logger() {
    if (!logger_)
        logger_ = AppLogger::sharedInstance();
    return *logger_;
}

std::shared_ptr<QVFormViewDelegate> QVNativeLoginViewController::formDelegate() {
    // This aliasing pointer shares the controller's reference count but points at its delegate
    // base. It needs a shared_ptr to own the controller already, so it can't be made in the
    // constructor; viewDidLoad creates the forms instead.
    return std::shared_ptr<QVFormViewDelegate>(shared_from_this(), static_cast<QVFormViewDelegate*>(this));
}

std::shared_ptr<Button> QVNativeLoginViewController::makePlainButton(const std::string& title,
                                                                     const std::string& identifier) {
    auto button = Button::create(ButtonType::Custom);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    button->setTitle(title, ControlState::Normal);
    button->setTitleColor(Color::white(), ControlState::Normal);
    button->setTitleColor(Color::white(0.7), ControlState::Highlighted);
    button->titleLabel()->setFont(namedFont("OpenSans", 13));
    button->setAccessibilityIdentifier(identifier);
    button->setAlpha(0);
    return button;
}

std::shared_ptr<QVNativeButton> QVNativeLoginViewController::makeLoginButton(const std::string& title,
                                                                           const std::string& identifier) {
    auto button = QVNativeButton::create();
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    button->setTitle(title, ControlState::Normal);
    button->setAccessibilityIdentifier(identifier);
    button->setOpaque(true);
    button->setAlpha(0);
    return button;
}

// Adds the form to the root itself, because the size constraints refer to the root, but leaves the
// vertical position to the caller. The form starts transparent.
std::shared_ptr<QVFormView> QVNativeLoginViewController::makeForm(unsigned fields, const std::string& title,
                                                                  const std::string& identifier,
                                                                  double heightFraction) {
    auto form = QVFormView::create(fields);
    form->setTranslatesAutoresizingMaskIntoConstraints(false);
    form->continueButton()->setTitle(title, ControlState::Normal);
    form->continueButton()->setAccessibilityIdentifier(identifier);
    form->setAlpha(0);
    form->setDelegate(formDelegate());
    // Weak, because the controller holds the form, the form its recognizer and the recognizer this
    // block: a strong pointer would close the ring.
    std::weak_ptr<QVNativeLoginViewController> weak =
        std::static_pointer_cast<QVNativeLoginViewController>(shared_from_this());
    form->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
        if (auto self = weak.lock())
            self->backgroundTapped();
    }));
    auto& root = *view();
    root.addSubview(form);
    // The 80% width has a lower priority than the cap below and gives way to it: a root 400 wide
    // gives 320, while one 500 wide asks for 400 and gets 344.
    ConstraintBuilder(form).width().to(root).multipliedBy(0.8).priority(750).install();
    ConstraintBuilder(form).width().lessThanOrEqual().plus(344).install();
    ConstraintBuilder(form).height().to(root).multipliedBy(heightFraction).install();
    ConstraintBuilder(form).centerX().install();
    return form;
}

void QVNativeLoginViewController::viewDidLoad() {
    auto& root = *view();
    const double W = root.bounds().width();
    const double H = root.bounds().height();
    std::weak_ptr<QVNativeLoginViewController> weak =
        std::static_pointer_cast<QVNativeLoginViewController>(shared_from_this());
    auto tapAction = [weak](GestureRecognizer&) {
        if (auto self = weak.lock())
            self->backgroundTapped();
    };

    // 1. The tiled background, overhanging the screen by 30 points on every
    // side (room for a tilt effect on platforms that have one).
    backgroundScrollView_ = std::make_shared<ScrollView>(root.bounds());
    backgroundScrollView_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    backgroundScrollView_->setScrollEnabled(false);
    // With W = 320 this view is 380 wide, and the offset of 30 set below leaves 30 hidden on
    // either side. Scrolling is off, so a drag can't change that offset.
    backgroundView_ = View::create({0, 0, W + 60, H + 60});
    backgroundView_->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    backgroundView_->setUserInteractionEnabled(true);
    backgroundView_->setBackgroundPatternImage(Image::named("Tile Background"));
    backgroundView_->setAccessibilityIdentifier("login_background");
    backgroundView_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>(tapAction));
    backgroundScrollView_->addSubview(backgroundView_);
    backgroundScrollView_->setContentSize(backgroundView_->bounds().size);
    backgroundScrollView_->setContentOffset({30, 30});
    root.addSubview(backgroundScrollView_);

    // 2. Logo, buttons, forms and the loading cover, in this order.
    logo_ = ImageView::create(Image::named("Big Logo"));
    logo_->setTranslatesAutoresizingMaskIntoConstraints(false);
    logo_->setAlpha(1);
    root.addSubview(logo_);
    ConstraintBuilder(logo_).centerX().install();
    // These are alternatives for one position, so at most one may be active; two would contradict
    // each other. With H = 600 the centre sits at 300, 200 or −60, the last above the top edge and
    // out of the form's way.
    logoYConstraintMiddle_ = atHeight(*logo_, Attribute::CenterY, root, 0.5, 0);
    logoYConstraintDefault_ = atHeight(*logo_, Attribute::CenterY, root, 1.0 / 3, 0);
    logoYConstraintKeyboardUp_ = atHeight(*logo_, Attribute::CenterY, root, -0.1, 0);
    activate(logoYConstraintMiddle_);

    loginWithFacebook_ = makeLoginButton("Login with Facebook", "login_with_facebook_button");
    loginWithFacebook_->setBackgroundColor(Color(63.0 / 255, 92.0 / 255, 148.0 / 255));
    loginWithFacebook_->setTitleColor(Color::white(0.7), ControlState::Highlighted);
    loginWithFacebook_->addTarget([this](Control&) { facebookLoginButtonPressed(); }, ControlEvent::TouchUpInside);
    root.addSubview(loginWithFacebook_);
    ConstraintBuilder(loginWithFacebook_).width().to(root).multipliedBy(0.8).priority(750).install();
    ConstraintBuilder(loginWithFacebook_).width().lessThanOrEqual().plus(344).install();
    ConstraintBuilder(loginWithFacebook_).height().plus(50).install();
    ConstraintBuilder(loginWithFacebook_).centerX().install();
    // The starting place lies 50 above the final one, 350 against 400 for H = 600, so the first
    // animateIn slides the button down as it fades in.
    loginWithFacebookYConstraintHidden_ = atHeight(*loginWithFacebook_, Attribute::CenterY, root, 2.0 / 3, -50);
    loginWithFacebookYConstraintDefault_ = atHeight(*loginWithFacebook_, Attribute::CenterY, root, 2.0 / 3, 0);
    activate(loginWithFacebookYConstraintHidden_);

    loginWithEmail_ = makeLoginButton("Login with Email", "login_with_email_button");
    loginWithEmail_->setBackgroundColor(Color::white());
    const Color dark(24.0 / 255, 24.0 / 255, 24.0 / 255);
    loginWithEmail_->setTitleColor(dark, ControlState::Normal);
    loginWithEmail_->setTitleColor(Color(dark.red, dark.green, dark.blue, 0.7), ControlState::Highlighted);
    loginWithEmail_->addTarget([this](Control&) { emailLoginButtonPressed(); }, ControlEvent::TouchUpInside);
    root.addSubview(loginWithEmail_);
    ConstraintBuilder(loginWithEmail_).width().to(root).multipliedBy(0.8).priority(750).install();
    ConstraintBuilder(loginWithEmail_).width().lessThanOrEqual().plus(344).install();
    ConstraintBuilder(loginWithEmail_).height().plus(50).install();
    ConstraintBuilder(loginWithEmail_).centerX().install();
    // Tied to the Facebook button rather than to the root, so both slide together. The centres are
    // 70 apart and each button is 50 high, which leaves a gap of 20.
    ConstraintBuilder(loginWithEmail_).centerY().to(loginWithFacebook_).plus(70).install();

    auto placePlain = [&](const std::shared_ptr<Button>& button) {
        root.addSubview(button);
        ConstraintBuilder(button).width().to(root).multipliedBy(0.8).install();
        ConstraintBuilder(button).height().plus(30).install();
        ConstraintBuilder(button).centerX().install();
    };
    signUpButton_ = makePlainButton("Not Registered? Sign Up", "not_registered_button");
    signUpButton_->addTarget([this](Control&) { signupButtonPressed(); }, ControlEvent::TouchUpInside);
    placePlain(signUpButton_);
    // Starts lower than it ends: 585 for H = 600, against 545 once animateIn has replaced this
    // constraint.
    signUpButtonYConstraint_ = atHeight(*signUpButton_, Attribute::CenterY, root, 0.9, 45);
    activate(signUpButtonYConstraint_);

    signInButton_ = makePlainButton("Already Registered? Sign In", "sign_in_button");
    signInButton_->addTarget([this](Control&) { signInButtonPressed(); }, ControlEvent::TouchUpInside);
    placePlain(signInButton_);
    activate(atHeight(*signInButton_, Attribute::CenterY, root, 5.0 / 6, 45));

    cancelButton_ = makePlainButton("Go Back", "go_back_button");
    cancelButton_->addTarget([this](Control&) { cancelButtonPressed(); }, ControlEvent::TouchUpInside);
    placePlain(cancelButton_);
    // This is the sign-in button's place too. switchToSignup shows that button and hides this one,
    // switchToLoginWithEmail does the reverse, and switchToLogin hides both.
    activate(atHeight(*cancelButton_, Attribute::CenterY, root, 5.0 / 6, 45));

    // With a root 568 high this form is 260 high, so its three fields start 70 apart. The
    // two-field form below is then 190 high, and (190 − 50) / 2 gives the same 70.
    signUpView_ = makeForm(3, "Sign Up", "signup_button", 130.0 / 284);
    signUpViewYConstraintDefault_ = atHeight(*signUpView_, Attribute::Bottom, root, 2.0 / 3, 140);
    // The form rises by 40 from its default place as it fades in: for H = 600 its bottom goes from
    // 540 to 500. In the keyboard position its centre is at 202 instead.
    signUpViewYConstraintForm_ = atHeight(*signUpView_, Attribute::Bottom, root, 2.0 / 3, 100);
    signUpViewYConstraintKeyboardUp_ = atHeight(*signUpView_, Attribute::CenterY, root, 0.5, -98);
    activate(signUpViewYConstraintDefault_);

    emailLoginView_ = makeForm(2, "Login", "login_button", 95.0 / 284);
    emailLoginViewYConstraintDefault_ = atHeight(*emailLoginView_, Attribute::Bottom, root, 2.0 / 3, 140);
    emailLoginViewYConstraintForm_ = atHeight(*emailLoginView_, Attribute::Bottom, root, 2.0 / 3, 100);
    emailLoginViewYConstraintKeyboardUp_ = atHeight(*emailLoginView_, Attribute::CenterY, root, 0.5, -98);
    activate(emailLoginViewYConstraintDefault_);

    struct FieldSpec {
        const char* identifier;
        const char* placeholder;
        KeyboardKind keyboard;
        bool secure;
    };
    // Specs are matched to fields by position, and at() throws std::out_of_range if there are more
    // specs than fields. formViewReturned reads the texts back by the same positions, so
    // reordering specs means changing it too.
    auto setUpFields = [](QVFormView& form, std::initializer_list<FieldSpec> specs) {
        std::size_t i = 0;
        for (const auto& spec : specs) {
            auto& field = *form.textFields().at(i++);
            field.setAccessibilityIdentifier(spec.identifier);
            field.setPlaceholder(spec.placeholder);
            field.underlyingTextField()->setKeyboardKind(spec.keyboard);
            field.underlyingTextField()->setSecureTextEntry(spec.secure);
        }
    };
    setUpFields(*signUpView_, {{"signup_email_field", "Enter Email", KeyboardKind::EmailAddress, false},
                               {"signup_username_field", "Enter Username", KeyboardKind::Default, false},
                               {"signup_password_field", "Enter Password", KeyboardKind::Default, true}});
    setUpFields(*emailLoginView_,
                {{"login_email_field", "Enter Username or Email", KeyboardKind::EmailAddress, false},
                 {"login_password_field", "Enter Password", KeyboardKind::Default, true}});

    loadingView_ = QVLoadingView::create();
    loadingView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    loadingView_->setAlpha(0);
    loadingView_->setAccessibilityIdentifier("login_loading_view");
    // Added last, so it lies over everything else while a request runs.
    root.addSubview(loadingView_);
    for (const char* format : {"H:|[_loadingView]|", "V:|[_loadingView]|"}) {
        auto constraints = layout::VisualFormat::constraints(format, {{"_loadingView", loadingView_.get()}});
        if (constraints)
            root.addConstraints(*constraints);
    }

    // 3.
    state_ = 0;
    logger().addPageViewEvent("login", std::string("/login/"), false);
}

void QVNativeLoginViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The tilted background follows the device's motion where the platform
    // reports it; desktops report none, so the background stays put here.
    animateIn();
    logger().addExperimentGoal(Goal::loginScreen);
}

void QVNativeLoginViewController::animateIn() {
    auto& root = *view();
    // Only the first appearance moves the logo and the buttons off their
    // starting places; a later one must not fight a form's constraints.
    if (logoYConstraintMiddle_->isActive()) {
        deactivate(logoYConstraintMiddle_);
        activate(logoYConstraintDefault_);
    }
    if (loginWithFacebookYConstraintHidden_->isActive()) {
        deactivate(loginWithFacebookYConstraintHidden_);
        activate(loginWithFacebookYConstraintDefault_);
    }
    auto* facebook = loginWithFacebook_.get();
    auto* email = loginWithEmail_.get();
    auto* rootView = &root;
    // The constraints are swapped before this call, and the layout pass inside the block turns the
    // swap into an animated move; laid out earlier, the views would jump.
    View::animate(0.4, 0.2, AnimationOptions::None, [=] {
        rootView->layoutIfNeeded();
        facebook->setAlpha(1);
        email->setAlpha(1);
    });
    // The old constraint is deactivated before the member is overwritten, or it would stay active
    // with no handle here to switch it off. Later appearances swap in an equal constraint, so the
    // button's place stays the same.
    deactivate(signUpButtonYConstraint_);
    signUpButtonYConstraint_ = atHeight(*signUpButton_, Attribute::CenterY, root, 5.0 / 6, 45);
    activate(signUpButtonYConstraint_);
    auto* signUp = signUpButton_.get();
    View::animate(0.2, 0.4, AnimationOptions::None, [=] {
        rootView->layoutIfNeeded();
        signUp->setAlpha(1);
    });
}

// Callers swap their constraints first, so the layout pass in the block moves the views while they
// fade. Views in neither list keep their alpha. The block refers to the local vectors, so it has
// to run before this method returns.
void QVNativeLoginViewController::animateTransition(std::initializer_list<View*> shown,
                                                    std::initializer_list<View*> hidden) {
    std::vector<View*> toShow(shown), toHide(hidden);
    View* root = view().get();
    View::animate(0.3, 0, AnimationOptions::None, [&] {
        for (auto* v : toShow)
            v->setAlpha(1);
        for (auto* v : toHide)
            v->setAlpha(0);
        root->layoutIfNeeded();
    });
}

// Puts the logo's centre at half the form's top plus 10: a form starting at 240 gives 130, roughly
// midway between the screen's top and the form. The constraint is rebuilt because the target may
// be either form, and the caller has to activate it.
void QVNativeLoginViewController::attachLogoFormConstraintToView(View& form) {
    deactivate(logoYConstraintForm_);
    logoYConstraintForm_ =
        Constraint::create(logo_.get(), Attribute::CenterY, Relation::Equal, &form, Attribute::Top, 0.5, 10);
}

void QVNativeLoginViewController::switchToSignup(KeyboardUp keyboard) {
    // Makes sure the view is loaded: viewDidLoad creates the forms and constraints used here and
    // sets state_ to 0, so it has to run before state_ is compared or changed.
    view();
    const std::int32_t target = keyboard == KeyboardUp::Yes ? 1 : 2;
    if (state_ == target)
        return;
    state_ = target;
    deactivate(signUpViewYConstraintDefault_);
    deactivate(logoYConstraintDefault_);
    // In both branches a view's old constraint goes before its new one comes, so two vertical
    // positions for it aren't active together.
    if (keyboard == KeyboardUp::Yes) {
        deactivate(signUpViewYConstraintForm_);
        activate(signUpViewYConstraintKeyboardUp_);
        deactivate(logoYConstraintForm_);
        activate(logoYConstraintKeyboardUp_);
    } else {
        deactivate(signUpViewYConstraintKeyboardUp_);
        activate(signUpViewYConstraintForm_);
        deactivate(logoYConstraintKeyboardUp_);
        attachLogoFormConstraintToView(*signUpView_);
        activate(logoYConstraintForm_);
    }
    animateTransition({signUpView_.get(), signInButton_.get()},
                      {loginWithFacebook_.get(), loginWithEmail_.get(), signUpButton_.get(), cancelButton_.get()});
}

// Mirrors switchToSignup with states 3 and 4, the email form in place of the sign-up form, and the
// cancel button in place of the sign-in button. A change to the steps of one usually has to be
// made in the other.
void QVNativeLoginViewController::switchToLoginWithEmail(KeyboardUp keyboard) {
    view();
    const std::int32_t target = keyboard == KeyboardUp::Yes ? 3 : 4;
    if (state_ == target)
        return;
    state_ = target;
    deactivate(emailLoginViewYConstraintDefault_);
    deactivate(logoYConstraintDefault_);
    if (keyboard == KeyboardUp::Yes) {
        deactivate(emailLoginViewYConstraintForm_);
        activate(emailLoginViewYConstraintKeyboardUp_);
        deactivate(logoYConstraintForm_);
        activate(logoYConstraintKeyboardUp_);
    } else {
        deactivate(emailLoginViewYConstraintKeyboardUp_);
        activate(emailLoginViewYConstraintForm_);
        deactivate(logoYConstraintKeyboardUp_);
        attachLogoFormConstraintToView(*emailLoginView_);
        activate(logoYConstraintForm_);
    }
    animateTransition({emailLoginView_.get(), cancelButton_.get()},
                      {loginWithFacebook_.get(), loginWithEmail_.get(), signUpButton_.get(), signInButton_.get()});
}

void QVNativeLoginViewController::switchToLogin() {
    view();
    if (state_ == 0)
        return;
    state_ = 0;
    // Both forms give up the keyboard: a focused field of the form being
    // hidden would otherwise go on taking keys unseen.
    signUpView_->resignFirstResponder();
    emailLoginView_->resignFirstResponder();
    // All six alternatives are cleared, whichever form was open, before the three defaults come
    // back. The loop takes addresses to avoid copying the shared pointers.
    for (auto* c : {&signUpViewYConstraintForm_, &signUpViewYConstraintKeyboardUp_, &emailLoginViewYConstraintForm_,
                    &emailLoginViewYConstraintKeyboardUp_, &logoYConstraintForm_, &logoYConstraintKeyboardUp_})
        deactivate(*c);
    activate(signUpViewYConstraintDefault_);
    activate(emailLoginViewYConstraintDefault_);
    activate(logoYConstraintDefault_);
    animateTransition({loginWithFacebook_.get(), loginWithEmail_.get(), signUpButton_.get()},
                      {signUpView_.get(), emailLoginView_.get(), signInButton_.get(), cancelButton_.get()});
}

void QVNativeLoginViewController::formViewTextFieldSelected(QVFormView& form, QVTextField&) {
    // Focus in a fully transparent form is ignored, so a hidden form can't switch the screen's
    // state.
    if (form.alpha() <= 0)
        return;
    // The form makes room for a keyboard that rises over it. Without one
    // (a desktop's hardware keyboard) it stays where the pointer expects it:
    // moved, the next click aimed at a field would land on the background.
    if (!OnScreenKeyboard::main().coversWindowWhileEditing)
        return;
    if (&form == signUpView_.get())
        switchToSignup(KeyboardUp::Yes);
    else if (&form == emailLoginView_.get())
        switchToLoginWithEmail(KeyboardUp::Yes);
}

// Brings the form back from its keyboard position. If it wasn't moved there, the state is already
// 2 or 4 and the switch returns at once.
void QVNativeLoginViewController::formViewFinishedEditing(QVFormView& form) {
    if (&form == signUpView_.get())
        switchToSignup(KeyboardUp::No);
    else if (&form == emailLoginView_.get())
        switchToLoginWithEmail(KeyboardUp::No);
}

// Acts only in the two keyboard states. In 2 or 4 a tap leaves the focus as it is, and in 0 there
// is no form to move back.
void QVNativeLoginViewController::backgroundTapped() {
    if (state_ == 3) {
        emailLoginView_->resignFirstResponder();
        switchToLoginWithEmail(KeyboardUp::No);
    } else if (state_ == 1) {
        signUpView_->resignFirstResponder();
        switchToSignup(KeyboardUp::No);
    }
}

void QVNativeLoginViewController::startLoading() {
    loadingView_->activityIndicator()->startAnimating();
    auto* cover = loadingView_.get();
    View::animate(0.2, [cover] { cover->setAlpha(1); });
}

void QVNativeLoginViewController::stopLoading() {
    loadingView_->activityIndicator()->stopAnimating();
    auto* cover = loadingView_.get();
    View::animate(0.2, [cover] { cover->setAlpha(0); });
}

void QVNativeLoginViewController::login() {
    if (auto delegate = delegate_.lock())
        delegate->nativeLoginViewControllerLoggedIn(*this);
}

// --- Requests ---------------------------------------------------------------------------------------

std::string QVNativeLoginViewController::loginFormText(const QVFormView& form, std::size_t index) const {
    return form.textFields().at(index)->text();
}

// The two forms treat gaps differently: sign-up explains the first problem in an alert, while
// email login does nothing until both texts are filled in.
void QVNativeLoginViewController::formViewReturned(QVFormView& form) {
    if (&form == signUpView_.get()) {
        std::string email = loginFormText(form, 0);
        std::string username = loginFormText(form, 1);
        std::string password = loginFormText(form, 2);
        // All three arguments are strings and their order differs from that of the fields, so a
        // swap would compile unnoticed.
        if (!validateUsername(username, password, email))
            return;
        startLoading();
        send("/device/account/register/",
             {{"username", username}, {"email", email}, {"password", password}}, LoginReply::Kind::SignUp);
        // Stored as the request is sent, whatever its outcome; both form routes store 2 and the
        // Facebook route stores 1.
        AppProperties::setLoginMethod(2);
        switchToSignup(KeyboardUp::No);
    } else if (&form == emailLoginView_.get()) {
        std::string username = loginFormText(form, 0);
        std::string password = loginFormText(form, 1);
        if (!username.empty() && !password.empty())
            loginWithUsername(username, password);
    }
}

// Stops at the first failure, in the order email, username, password, so one attempt raises at
// most one alert. A valid email with the other two empty reports just the username.
bool QVNativeLoginViewController::validateUsername(const std::string& username, const std::string& password,
                                                   const std::string& email) {
    if (!LoginReply::validEmailAddress(email)) {
        showAlert("Invalid Email", "Please provide a valid email address.");
        return false;
    }
    if (username.empty()) {
        showAlert("Invalid Username", "Please provide a username.");
        return false;
    }
    if (password.empty()) {
        showAlert("Invalid Password", "Please provide a password.");
        return false;
    }
    return true;
}

void QVNativeLoginViewController::loginWithUsername(const std::string& username, const std::string& password) {
    emailLoginView_->resignFirstResponder();
    startLoading();
    send("/device/authenticate/", {{"username", username}, {"password", password}}, LoginReply::Kind::Login);
    AppProperties::setLoginMethod(2);
}

void QVNativeLoginViewController::facebookLoginButtonPressed() {
    std::weak_ptr<QVNativeLoginViewController> weak =
        std::static_pointer_cast<QVNativeLoginViewController>(shared_from_this());
    // The loading cover isn't raised until loginWithFacebookAccessToken runs, so the early returns
    // in this callback have nothing to lift.
    platform::SocialLogin::shared().logIn(
        {"email", "user_friends", "public_profile"},
        [weak](platform::Result<platform::SocialLogin::LoginResult> result) {
            // The login may end after the screen has gone; its result is then dropped.
            auto self = weak.lock();
            if (!self)
                return;
            if (!result) {
                // The fixed text has 72 characters and a 64-bit number needs at most 20 with its
                // sign, so the message fits without being cut.
                char message[128];
                std::snprintf(message, sizeof message,
                              "Failed to login with Facebook with Error Code: %ld. Please try again later.",
                              result.error().code);
                self->showAlert("Login Failed", message);
                return;
            }
            // Cancelling isn't treated as an error: it ends quietly, as does a missing or empty
            // token.
            if (result->cancelled || !result->token || result->token->empty())
                return;
            self->loginWithFacebookAccessToken(*result->token);
        });
}

void QVNativeLoginViewController::loginWithFacebookAccessToken(const std::string& token) {
    startLoading();
    send("/device/authenticate/", {{"fb_access_token", token}}, LoginReply::Kind::Login);
    AppProperties::setLoginMethod(1);
}

void QVNativeLoginViewController::send(const std::string& path, std::map<std::string, std::string> form,
                                       LoginReply::Kind kind) {
    auto& settings = Settings::sharedInstance();
    // The map was passed by value, so these entries go into this method's own copy. An entry the
    // caller had put under either key is overwritten.
    form["client_id"] = settings.requiredText("Client ID");
    form["client_secret"] = settings.requiredText("Client Secret");
    auto client = restClientFactory_();
    auto self = std::static_pointer_cast<QVNativeLoginViewController>(shared_from_this());
    // The callbacks hold the screen, and the client, until one of them has
    // run; the client is let go on a later turn, outside its own callback.
    auto keep = std::make_shared<std::shared_ptr<RestClient>>(client);
    // Moves the client out of the holder both callbacks share and into an empty posted task, whose
    // destruction drops this reference. A path that skipped this would leave the client held for
    // as long as its callbacks exist.
    auto release = [keep] {
        platform::RunLoop::main().post([client = std::move(*keep)] {});
    };
    client->executeRequest(
        Request::POST(QuoravelURL(path, QuoravelURL::Endpoint::appInternal), std::nullopt, std::move(form)), false,
        [self, kind, release](const platform::HttpResponse&, const nlohmann::json& body) {
            self->processResponse(body, kind);
            release();
        },
        [self, kind, release](const platform::Error&, const std::optional<nlohmann::json>& body) {
            // The error itself isn't used: the body, if there is one, decides the outcome on the
            // same path as a normal reply.
            self->processResponse(body, kind);
            release();
        });
}

void QVNativeLoginViewController::processResponse(const std::optional<nlohmann::json>& body, LoginReply::Kind kind) {
    if (auto token = LoginReply::accessToken(body)) {
        // Kept in memory either way: the session goes on, but a login the
        // disk didn't take is gone at the next start, which the listener
        // is told rather than find out then.
        auto kept = AppProperties::setCurrentAccessToken(*token);
        // The token is set before this call, so the delegate can already rely on it. The loading
        // cover is not lifted on this path.
        login();
        // The delegate hears of the failed save after the login itself, and is locked afresh
        // because it may have been released during that first call.
        if (!kept)
            if (auto delegate = delegate_.lock())
                delegate->nativeLoginViewControllerCouldNotKeepLogin(*this, kept.error());
        return;
    }
    // The fields aren't cleared, so what was typed is still there for another try once the cover
    // has faded.
    showAlert(LoginReply::failureTitle(kind), LoginReply::failureMessage(body, kind));
    stopLoading();
}

void QVNativeLoginViewController::showAlert(const std::string& title, const std::string& message) {
    auto alert = AlertController::create(title, message);
    alert->addAction(AlertAction::create("OK", AlertActionStyle::Default));
    present(alert, Animated::Yes);
}

} // namespace quoravel::nativescreens
