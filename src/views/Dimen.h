#pragma once

namespace quoravel::views {

// Sizes in points that differ by device: the pad idiom gets the larger
// value, every other idiom the phone's. The idiom is read on every call.
// Main thread.
class Dimen {
public:
    static double titleFontSize();
    static double subtitleFontSize();
    static double buttonFontSize();
    static double defaultMargin();
    static double metadataViewHeight();
    static double followButtonHeight();
};

} // namespace quoravel::views
