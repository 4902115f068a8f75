/*
 * Builds a path as a list of move, line, curve and close elements, then measures it, maps it or
 * replays it into a cairo context. Rectangles, ellipses and arcs are reduced to those four
 * operations, so `apply` and `bounds` need no special cases. A non-empty list begins with a Move,
 * because `lineTo` and `curveTo` supply one when they come first. `current_` and `start_` follow
 * the last point and the open sub-path's first point, as cairo does while it replays the list.
 */
#include "platform/ui/Path.h"

#include <cairo.h>

#include <cmath>
#include <memory>

namespace quoravel::platform::ui {

namespace {
// Control-point distance for a quarter circle drawn as one cubic curve.
constexpr double kappa = 0.5522847498307936;
} // namespace

Path Path::rect(const Rect& r) {
    Path p;
    p.addRect(r);
    return p;
}

Path Path::roundedRect(const Rect& r, double radius) {
    Path p;
    p.addRoundedRect(r, radius);
    return p;
}

Path Path::ellipse(const Rect& r) {
    Path p;
    p.addEllipse(r);
    return p;
}

void Path::moveTo(Point p) {
    elements_.push_back({Op::Move, {p, {}, {}}});
    current_ = start_ = p;
}

void Path::lineTo(Point p) {
    // With no current point there is nothing to draw from, so the first line only sets the
    // starting point.
    if (elements_.empty())
        return moveTo(p);
    elements_.push_back({Op::Line, {p, {}, {}}});
    current_ = p;
}

void Path::curveTo(Point c1, Point c2, Point end) {
    // A curve that comes first starts at its own first control point.
    if (elements_.empty())
        moveTo(c1);
    elements_.push_back({Op::Curve, {c1, c2, end}});
    current_ = end;
}

void Path::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
    Point start{center.x + radius * std::cos(startAngle), center.y + radius * std::sin(startAngle)};
    // After a close the arc begins a new sub-path; a line would tie it to the start of the closed
    // one.
    if (elements_.empty() || elements_.back().op == Op::Close)
        moveTo(start);
    else
        lineTo(start);
    double sweep = endAngle - startAngle;
    constexpr double twoPi = 2 * M_PI;
    // The sweep takes the sign of the direction and at most one turn. Clockwise from 3π/2 to 0
    // gives -3π/2, which becomes π/2; from 0 to 5π is cut to 2π.
    if (clockwise) {
        if (sweep < 0)
            sweep = std::fmod(sweep, twoPi) + twoPi;
        sweep = std::min(sweep, twoPi);
    } else {
        if (sweep > 0)
            sweep = std::fmod(sweep, twoPi) - twoPi;
        sweep = std::max(sweep, -twoPi);
    }
    // One cubic covers at most a quarter turn. The small tolerance keeps rounding from adding a
    // piece to an exact quarter, and the minimum of 1 keeps a zero sweep from dividing by zero.
    int segments = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (M_PI / 2) - 1e-9)));
    double step = sweep / segments;
    double a0 = startAngle;
    for (int i = 0; i < segments; ++i) {
        double a1 = a0 + step;
        // Control distance for a piece of this angle, as a fraction of the radius: a quarter turn
        // gives 0.5523, the same as `kappa`. An anticlockwise step makes it negative, which turns
        // both tangents round.
        double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4);
        Point p0{center.x + radius * std::cos(a0), center.y + radius * std::sin(a0)};
        Point p3{center.x + radius * std::cos(a1), center.y + radius * std::sin(a1)};
        Point c1{p0.x - k * radius * std::sin(a0), p0.y + k * radius * std::cos(a0)};
        Point c2{p3.x + k * radius * std::sin(a1), p3.y - k * radius * std::cos(a1)};
        curveTo(c1, c2, p3);
        a0 = a1;
    }
}

// Runs clockwise on screen for positive sizes, like the rounded rectangle and the ellipse. Nested
// boxes therefore fill solid under the non-zero rule; a hole needs even-odd.
void Path::addRect(const Rect& r) {
    moveTo({r.minX(), r.minY()});
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    close();
}

void Path::addRoundedRect(const Rect& r, double radius) {
    // A 100 × 40 box asked for radius 30 gets 20, so its short sides become half circles.
    double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad <= 0)
        return addRect(r);
    double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    double k = rad * kappa;
    moveTo({x0 + rad, y0});
    lineTo({x1 - rad, y0});
    curveTo({x1 - rad + k, y0}, {x1, y0 + rad - k}, {x1, y0 + rad});
    lineTo({x1, y1 - rad});
    curveTo({x1, y1 - rad + k}, {x1 - rad + k, y1}, {x1 - rad, y1});
    lineTo({x0 + rad, y1});
    curveTo({x0 + rad - k, y1}, {x0, y1 - rad + k}, {x0, y1 - rad});
    lineTo({x0, y0 + rad});
    curveTo({x0, y0 + rad - k}, {x0 + rad - k, y0}, {x0 + rad, y0});
    close();
}

void Path::addEllipse(const Rect& r) {
    double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    double kx = rx * kappa, ky = ry * kappa;
    moveTo({cx + rx, cy});
    curveTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
    curveTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
    curveTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
    curveTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
    close();
}

// Appends without a joining line, since the other path opens with its own Move. An empty one
// leaves the current point alone.
void Path::addPath(const Path& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    if (!other.elements_.empty()) {
        current_ = other.current_;
        start_ = other.start_;
    }
}

void Path::close() {
    if (elements_.empty())
        return;
    elements_.push_back({Op::Close, {}});
    // Drawing goes on from the sub-path's start, where cairo also stands after closing.
    current_ = start_;
}

Rect Path::bounds() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const auto& e : elements_) {
        int n = e.op == Op::Curve ? 3 : e.op == Op::Close ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            const Point& p = e.p[i];
            // The first point seeds the box, so a path far from the origin doesn't stretch back to
            // it. An empty path gives a zero rectangle.
            if (!any) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                any = true;
            }
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

Path Path::transformed(const AffineTransform& t) const {
    Path out = *this;
    // Mapping the control points maps the whole curve, as the transform is affine.
    for (auto& e : out.elements_)
        for (auto& p : e.p)
            p = t.apply(p);
    out.current_ = t.apply(current_);
    out.start_ = t.apply(start_);
    return out;
}

bool Path::contains(Point p) const {
    // The tiny surface only provides a context: cairo's fill test ignores surface size and clip.
    // It uses the default non-zero rule, whatever rule a shape layer has.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1), cairo_surface_destroy);
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface.get()), cairo_destroy);
    apply(cr.get());
    return cairo_in_fill(cr.get(), p.x, p.y);
}

void Path::apply(cairo_t* cr) const {
    cairo_new_path(cr);
    for (const auto& e : elements_) {
        switch (e.op) {
        case Op::Move:
            cairo_move_to(cr, e.p[0].x, e.p[0].y);
            break;
        case Op::Line:
            cairo_line_to(cr, e.p[0].x, e.p[0].y);
            break;
        case Op::Curve:
            cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
            break;
        case Op::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

// Compares the recorded steps, not the outline: the same rectangle begun at another corner is
// unequal.
bool operator==(const Path& a, const Path& b) {
    if (a.elements_.size() != b.elements_.size())
        return false;
    for (std::size_t i = 0; i < a.elements_.size(); ++i) {
        const auto& x = a.elements_[i];
        const auto& y = b.elements_[i];
        if (x.op != y.op || x.p[0] != y.p[0] || x.p[1] != y.p[1] || x.p[2] != y.p[2])
            return false;
    }
    return true;
}

} // namespace quoravel::platform::ui
