#pragma once

#include "platform/foundation/Url.h"

#include <optional>
#include <string>

namespace quoravel {

// A record's URL field together with the text it was read from. A text that
// does not parse leaves the field without a URL, yet the text is kept and
// written back, so a record the program wrote reads back the way it came.
// The text is parsed on first use: most URLs of a reply (tracks, artists,
// unused picture sizes) are never asked for. Value type; used on the thread
// of its record only (the parse caches without a lock).
class RecordUrl {
public:
    RecordUrl() = default;
    static RecordUrl fromText(std::string text);
    static RecordUrl fromUrl(std::optional<platform::Url> url);

    const std::optional<platform::Url>& url() const;
    // The text to write: what was read, or the absolute text of a URL set since.
    const std::string& text() const { return text_; }

    friend bool operator==(const RecordUrl& a, const RecordUrl& b) { return a.text_ == b.text_; }

private:
    std::string text_;
    mutable std::optional<platform::Url> url_;
    mutable bool parsed_ = false;
};

} // namespace quoravel
