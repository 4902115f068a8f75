#include "nativescreens/QVSetwaveInfoView.h"

#include <glib.h>

#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/layout/ConstraintBuilder.h"

#include <glib.h>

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

double QVSetwaveInfoView::titleHeight(const std::string& text) const {
    return TextLayout::boundingSize(AttributedString(text), title_->font(), measuringWidth).height + 2;
}

std::optional<std::string> QVSetwaveInfoView::cutTitle(const std::string& title, std::size_t rounds) {
    if (rounds == 0)
        return title;
    // Each round cuts seven characters of what is shown: the first round
    // seven of the title's own, each later one the "..." and four more.
    auto kept = droppingLastCharacters(title, 7 + 4 * (rounds - 1));
    if (!kept || kept->empty())
        return std::nullopt;
    return *kept + "...";
}

void QVSetwaveInfoView::layoutSubviews() {
    View::layoutSubviews();
    double h = titleHeight(title_->text());
    if (h > maximumTitleHeight) {
        // Cut round by round until the title fits, as few as need be. The
        // rounds are found by a search, from the short end, not one by one:
        // a title of thousands of characters (anything the service sends)
        // took as many layouts of itself.
        const std::string title = title_->text();
        const std::size_t characters = static_cast<std::size_t>(g_utf8_strlen(title.data(), static_cast<gssize>(title.size())));
        // The last round that leaves a character (none: nothing to cut).
        std::size_t last = characters > 7 ? (characters - 7 - 1) / 4 + 1 : 0;
        auto fits = [&](std::size_t rounds) { return titleHeight(*cutTitle(title, rounds)) <= maximumTitleHeight; };
        if (last > 0) {
            std::size_t found = last; // too little left to cut: the last round stays
            if (fits(last)) {
                // From the short end, twice as many characters each step,
                // until one does not fit; then halve between.
                std::size_t fitting = last, tooLong = 0, step = 16;
                while (fitting > step && fits(fitting - step)) {
                    fitting -= step;
                    step *= 2;
                }
                tooLong = fitting > step ? fitting - step : 0;
                while (fitting - tooLong > 1) {
                    const std::size_t middle = tooLong + (fitting - tooLong) / 2;
                    if (fits(middle))
                        fitting = middle;
                    else
                        tooLong = middle;
                }
                found = fitting;
            }
            title_->setText(*cutTitle(title, found));
            h = titleHeight(title_->text());
        }
    }
    // Changing the constant marks the tree; the layout pass goes round again.
    if (wrapperViewHeightConstraint_->constant() != h + 10)
        wrapperViewHeightConstraint_->setConstant(h + 10);
}

} // namespace quoravel::nativescreens
