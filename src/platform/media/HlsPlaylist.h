#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// An HLS playlist (RFC 8216) as text, and the places in it that name another
// resource for the media engine to fetch: a media playlist's segment lines,
// a master playlist's variant lines, and the URI attribute of any tag
// (EXT-X-KEY, EXT-X-MAP, EXT-X-MEDIA, ...). Nothing else is interpreted, and
// a rewritten playlist differs from the original only at those places.
// An immutable value; any thread.
class HlsPlaylist {
public:
    enum class ReferenceKind {
        Segment,   // a media segment's line
        Variant,   // the line after EXT-X-STREAM-INF
        Attribute, // URI="..." of a tag
    };
    struct Reference {
        ReferenceKind kind = ReferenceKind::Segment;
        // The tag an attribute belongs to ("EXT-X-KEY"), else empty.
        std::string tag;
        // As written (an attribute's without its quotes).
        std::string uri;
        // A segment's media sequence number.
        std::int64_t sequence = -1;
        // A segment's length in seconds (its EXTINF), 0 when not given.
        double duration = 0;
        // A variant's BANDWIDTH, -1 when not given.
        std::int64_t bandwidth = -1;
        // Where `uri` stands in the text.
        std::size_t offset = 0;
    };

    // Whether `head`, the start of a body, opens a playlist ("#EXTM3U").
    static bool startsPlaylist(std::string_view head);
    // None when `text` is not a playlist.
    static std::optional<HlsPlaylist> parse(std::string text);

    const std::string& text() const { return text_; }
    const std::vector<Reference>& references() const { return references_; }
    // Lists variant streams (EXT-X-STREAM-INF) rather than segments.
    bool isMaster() const { return master_; }
    // Says it is whole (EXT-X-ENDLIST): no segment is added or removed
    // later, so it is never read again.
    bool isComplete() const { return complete_; }
    // The text with each reference's URI replaced by `replacement` of it (a
    // quoted attribute stays quoted).
    std::string rewritten(const std::function<std::string(const Reference&)>& replacement) const;

private:
    std::string text_;
    std::vector<Reference> references_;
    bool master_ = false;
    bool complete_ = false;
};

} // namespace quoravel::platform
