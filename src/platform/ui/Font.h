#pragma once

#include <optional>
#include <string>

typedef struct _PangoFontDescription PangoFontDescription;

namespace quoravel::platform::ui {

// A font by the names the screens use, drawn with the Open Sans faces:
// "OpenSans", "OpenSans-Regular", "OpenSans-Light", "OpenSans-Semibold" (also
// spelled "OpenSans-SemiBold"), "OpenSans-Bold", "OpenSans-ExtraBold" and
// their "…Italic" faces. "GothamHTF-Bold" has no free face and is drawn as
// bold Open Sans. The system fonts are Open Sans too, so text measures the
// same everywhere. Sizes are points. A value; main thread (Pango's font map
// is per thread).
class Font {
public:
    enum class Weight { Light = 300, Regular = 400, Semibold = 600, Bold = 700, ExtraBold = 800 };

    // None for a name outside the list above.
    static std::optional<Font> named(const std::string& name, double pointSize);
    static Font systemFont(double pointSize);
    static Font boldSystemFont(double pointSize);

    const std::string& name() const { return name_; }
    double pointSize() const { return pointSize_; }
    Weight weight() const { return weight_; }
    bool italic() const { return italic_; }
    Font withSize(double pointSize) const;

    // Metrics of the face at this size, in points.
    double ascender() const;
    double descender() const; // positive, below the baseline
    double lineHeight() const;

    // A new Pango description (family "Open Sans", weight, style, absolute
    // size in points); the caller frees it with pango_font_description_free.
    PangoFontDescription* pangoDescription() const;

    friend bool operator==(const Font& a, const Font& b) {
        return a.weight_ == b.weight_ && a.italic_ == b.italic_ && a.pointSize_ == b.pointSize_;
    }

private:
    Font(std::string name, double size, Weight weight, bool italic)
        : name_(std::move(name)), pointSize_(size), weight_(weight), italic_(italic) {}
    std::string name_;
    double pointSize_;
    Weight weight_;
    bool italic_;
};

} // namespace quoravel::platform::ui
