#include "nativescreens/QVSetwaveInfoView.h"

#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::nativescreens {

using namespace platform::ui;
using layout::Attribute;
using layout::ConstraintBuilder;

QVSetwaveInfoView::QVSetwaveInfoView(const Rect& frame) : View(frame) {
    wrapperView_ = View::create();
    wrapperView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    wrapperView_->setBackgroundColor(Color::clear());
    wrapperView_->setOpaque(false);
    addSubview(wrapperView_);

    title_ = Label::create();
    title_->setTranslatesAutoresizingMaskIntoConstraints(false);
    title_->setFont(Font::named("OpenSans-Bold", 14).value_or(Font::boldSystemFont(14)));
    title_->setTextAlignment(TextAlignment::Center);
    title_->setTextColor(Color::white());
    title_->setNumberOfLines(0);
    title_->setUserInteractionEnabled(false);
    wrapperView_->addSubview(title_);

    uploder_ = Label::create();
    uploder_->setTranslatesAutoresizingMaskIntoConstraints(false);
    uploder_->setFont(Font::named("OpenSans", 12).value_or(Font::systemFont(12)));
    uploder_->setTextAlignment(TextAlignment::Center);
    uploder_->setTextColor(Color::white(0.5));
    wrapperView_->addSubview(uploder_);

    ConstraintBuilder(wrapperView_).centerX().install();
    ConstraintBuilder(wrapperView_).centerY().install();
    ConstraintBuilder(wrapperView_).width().toSuperview().install();
    wrapperViewHeightConstraint_ = ConstraintBuilder(wrapperView_).height().plus(16).install();

    ConstraintBuilder(uploder_).left().install();
    ConstraintBuilder(uploder_).bottom().install();
    ConstraintBuilder(uploder_).width().toSuperview().install();
    ConstraintBuilder(uploder_).height().plus(16).install();

    // The title reaches 12 points above the wrapper (a negative top inset),
    // so the lines the height was measured for have room over the "by" line.
    ConstraintBuilder(title_).top().minus(12).install();
    ConstraintBuilder(title_).bottom().to(uploder_, Attribute::Top).install();
    ConstraintBuilder(title_).left().install();
    ConstraintBuilder(title_).width().toSuperview().install();
}

void QVSetwaveInfoView::setTitle(std::string title) {
    title_->setText(std::move(title));
    setNeedsLayout();
}

void QVSetwaveInfoView::setUploader(const std::string& name) { uploder_->setText(name.empty() ? "" : "by " + name); }

std::optional<std::string> QVSetwaveInfoView::droppingLastCharacters(const std::string& text, std::size_t count) {
    std::size_t end = text.size();
    for (std::size_t dropped = 0; dropped < count; ++dropped) {
        if (end == 0)
            return std::nullopt;
        --end;
        // Step back over continuation bytes to the character's first byte.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    return text.substr(0, end);
}

double QVSetwaveInfoView::titleHeight() const {
    return TextLayout::boundingSize(AttributedString(title_->text()), title_->font(), measuringWidth).height + 2;
}

void QVSetwaveInfoView::layoutSubviews() {
    View::layoutSubviews();
    double h = titleHeight();
    while (h > maximumTitleHeight) {
        auto shorter = droppingLastCharacters(title_->text(), 7);
        // Too little left to cut (a few characters over several lines):
        // the title stays as it is.
        if (!shorter || shorter->empty())
            break;
        title_->setText(*shorter + "...");
        h = titleHeight();
    }
    // Changing the constant marks the tree; the layout pass goes round again.
    if (wrapperViewHeightConstraint_->constant() != h + 10)
        wrapperViewHeightConstraint_->setConstant(h + 10);
}

} // namespace quoravel::nativescreens
