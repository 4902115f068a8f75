/*
 * Shows a short message over the key window and takes it away again. Displaying one hides the
 * toast in the shared slot, puts a new one there and runs a single keyframe animation, whose
 * completion removes the toast and its centring constraints. The slot still holds the last toast
 * after it has left the window, until the next one replaces it.
 */
#include "views/FeedbackView.h"

#include "platform/ui/VisualEffectView.h"
#include "platform/ui/Window.h"
#include "platform/ui/layout/ConstraintBuilder.h"
#include "views/HexColor.h"

namespace quoravel::views {

using namespace platform::ui;
using layout::ConstraintBuilder;

namespace {

// Returned by reference so that callers can replace the toast as well as read it. The slot is
// empty until the first display.
std::shared_ptr<FeedbackView>& currentSlot() {
    static std::shared_ptr<FeedbackView> current;
    return current;
}

} // namespace

FeedbackView::FeedbackView(const Rect& frame) : View(frame) {
    imageView_ = ImageView::create();
    titleLabel_ = Label::create();

    layer().setCornerRadius(6);
    setClipsToBounds(true);

    auto background = VisualEffectView::create(BlurEffectStyle::Dark);
    addSubview(background);
    layout::constrainToSuperviewBounds(*background);

    imageView_->setTintColor(HexColor::literal("#FFFFFF"));
    if (auto font = Font::named("OpenSans-SemiBold", 16))
        titleLabel_->setFont(*font);
    titleLabel_->setTextColor(HexColor::literal("#FFFFFF"));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setLineBreakMode(LineBreakMode::WordWrap);
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setPreferredMaxLayoutWidth(160);

    auto topSpacer = View::create();
    auto bottomSpacer = View::create();
    // All four views must be in the tree before the constraints below can relate them to each
    // other and to the toast. The autoresizing masks are turned off so that they add no competing
    // constraints.
    for (View* view : std::initializer_list<View*>{topSpacer.get(), bottomSpacer.get(), imageView_.get(),
                                                   titleLabel_.get()}) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        addSubview(view->shared_from_this());
    }
    ConstraintBuilder(topSpacer).width().install();
    ConstraintBuilder(topSpacer).centerX().install();
    ConstraintBuilder(topSpacer).top().install();

    ConstraintBuilder(*imageView_).top().to(topSpacer, layout::Attribute::Bottom).install();
    ConstraintBuilder(*imageView_).centerX().install();
    ConstraintBuilder(*imageView_).width().lessThanOrEqual().toSuperview().install();

    ConstraintBuilder(*titleLabel_).top().to(*imageView_, layout::Attribute::Bottom).plus(10).install();
    ConstraintBuilder(*titleLabel_).centerX().install();
    // At the toast's own width of 150 the label gets at most 150 - 20 = 130 points, which leaves
    // 10 on either side as it is centred.
    ConstraintBuilder(*titleLabel_).width().lessThanOrEqual().toSuperview().minus(20).install();

    ConstraintBuilder(bottomSpacer).width().install();
    ConstraintBuilder(bottomSpacer).centerX().install();
    ConstraintBuilder(bottomSpacer).top().to(*titleLabel_, layout::Attribute::Bottom).install();
    ConstraintBuilder(bottomSpacer).bottom().install();
    // Equal spacers centre the icon and text as one block. With an icon 40 high, the gap of 10 and
    // a text 22 high, 150 - 72 = 78 points remain and each spacer gets 39.
    ConstraintBuilder(bottomSpacer).height().to(topSpacer).install();
}

void FeedbackView::display(const std::string& text, std::shared_ptr<const Image> image,
                           const std::string& accessibilityIdentifier) {
    Window* window = Window::keyWindow();
    if (!window)
        return;
    // Hidden, not removed: the old toast's own completion still has to take it and its constraints
    // off the window.
    if (auto& current = currentSlot())
        current->setHidden(true);

    auto toast = std::make_shared<FeedbackView>();
    toast->setTranslatesAutoresizingMaskIntoConstraints(false);
    toast->setAlpha(0);
    // As a template the icon is drawn in the white tint set by the constructor, whatever its own
    // colours are.
    toast->imageView_->setImage(image ? image->withRenderingMode(Image::RenderingMode::AlwaysTemplate) : nullptr);
    toast->titleLabel_->setText(text);
    toast->titleLabel_->setAccessibilityIdentifier(accessibilityIdentifier);

    window->addSubview(toast);
    currentSlot() = toast;
    // Kept in a list because the completion has to take exactly these two off the window again.
    std::vector<std::shared_ptr<layout::Constraint>> centring = {
        ConstraintBuilder(toast).centerX().install(),
        ConstraintBuilder(toast).centerY().install(),
    };

    std::weak_ptr<View> weakWindow = window->weak_from_this();
    View::animateKeyframes(
        displayDuration, 0, KeyframeAnimationOptions::None,
        [&toast] {
            // Start and length are fractions of displayDuration: 0.03 * 3.0 = 0.09 s to fade in,
            // and the fade-out starts at 0.97 * 3.0 = 2.91 s. The captures by reference need these
            // blocks to run before display returns.
            View::addKeyframe(0.0, 0.03, [&toast] { toast->setAlpha(1); });
            View::addKeyframe(0.97, 0.03, [&toast] { toast->setAlpha(0); });
        },
        // Weak: the window holds the toast until this ends; the toast's own
        // layer holds this completion.
        [weakToast = std::weak_ptr<FeedbackView>(toast), centring, weakWindow](bool) {
            // With the window gone there is nothing to remove the constraints from, so each is
            // switched off by itself.
            if (auto window = weakWindow.lock())
                window->removeConstraints(centring);
            else
                for (const auto& constraint : centring)
                    constraint->setActive(false);
            if (auto toast = weakToast.lock())
                toast->removeFromSuperview();
        });
}

void FeedbackView::killCurrentFeedbackView() {
    if (auto& current = currentSlot())
        current->setHidden(true);
}

std::shared_ptr<FeedbackView> FeedbackView::currentFeedbackView() { return currentSlot(); }

} // namespace quoravel::views
