#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::ui {

class Image;

// An inline picture in text. `bounds` places it: its size (the picture's
// when empty) and its origin's y, which raises it above the baseline.
struct TextAttachment {
    std::shared_ptr<const Image> image;
    Rect bounds;
};

enum class TextAlignment;

// The look of a run of text; what a run leaves unset comes from the label.
// `alignment` is the paragraph's: the first run's, when set, aligns the whole
// text over the label's own.
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> color;
    std::optional<TextAlignment> alignment;
    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

// UTF-8 text in runs of attributes; an attachment is one object-replacement
// character (U+FFFC) with its picture. Ranges are byte offsets into the
// UTF-8 text. A value; any thread.
class AttributedString {
public:
    struct Run {
        std::size_t start = 0;
        std::size_t length = 0;
        TextAttributes attributes;
        std::optional<TextAttachment> attachment;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});
    static AttributedString attachment(TextAttachment attachment, TextAttributes attributes = {});

    void append(const AttributedString& other);
    void append(std::string text, TextAttributes attributes = {});
    // Sets the given attributes (those present) on the bytes [start, start +
    // length), split at run boundaries. Out-of-range parts are ignored.
    void addAttributes(const TextAttributes& attributes, std::size_t start, std::size_t length);
    // The bytes [start, start + length) with their runs.
    AttributedString substring(std::size_t start, std::size_t length) const;

    const std::string& string() const { return text_; }
    std::size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    const std::vector<Run>& runs() const { return runs_; }

private:
    void splitAt(std::size_t offset);
    std::string text_;
    std::vector<Run> runs_;
};

} // namespace quoravel::platform::ui
