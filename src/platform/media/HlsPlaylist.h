#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// An HLS playlist (RFC 8216) as the media engine (FFmpeg's HLS demuxer)
// reads it: lines end at LF, CR, CRLF or NUL; a tag is known by its exact
// name; an attribute's value may be quoted or not, and of two attributes of
// one name the last counts; a segment is the first address line after an
// EXTINF. What it names is kept, not the text: a media playlist's segments
// with their lengths, byte ranges, keys and initialisation sections, a
// master playlist's variants. Nothing else the text holds is kept, and a
// media playlist is written out again (`written`) from what was kept alone,
// so that whatever reads the copy finds there only what was read here.
// An immutable value; any thread.
class HlsPlaylist {
public:
    enum class KeyMethod {
        Aes128,
        SampleAes,
    };
    // An EXT-X-KEY other than METHOD=NONE.
    struct Key {
        KeyMethod method = KeyMethod::Aes128;
        // As written, none when absent.
        std::optional<std::string> uri;
        // "0x" and 32 hex digits when the tag gave an IV; else empty (the
        // segment's sequence number serves).
        std::string iv;
    };
    // An EXT-X-MAP.
    struct Map {
        std::optional<std::string> uri;
        // Its BYTERANGE, length -1 when not given.
        std::int64_t length = -1;
        std::int64_t offset = 0;
        // 1 + the index in keys() of the key in force at its tag, 0 for none.
        std::uint32_t key = 0;
    };
    struct Segment {
        // As written, without the blanks around it.
        std::string uri;
        // Seconds: its EXTINF as the engine reads it (a leading number, as
        // atof reads it), or, where that gives no usable length, the
        // target duration.
        double duration = 0;
        // Its EXT-X-BYTERANGE, length -1 when not given; the offset is
        // made explicit where the tag left it to follow the segment before.
        std::int64_t length = -1;
        std::int64_t offset = 0;
        // 1 + an index in keys() / maps(), 0 for none.
        std::uint32_t key = 0;
        std::uint32_t map = 0;
        // An EXT-X-DISCONTINUITY before it.
        bool discontinuity = false;
    };
    struct Variant {
        std::string uri;
        // Its BANDWIDTH, -1 when not given.
        std::int64_t bandwidth = -1;
    };
    // What an address of `written` stands for: the `index`th entry of
    // segments(), keys() or maps().
    enum class EntryKind { Segment, Key, Map };

    // The longest EXTINF taken, in seconds; past it (and below a
    // millisecond) a length is no length.
    static constexpr double MaxSegmentSeconds = 86400;

    // Whether the engine can ask for the byte range `length`@`offset` of a
    // segment or section (length -1: none) as it is written: its offset is
    // not negative and its end is at most 2^53, past which the engine's
    // offsets (read through a double) are no longer exact and it asks for
    // other bytes; one whose end lies past the 64-bit range it takes as a
    // fault of the whole playlist. No file comes near 2^53 bytes (8 PiB).
    static constexpr std::int64_t MaxByteRangeEnd = std::int64_t{1} << 53;
    static bool byteRangeFits(std::int64_t length, std::int64_t offset);
    // Whether `head`, the start of a body, opens a playlist ("#EXTM3U"
    // alone on its first line).
    static bool startsPlaylist(std::string_view head);
    // None when `text` is not a playlist.
    static std::optional<HlsPlaylist> parse(std::string_view text);

    // Lists variant streams (EXT-X-STREAM-INF) rather than segments.
    bool isMaster() const { return !variants_.empty(); }
    // Says it is whole (EXT-X-ENDLIST): no segment is added or removed
    // later, so it is never read again.
    bool isComplete() const { return complete_; }
    // An EXT-X-MEDIA names a playlist of its own (a rendition the variants
    // go with).
    bool hasRenditionPlaylists() const { return renditionPlaylists_; }
    const std::vector<Variant>& variants() const { return variants_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Key>& keys() const { return keys_; }
    const std::vector<Map>& maps() const { return maps_; }
    // The first segment's media sequence number; the others follow it.
    std::int64_t firstSequence() const { return firstSequence_; }
    // Its EXT-X-TARGETDURATION, none when absent or unusable.
    std::optional<std::int64_t> targetDuration() const { return targetDuration_; }

    // A media playlist of the kept segments in lines of this program's own:
    // the tags it knows and nothing else, every address `address(kind,
    // index)` (called in the order the addresses stand), every attribute
    // value that names or spans something quoted. None when `address` gives
    // none.
    std::optional<std::string>
    written(const std::function<std::optional<std::string>(EntryKind kind, std::size_t index)>& address) const;

private:
    std::vector<Segment> segments_;
    std::vector<Key> keys_;
    std::vector<Map> maps_;
    std::vector<Variant> variants_;
    std::int64_t firstSequence_ = 0;
    std::optional<std::int64_t> targetDuration_;
    // EXT-X-PLAYLIST-TYPE: "VOD", "EVENT", else empty.
    std::string type_;
    bool complete_ = false;
    bool renditionPlaylists_ = false;
};

} // namespace quoravel::platform
