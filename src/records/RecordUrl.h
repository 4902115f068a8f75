#pragma once

#include "platform/foundation/Url.h"

#include <optional>
#include <string>

namespace quoravel {

// A record's URL field as the text it was read from. A text that does not
// parse leaves the field without a URL, yet the text is kept and written
// back, so a record the program wrote reads back the way it came. Only the
// text is kept: most URLs of a reply (tracks, artists, unused picture sizes)
// are never asked for, and a parsed URL is many times the size of its text,
// so `url()` parses on each call. Value type; no shared state.
class RecordUrl {
public:
    RecordUrl() = default;
    static RecordUrl fromText(std::string text);
    static RecordUrl fromUrl(std::optional<platform::Url> url);

    std::optional<platform::Url> url() const;
    // The text to write: what was read, or the absolute text of a URL set since.
    const std::string& text() const { return text_; }

    friend bool operator==(const RecordUrl& a, const RecordUrl& b) { return a.text_ == b.text_; }

private:
    std::string text_;
    // Set when the field was cleared by setting no URL: its empty text then
    // stands for "no URL", whatever an empty text would parse to.
    bool cleared_ = false;
};

} // namespace quoravel
