/*
 * Draws one tab: an image above a title, centred together as a block. State and tint changes go
 * through `refresh`, which picks image and colour and asks for a new layout. The layout then fits
 * title and image to the button's bounds, so both may change size with the selection or the width.
 */
#include "platform/ui/controllers/TabBarButton.h"

#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

#include <algorithm>
#include <cmath>

namespace quoravel::platform::ui {

namespace {

const Color unselectedColor = Color::gray(0.57);

// Pictures take the tab's colour unless made to keep their own.
std::shared_ptr<const Image> asTemplate(const std::shared_ptr<const Image>& image) {
    // A null image, one that keeps its own colours and one that is already a template are handed
    // back unchanged.
    if (!image || image->renderingMode() == Image::RenderingMode::AlwaysOriginal || image->isTemplate())
        return image;
    return image->withRenderingMode(Image::RenderingMode::AlwaysTemplate);
}

// On whole device pixels, so thin icon strokes stay sharp.
double onPixel(double points) {
    // The scale is held to at least 1, which also rules out dividing by zero. At scale 2, 10.3
    // points become 20.6 pixels, rounded to 21, giving 10.5.
    const double scale = std::max(1.0, Screen::main().scale);
    return std::round(points * scale) / scale;
}

} // namespace

TabBarButton::TabBarButton(TabBarItem item, const Rect& frame) : Control(frame), item_(std::move(item)) {
    item_.image = asTemplate(item_.image);
    item_.selectedImage = asTemplate(item_.selectedImage);
    imageView_ = ImageView::create();
    // Touches on the image or title must reach the button itself, which is the control that
    // reports them.
    imageView_->setUserInteractionEnabled(false);
    imageView_->setContentMode(ContentMode::ScaleAspectFit);
    titleLabel_ = Label::create();
    titleLabel_->setUserInteractionEnabled(false);
    titleLabel_->setFont(Font::systemFont(titleFontSize));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setText(item_.title.value_or(""));
    titleLabel_->setHidden(!item_.title || item_.title->empty());
    setOpaque(false);
    refresh();
    // The subviews are added by the first layout: a view made in its own
    // constructor has no owner yet to hand out.
}

void TabBarButton::stateDidChange() { refresh(); }

void TabBarButton::tintColorDidChange() { refresh(); }

void TabBarButton::refresh() {
    const bool selected = isSelected();
    // Without a selected image the normal one serves both states, and only the colour changes.
    imageView_->setImage(selected && item_.selectedImage ? item_.selectedImage : item_.image);
    const Color color = selected ? tintColor() : unselectedColor;
    imageView_->setTintColor(color);
    titleLabel_->setTextColor(color);
    setNeedsLayout();
}

void TabBarButton::layoutSubviews() {
    if (imageView_->superview() != this) {
        addSubview(imageView_);
        addSubview(titleLabel_);
    }
    const Rect b = bounds();

    // The largest size up to the usual one at which the whole title fits.
    Size title;
    const double available = std::max(0.0, b.width() - 2 * titleMargin);
    if (!titleLabel_->isHidden()) {
        double size = titleFontSize;
        // Goes down in steps of half a point and stops at the minimum size even if the title is
        // still too wide; its frame is then cut to `available`.
        for (;;) {
            const Font font = Font::systemFont(size);
            if (!(titleLabel_->font() == font))
                titleLabel_->setFont(font);
            title = titleLabel_->intrinsicContentSize();
            if (title.width <= available || size <= minimumTitleFontSize)
                break;
            size = std::max(minimumTitleFontSize, size - 0.5);
        }
    }

    Size image;
    if (auto picture = imageView_->image()) {
        image = picture->size();
        const double longest = std::max(image.width, image.height);
        // Both sides shrink by the same factor, so a picture twice the limit is halved and keeps
        // its proportions.
        if (longest > maximumImageSide)
            image = {image.width * maximumImageSide / longest, image.height * maximumImageSide / longest};
    }

    // The gap counts only between two visible parts; an image or title alone is centred without
    // it.
    const double gap = image.height > 0 && title.height > 0 ? spacing : 0;
    // An image 24 high alone in a button 49 high starts at 12.5, which stays at scale 2 and
    // becomes 13 at scale 1.
    const double top = onPixel((b.height() - (image.height + gap + title.height)) / 2);
    imageView_->setFrame({onPixel(b.midX() - image.width / 2), top, image.width, image.height});
    const double titleWidth = std::min(title.width, available);
    titleLabel_->setFrame({b.midX() - titleWidth / 2, top + image.height + gap, titleWidth, title.height});
}

} // namespace quoravel::platform::ui
