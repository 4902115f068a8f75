/*
 * Builds and drives a table row with a number on the left, text in the middle and a sprite
 * animation near the right edge. The constructor makes the parts once; the setters then change
 * only number, colours and animation state, so a cell can be reused for another row. Starting and
 * stopping go through a flag shared with blocks posted to the main run loop, so the latest request
 * wins. The text frames are computed on each layout pass, while the separator, selection lines and
 * animation hang on constraints.
 */
#include "player/QVTrackListCell.h"

#include "player/PlayerStyle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/layout/ConstraintBuilder.h"

namespace quoravel::player {

using namespace platform::ui;
using layout::ConstraintBuilder;

namespace {

// Takes channels on the 0 to 255 scale and fixes alpha at 1: 128 becomes about 0.502.
Color rgb(double r, double g, double b) { return {r / 255, g / 255, b / 255, 1}; }
const Color greyText = rgb(128, 128, 128);
const Color detailGrey = Color::gray(0.63);
const Color selectedText = rgb(88, 159, 195);

} // namespace

QVTrackListCell::QVTrackListCell(TableViewCellStyle style, std::optional<std::string> reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
    textLabel()->setTextColor(greyText);
    textLabel()->setFont(PlayerStyle::font("OpenSans-Bold", 12));
    if (detailTextLabel()) {
        detailTextLabel()->setTextColor(detailGrey);
        detailTextLabel()->setFont(PlayerStyle::font("OpenSans", 12));
    }
    setBackgroundColor(Color::clear());

    // One device pixel in points: 0.5 on a screen of scale 2, about 0.33 at scale 3.
    const double hairline = 1 / Screen::main().scale;
    auto separator = View::create();
    separator->setBackgroundColor(Color::black(0.15));
    separator->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView()->addSubview(separator);
    ConstraintBuilder(separator).bottom().install();
    ConstraintBuilder(separator).left().install();
    ConstraintBuilder(separator).right().install();
    ConstraintBuilder(separator).height().plus(hairline).install();

    // The number fills the first 50 points, which is where the text frames in layoutSubviews
    // begin.
    number_ = Label::create({0, 0, 50, 50});
    number_->setTextAlignment(TextAlignment::Center);
    number_->setFont(PlayerStyle::font("OpenSans-Semibold", 22));
    number_->setBackgroundColor(Color::clear());
    number_->setTextColor(greyText);
    number_->setText("0");
    contentView()->addSubview(number_);

    auto selected = View::create({0, 0, frame().width(), 50.5});
    selected->setBackgroundColor(rgb(230, 241, 246));
    // The first pass pins a line to the top edge, the second to the bottom.
    for (bool top : {true, false}) {
        auto line = View::create();
        line->setBackgroundColor(rgb(205, 226, 237));
        line->setTranslatesAutoresizingMaskIntoConstraints(false);
        selected->addSubview(line);
        (top ? ConstraintBuilder(line).top() : ConstraintBuilder(line).bottom()).install();
        ConstraintBuilder(line).left().install();
        ConstraintBuilder(line).right().install();
        ConstraintBuilder(line).height().plus(hairline).install();
    }
    setSelectedBackgroundView(selected);

    trackAnimation_ = ImageView::create();
    // The still image is taken from the frames before they are moved into the view, since nothing
    // could be read from them afterwards. With no such image the view simply has no frames.
    if (auto sheet = Image::named("Full Player Playing Animation Blue")) {
        auto frames = sheet->sprites({8, 10}, 11);
        if (!frames.empty())
            trackAnimation_->setImage(frames.front());
        trackAnimation_->setAnimationImages(std::move(frames));
    }
    trackAnimation_->setAnimationDuration(1.2);
    trackAnimation_->setContentMode(ContentMode::Center);
    trackAnimation_->setHidden(true);
    trackAnimation_->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView()->addSubview(trackAnimation_);
    ConstraintBuilder(trackAnimation_).top().install();
    ConstraintBuilder(trackAnimation_).right().minus(15).install();
    ConstraintBuilder(trackAnimation_).bottom().install();
}

void QVTrackListCell::setIndex(long index) {
    index_ = index;
    number_->setText(std::to_string(index));
}

// The flag changes at once, the view only when the posted block runs. After a start and a stop in
// the same turn, the first block sees false and does nothing, and the second stops the view. The
// block holds the view weakly and shares the flag, so it may outlive the cell.
void QVTrackListCell::startAnimating() {
    *wantsAnimation_ = true;
    std::weak_ptr<ImageView> animation = trackAnimation_;
    auto wants = wantsAnimation_;
    platform::RunLoop::main().post([animation, wants] {
        if (auto view = animation.lock(); view && *wants)
            view->startAnimating();
    });
}

void QVTrackListCell::stopAnimating() {
    *wantsAnimation_ = false;
    std::weak_ptr<ImageView> animation = trackAnimation_;
    auto wants = wantsAnimation_;
    platform::RunLoop::main().post([animation, wants] {
        if (auto view = animation.lock(); view && !*wants)
            view->stopAnimating();
    });
}

// The base pass runs first so that the frames set here have the last word. In a cell 320 points
// wide the text is 220 wide, from 50 to 270, which leaves 50 points at the right for the
// animation.
void QVTrackListCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const double width = bounds().width();
    switch (style()) {
    case TableViewCellStyle::Subtitle:
        textLabel()->setFrame({50, 6, width - 100, 20});
        if (detailTextLabel()) {
            detailTextLabel()->setFrame({50, 23, width - 100, 20});
            detailTextLabel()->setAlpha(1);
        }
        break;
    case TableViewCellStyle::Default:
        textLabel()->setFrame({50, 0, width - 100, bounds().height()});
        if (detailTextLabel())
            detailTextLabel()->setAlpha(0);
        break;
    default: break;
    }
}

void QVTrackListCell::setSelected(bool selected, Animated animated) {
    TableViewCell::setSelected(selected, animated);
    textLabel()->setTextColor(selected ? selectedText : greyText);
    number_->setTextColor(selected ? selectedText : greyText);
    if (detailTextLabel())
        detailTextLabel()->setTextColor(selected ? selectedText : detailGrey);
}

} // namespace quoravel::player
