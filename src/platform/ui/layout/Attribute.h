#pragma once

namespace quoravel::platform::ui::layout {

// What a constraint reads of a view. Leading and trailing are left and right
// (text runs left to right here). Baseline and first baseline are the same
// line: the first baseline of the view's viewForBaselineLayout.
enum class Attribute {
    NotAnAttribute,
    Left,
    Right,
    Top,
    Bottom,
    Leading,
    Trailing,
    Width,
    Height,
    CenterX,
    CenterY,
    Baseline,
    FirstBaseline,
};

inline bool isSizeAttribute(Attribute a) { return a == Attribute::Width || a == Attribute::Height; }

inline const char* attributeName(Attribute a) {
    switch (a) {
    case Attribute::NotAnAttribute: return "notAnAttribute";
    case Attribute::Left: return "left";
    case Attribute::Right: return "right";
    case Attribute::Top: return "top";
    case Attribute::Bottom: return "bottom";
    case Attribute::Leading: return "leading";
    case Attribute::Trailing: return "trailing";
    case Attribute::Width: return "width";
    case Attribute::Height: return "height";
    case Attribute::CenterX: return "centerX";
    case Attribute::CenterY: return "centerY";
    case Attribute::Baseline: return "baseline";
    case Attribute::FirstBaseline: return "firstBaseline";
    }
    return "?";
}

} // namespace quoravel::platform::ui::layout
