/*
 * Builds a column of n text fields above a full-width button and turns their keyboard events into
 * delegate calls. The constructor creates every subview and points each inner text field at one
 * shared FieldEvents object, which forwards begin-editing and return events to the form's private
 * handlers. The return handler finds the next field through the tag, so the tags and the order of
 * textFields_ have to stay in step.
 */
#include "nativescreens/QVFormView.h"

#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::nativescreens {

using namespace platform::ui;

// The fields' delegate: the form itself cannot be handed out weakly while
// it is being made, so this small object stands for it.
class QVFormView::FieldEvents : public TextFieldDelegate {
public:
    explicit FieldEvents(QVFormView& form) : form_(form) {}
    bool textFieldShouldBeginEditing(TextField& field) override { return form_.fieldShouldBeginEditing(field); }
    bool textFieldShouldReturn(TextField& field) override { return form_.fieldShouldReturn(field); }

private:
    // A plain reference rather than an owning pointer: the form already owns this object, and a
    // second owner would close a cycle.
    QVFormView& form_;
};

QVFormView::QVFormView(unsigned n, const Rect& frame) : View(frame) {
    fieldEvents_ = std::make_shared<FieldEvents>(*this);

    continueButton_ = QVNativeButton::create();
    continueButton_->setTranslatesAutoresizingMaskIntoConstraints(false);
    continueButton_->setBackgroundColor(Color(82.0 / 255, 181.0 / 255, 73.0 / 255));
    continueButton_->setOpaque(true);
    continueButton_->setTitle("Continue", ControlState::Normal);
    continueButton_->setTitleColor(Color::white(0.7), ControlState::Highlighted);
    continueButton_->addTarget([this](Control&) { continueButtonPressed(); }, ControlEvent::TouchUpInside);
    addSubview(continueButton_);
    layout::ConstraintBuilder(continueButton_).bottom().install();
    layout::ConstraintBuilder(continueButton_).left().install();
    layout::ConstraintBuilder(continueButton_).height().plus(50).install();
    layout::ConstraintBuilder(continueButton_).width().toSuperview().install();

    // With n = 0 the loop is skipped, so the division by n below isn't reached and the form holds
    // just the button.
    for (unsigned i = 0; i < n; ++i) {
        auto field = QVTextField::create();
        field->setTranslatesAutoresizingMaskIntoConstraints(false);
        field->underlyingTextField()->setDelegate(fieldEvents_);
        // fieldShouldReturn adds one to this tag to find the next field, so it must equal the
        // index in textFields_.
        field->setTag(static_cast<long>(i));
        textFields_.push_back(field);
        addSubview(field);
        // Field i's top at i × (height − 50) / n from the form's top. The
        // layout works in window coordinates, where a multiplier on a
        // position would also scale the form's own offset, so an invisible
        // guide of that height (a size scales cleanly) stands above it.
        if (i == 0) {
            layout::ConstraintBuilder(field).top().install();
        } else {
            auto guide = View::create();
            guide->setTranslatesAutoresizingMaskIntoConstraints(false);
            guide->setUserInteractionEnabled(false);
            guide->setOpaque(false);
            guide->setHidden(true);
            insertSubview(guide, 0);
            // The cast avoids an integer division, which would give 0 for every i below n. With n
            // = 3 and a form 260 high, the guides are 70 and 140 high, so the fields start at 0,
            // 70 and 140 and the button at 210.
            const double fraction = static_cast<double>(i) / n;
            layout::ConstraintBuilder(guide).top().install();
            layout::ConstraintBuilder(guide).left().install();
            layout::ConstraintBuilder(guide).width().plus(1).install();
            layout::ConstraintBuilder(guide).height().to(*this).multipliedBy(fraction).minus(50 * fraction).install();
            layout::ConstraintBuilder(field).top().to(guide, layout::Attribute::Bottom).install();
        }
        layout::ConstraintBuilder(field).left().install();
        layout::ConstraintBuilder(field).height().plus(50).install();
        layout::ConstraintBuilder(field).width().toSuperview().install();
    }
}

QVFormView::~QVFormView() = default;

bool QVFormView::fieldShouldBeginEditing(TextField& field) {
    // The event comes from the inner text field, while the delegate is told about the QVTextField
    // around it, hence the step up to the superview.
    if (auto* box = dynamic_cast<QVTextField*>(field.superview())) {
        if (auto delegate = delegate_.lock())
            delegate->formViewTextFieldSelected(*this, *box);
    }
    return true;
}

bool QVFormView::fieldShouldReturn(TextField& field) {
    auto* box = dynamic_cast<QVTextField*>(field.superview());
    if (!box)
        return true;
    // With three fields, tag 0 leads to field 1, while tag 2 gives 3, which is past the end and
    // marks the last field.
    auto next = static_cast<std::size_t>(box->tag()) + 1;
    if (next >= textFields_.size()) {
        if (auto delegate = delegate_.lock())
            delegate->formViewFinishedEditing(*this);
        resignFirstResponder();
    } else {
            textFields_[next]->underlyingTextField()->becomeFirstResponder();
        }
        return true;
    }
    
    bool QVFormView::resignFirstResponder() {
        // The call stands to the left of && so that it runs for each field; the other way round,
        // the first refusal would short-circuit the rest. A form without fields returns true.
        bool all = true;
        for (const auto& field : textFields_)
            all = field->underlyingTextField()->resignFirstResponder() && all;
        return all;
    }
    
    void QVFormView::continueButtonPressed() {
        if (auto delegate = delegate_.lock())
            delegate->formViewReturned(*this);
    }
    
    } // namespace quoravel::nativescreens
    
