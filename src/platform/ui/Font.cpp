#include "platform/ui/Font.h"

#include "platform/ui/TextLayout.h"

#include <pango/pango.h>

#include <map>
#include <memory>

namespace quoravel::platform::ui {

namespace {

struct Face {
    Font::Weight weight;
    bool italic;
};

const std::map<std::string, Face>& faces() {
    static const std::map<std::string, Face> table = {
        {"OpenSans", {Font::Weight::Regular, false}},
        {"OpenSans-Regular", {Font::Weight::Regular, false}},
        {"OpenSans-Italic", {Font::Weight::Regular, true}},
        {"OpenSans-Light", {Font::Weight::Light, false}},
        {"OpenSans-LightItalic", {Font::Weight::Light, true}},
        {"OpenSans-Semibold", {Font::Weight::Semibold, false}},
        {"OpenSans-SemiBold", {Font::Weight::Semibold, false}},
        {"OpenSans-SemiboldItalic", {Font::Weight::Semibold, true}},
        {"OpenSans-SemiBoldItalic", {Font::Weight::Semibold, true}},
        {"OpenSans-Bold", {Font::Weight::Bold, false}},
        {"OpenSans-BoldItalic", {Font::Weight::Bold, true}},
        {"OpenSans-ExtraBold", {Font::Weight::ExtraBold, false}},
        {"OpenSans-ExtraBoldItalic", {Font::Weight::ExtraBold, true}},
        // No free face: the nearest Open Sans stands in.
        {"GothamHTF-Bold", {Font::Weight::Bold, false}},
    };
    return table;
}

struct Metrics {
    double ascent;
    double descent;
    double height;
};

Metrics metricsOf(const Font& font) {
    std::unique_ptr<PangoFontDescription, void (*)(PangoFontDescription*)> desc(font.pangoDescription(),
                                                                                 pango_font_description_free);
    PangoFontMetrics* m = pango_context_get_metrics(TextLayout::pangoContext(), desc.get(), nullptr);
    Metrics out{pango_font_metrics_get_ascent(m) / double(PANGO_SCALE),
                pango_font_metrics_get_descent(m) / double(PANGO_SCALE),
                pango_font_metrics_get_height(m) / double(PANGO_SCALE)};
    pango_font_metrics_unref(m);
    if (out.height <= 0)
        out.height = out.ascent + out.descent;
    return out;
}

} // namespace

std::optional<Font> Font::named(const std::string& name, double pointSize) {
    auto it = faces().find(name);
    if (it == faces().end())
        return std::nullopt;
    return Font(name, pointSize, it->second.weight, it->second.italic);
}

Font Font::systemFont(double pointSize) { return Font("OpenSans", pointSize, Weight::Regular, false); }
Font Font::boldSystemFont(double pointSize) { return Font("OpenSans-Bold", pointSize, Weight::Bold, false); }

Font Font::withSize(double pointSize) const { return Font(name_, pointSize, weight_, italic_); }

double Font::ascender() const { return metricsOf(*this).ascent; }
double Font::descender() const { return metricsOf(*this).descent; }
double Font::lineHeight() const { return metricsOf(*this).height; }

PangoFontDescription* Font::pangoDescription() const {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family_static(desc, "Open Sans");
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(static_cast<int>(weight_)));
    pango_font_description_set_style(desc, italic_ ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(desc, pointSize_ * PANGO_SCALE);
    return desc;
}

} // namespace quoravel::platform::ui
