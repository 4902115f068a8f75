#pragma once

#include "platform/ui/Geometry.h"

#include <vector>

typedef struct _cairo cairo_t;

namespace quoravel::platform::ui {

// A 2D path in points: sub-paths of lines, cubic curves and arcs. Used by
// shape layers, masks, shadow paths and custom drawing. A value; any thread.
class Path {
public:
    enum class Op { Move, Line, Curve, Close };
    struct Element {
        Op op;
        Point p[3];
    };

    Path() = default;
    static Path rect(const Rect& r);
    // Corners of `radius`, clamped to half the shorter side.
    static Path roundedRect(const Rect& r, double radius);
    static Path ellipse(const Rect& r);

    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point control1, Point control2, Point end);
    // An arc around `center` from `startAngle` to `endAngle` (radians, 0 along
    // +x, growing clockwise on screen), joined to the current point by a line.
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise = true);
    void addRect(const Rect& r);
    void addRoundedRect(const Rect& r, double radius);
    void addEllipse(const Rect& r);
    void addPath(const Path& other);
    void close();

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    Point currentPoint() const { return current_; }
    // Bounding box of all points, control points included.
    Rect bounds() const;
    Path transformed(const AffineTransform& t) const;
    bool contains(Point p) const;
    // Replaces the current path of `cr` with this one (in user space).
    void apply(cairo_t* cr) const;

    friend bool operator==(const Path& a, const Path& b);

private:
    std::vector<Element> elements_;
    Point current_;
    Point start_;
};

} // namespace quoravel::platform::ui
