/*
 * Shows a three-bar grip and turns a touch on it into a row reorder carried out by the table. One
 * touch is followed at a time: movement past the pan threshold asks the table to begin, later
 * moves are passed on, and the end or cancellation of the touch settles the drag. The cell and
 * table are looked up through the superviews when needed, so no pointer to them is stored.
 */
#include "platform/ui/scroll/TableViewCellReorderControl.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/input/PanGestureRecognizer.h"
#include "platform/ui/input/Touch.h"
#include "platform/ui/scroll/TableView.h"
#include "platform/ui/scroll/TableViewCell.h"

#include <cairo.h>

#include <cmath>

namespace quoravel::platform::ui {

namespace {
// Three grey bars, drawn once at 2× and shared by every grip.
std::shared_ptr<const Image> gripImage() {
    static std::shared_ptr<const Image> image = [] {
        // The 18 by 13 point image is 36 by 26 pixels. Bars start at pixel rows 0, 11 and 22 and
        // are 4 high, so the last ends exactly at the bottom edge.
        const int scale = 2, w = 18 * scale, h = 13 * scale;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgba(cr, 0.6, 0.6, 0.62, 1);
        for (int i = 0; i < 3; ++i)
            cairo_rectangle(cr, 0, (i * 5.5) * scale, w, 2 * scale);
        cairo_fill(cr);
        cairo_destroy(cr);
        // Cairo needs pending drawing flushed before the surface's pixels are read directly.
        cairo_surface_flush(surface);
        auto result = Image::fromSurface(surface, scale);
        cairo_surface_destroy(surface);
        return result;
    }();
    return image;
}
} // namespace

TableViewCellReorderControl::TableViewCellReorderControl(const Rect& frame) : View(frame) {
    setBackgroundColor(std::nullopt);
    setOpaque(false);
    grip_ = ImageView::create(gripImage());
    // Touches must reach the control itself, not the image on top of it.
    grip_->setUserInteractionEnabled(false);
    grip_->setContentMode(ContentMode::Center);
}

TableViewCellReorderControl::~TableViewCellReorderControl() = default;

void TableViewCellReorderControl::layoutSubviews() {
    if (grip_->superview() != this)
        addSubview(grip_);
    grip_->setFrame(bounds());
}

TableViewCell* TableViewCellReorderControl::cell() const {
    return dynamic_cast<TableViewCell*>(superview());
}

TableView* TableViewCellReorderControl::table() const {
    for (View* v = superview(); v; v = v->superview())
        if (auto* t = dynamic_cast<TableView*>(v))
            return t;
    return nullptr;
}

void TableViewCellReorderControl::touchesBegan(const std::vector<std::shared_ptr<Touch>>& touches) {
    // Further fingers are ignored while one is being followed.
    if (touch_ || touches.empty())
        return;
    touch_ = touches.front();
    // Root coordinates keep the measured distance independent of any scrolling or movement of the
    // row.
    start_ = touch_->rootLocation();
    dragging_ = false;
}

void TableViewCellReorderControl::touchesMoved(const std::vector<std::shared_ptr<Touch>>& touches) {
    if (!touch_)
        return;
    TableView* t = table();
    TableViewCell* c = cell();
    if (!t || !c)
        return;
    Point p = touch_->rootLocation();
    if (!dragging_) {
        // Same threshold as a pan, and views hear of a move after the
        // recognisers: a row's own sideways pan that begins on this move has
        // already taken the touch.
        if (std::hypot(p.x - start_.x, p.y - start_.y) < PanGestureRecognizer::hysteresis)
            return;
        dragging_ = t->beginReorder(*c, touch_->locationInView(t));
        // The table refused. Forgetting the touch keeps later moves from asking again.
        if (!dragging_) {
            touch_.reset();
            return;
        }
    }
    // The move that starts the drag also gets here, so the table receives its position at once.
    t->continueReorder(touch_->locationInView(t));
}

void TableViewCellReorderControl::touchesEnded(const std::vector<std::shared_ptr<Touch>>&) {
    finishTouch(Drop::AtTarget);
}

void TableViewCellReorderControl::touchesCancelled(const std::vector<std::shared_ptr<Touch>>&) {
    finishTouch(Drop::Cancelled);
}

void TableViewCellReorderControl::finishTouch(Drop drop) {
    if (!touch_)
        return;
    bool wasDragging = dragging_;
    // State is cleared before the table is called, so a finish arriving during that call returns
    // early. A touch that never became a drag tells the table nothing.
    touch_.reset();
    dragging_ = false;
    TableView* t = wasDragging ? table() : nullptr;
    if (!t)
        return;
    if (drop == Drop::AtTarget)
        t->endReorder();
    else
        t->cancelReorder();
}

} // namespace quoravel::platform::ui
