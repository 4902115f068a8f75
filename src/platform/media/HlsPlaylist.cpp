#include "platform/media/HlsPlaylist.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace quoravel::platform {

namespace {

// What C's isspace takes in the "C" locale, as the engine's line reading
// and number parsing do.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view withoutLeadingSpace(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

// The next line from `position`: it ends at LF, CR, CRLF or NUL, and its
// trailing blanks are not part of it.
std::string_view nextLine(std::string_view all, std::size_t& position) {
    const std::size_t start = position;
    std::size_t end = start;
    while (end < all.size() && all[end] != '\n' && all[end] != '\r' && all[end] != '\0')
        ++end;
    position = end + 1;
    if (end < all.size() && all[end] == '\r' && position < all.size() && all[position] == '\n')
        ++position;
    std::string_view line = all.substr(start, end - start);
    while (!line.empty() && isSpace(line.back()))
        line.remove_suffix(1);
    return line;
}

// A leading decimal integer as strtoll reads it (blanks, a sign, digits;
// 0 without any), clamped to the 64-bit range.
std::int64_t leadingInteger(std::string_view text) {
    text = withoutLeadingSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end == text.data())
        return 0;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (ec == std::errc::result_out_of_range || value > max)
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

// A leading floating-point number as atof reads it: blanks, a sign, then a
// decimal or hexadecimal number, "inf" or "nan", as far as it goes ("10s"
// is 10); 0 without any.
double leadingNumber(std::string_view text) {
    text = withoutLeadingSpace(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return 0;
    double value = 0;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const std::string_view digits = text.substr(2);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::hex);
        if (end == digits.data())
            value = 0; // "0x" alone reads as its 0
        else if (ec == std::errc::result_out_of_range)
            value = std::numeric_limits<double>::infinity();
    } else {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (end == text.data())
            return 0;
        if (ec == std::errc::result_out_of_range)
            value = std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// An attribute list ("NAME=value,URI=\"x\"") as the engine reads one: blanks
// and commas between attributes skipped; a name up to "="; a quoted value
// to its closing quote, a backslash taking the character after it as it is;
// an unquoted one to a blank or a comma. Of two attributes of one name the
// last counts.
class Attributes {
public:
    explicit Attributes(std::string_view list) {
        std::size_t i = 0;
        while (true) {
            while (i < list.size() && (isSpace(list[i]) || list[i] == ','))
                ++i;
            if (i >= list.size())
                return;
            const std::size_t equals = list.find('=', i);
            if (equals == std::string_view::npos)
                return;
            const std::string_view name = list.substr(i, equals - i);
            i = equals + 1;
            std::string value;
            if (i < list.size() && list[i] == '"') {
                ++i;
                while (i < list.size() && list[i] != '"') {
                    if (list[i] == '\\') {
                        if (i + 1 >= list.size())
                            break;
                        value += list[i + 1];
                        i += 2;
                    } else {
                        value += list[i++];
                    }
                }
                if (i < list.size() && list[i] == '"')
                    ++i;
            } else {
                while (i < list.size() && !isSpace(list[i]) && list[i] != ',')
                    value += list[i++];
            }
            set(name, std::move(value));
        }
    }

    std::optional<std::string> operator[](std::string_view name) const {
        for (const auto& [key, value] : values_)
            if (key == name)
                return value;
        return std::nullopt;
    }

private:
    void set(std::string_view name, std::string value) {
        for (auto& [key, held] : values_)
            if (key == name) {
                held = std::move(value);
                return;
            }
        values_.emplace_back(std::string(name), std::move(value));
    }

    std::vector<std::pair<std::string, std::string>> values_;
};

// A byte range "<length>[@<offset>]", read as the engine reads one.
struct ByteRange {
    std::int64_t length = -1;
    std::optional<std::int64_t> offset;
};

ByteRange byteRange(std::string_view text) {
    ByteRange range{leadingInteger(text), std::nullopt};
    if (const auto at = text.find('@'); at != std::string_view::npos)
        range.offset = leadingInteger(text.substr(at + 1));
    return range;
}

bool usableLength(double seconds) {
    return std::isfinite(seconds) && seconds >= 0.001 && seconds <= HlsPlaylist::MaxSegmentSeconds;
}

void appendNumber(std::string& out, std::int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

} // namespace

bool HlsPlaylist::byteRangeFits(std::int64_t length, std::int64_t offset) {
    return length < 0 || (offset >= 0 && offset <= MaxByteRangeEnd && length <= MaxByteRangeEnd - offset);
}

bool HlsPlaylist::startsPlaylist(std::string_view head) {
    std::size_t position = 0;
    return nextLine(head, position) == "#EXTM3U";
}

std::optional<HlsPlaylist> HlsPlaylist::parse(std::string_view text) {
    std::size_t position = 0;
    if (nextLine(text, position) != "#EXTM3U")
        return std::nullopt;
    HlsPlaylist playlist;
    bool variantFollows = false;
    std::int64_t bandwidth = -1;
    bool segmentFollows = false;
    double seconds = 0;
    // The next segment's EXT-X-BYTERANGE, length -1 when none was given.
    ByteRange range;
    std::int64_t nextOffset = 0;
    bool discontinuity = false;
    std::uint32_t key = 0;
    std::uint32_t map = 0;
    // The engine keeps an IV's bytes from one key tag to the next: a short
    // one replaces only the first of them.
    unsigned char iv[16] = {};
    bool unusableLengths = false;
    double longest = 0;
    while (position < text.size()) {
        const std::string_view line = nextLine(text, position);
        if (line.empty())
            continue;
        if (line.front() != '#') {
            const std::string_view uri = withoutLeadingSpace(line);
            if (variantFollows) {
                playlist.variants_.push_back({std::string(uri), bandwidth});
                variantFollows = false;
            }
            if (!segmentFollows)
                continue;
            Segment segment;
            segment.uri = std::string(uri);
            segment.duration = usableLength(seconds) ? seconds : std::numeric_limits<double>::quiet_NaN();
            if (usableLength(seconds))
                longest = std::max(longest, seconds);
            else
                unusableLengths = true;
            if (range.length >= 0) {
                segment.length = range.length;
                segment.offset = range.offset.value_or(nextOffset);
                // Where the next one starts when it gives no offset; a sum
                // past the 64-bit range stays at its end.
                nextOffset = segment.offset > std::numeric_limits<std::int64_t>::max() - segment.length
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : segment.offset + segment.length;
            } else {
                nextOffset = 0;
            }
            segment.key = key;
            segment.map = map;
            segment.discontinuity = discontinuity;
            playlist.segments_.push_back(std::move(segment));
            segmentFollows = false;
            range = {};
            discontinuity = false;
            continue;
        }
        const auto value = [&](std::string_view tag) -> std::optional<std::string_view> {
            if (!line.starts_with(tag))
                return std::nullopt;
            return line.substr(tag.size());
        };
        if (auto v = value("#EXT-X-STREAM-INF:")) {
            variantFollows = true;
            const auto given = Attributes(*v)["BANDWIDTH"];
            bandwidth = given ? leadingInteger(*given) : -1;
        } else if (auto v = value("#EXT-X-KEY:")) {
            const Attributes attributes(*v);
            // The engine keeps ten characters of METHOD.
            const std::string method = attributes["METHOD"].value_or("").substr(0, 10);
            std::string written;
            if (const auto given = attributes["IV"]; given && given->size() >= 2 && given->starts_with("0") &&
                                                       ((*given)[1] == 'x' || (*given)[1] == 'X')) {
                // As many bytes as it holds pairs of hex digits (blanks
                // skipped), at most 16 (the engine keeps 34 characters).
                const std::string_view digits = std::string_view(*given).substr(2, 32);
                std::size_t byte = 0;
                int high = -1;
                for (char c : digits) {
                    if (isSpace(c))
                        continue;
                    if (!isHexDigit(c))
                        break;
                    if (high < 0) {
                        high = hexValue(c);
                    } else {
                        iv[byte++] = static_cast<unsigned char>(high * 16 + hexValue(c));
                        high = -1;
                    }
                }
                constexpr char hex[] = "0123456789abcdef";
                written = "0x";
                for (unsigned char b : iv) {
                    written += hex[b >> 4];
                    written += hex[b & 15];
                }
            }
            if (method == "AES-128" || method == "SAMPLE-AES") {
                playlist.keys_.push_back({method == "AES-128" ? KeyMethod::Aes128 : KeyMethod::SampleAes,
                                          attributes["URI"], std::move(written)});
                key = static_cast<std::uint32_t>(playlist.keys_.size());
            } else {
                key = 0;
            }
        } else if (auto v = value("#EXT-X-MEDIA:")) {
            if (const auto uri = Attributes(*v)["URI"]; uri && !uri->empty())
                playlist.renditionPlaylists_ = true;
        } else if (auto v = value("#EXT-X-TARGETDURATION:")) {
            const std::int64_t seconds = leadingInteger(*v);
            if (seconds > 0 && seconds <= static_cast<std::int64_t>(MaxSegmentSeconds))
                playlist.targetDuration_ = seconds;
            else
                playlist.targetDuration_.reset();
        } else if (auto v = value("#EXT-X-MEDIA-SEQUENCE:")) {
            // As strtoull reads it, its top bit dropped past 2^62 as the
            // engine does.
            const std::string digits(*v);
            std::uint64_t sequence = std::strtoull(digits.c_str(), nullptr, 10);
            constexpr auto half = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2);
            if (sequence > half)
                sequence &= half;
            playlist.firstSequence_ = static_cast<std::int64_t>(sequence);
        } else if (auto v = value("#EXT-X-PLAYLIST-TYPE:")) {
            playlist.type_ = *v == "VOD" || *v == "EVENT" ? std::string(*v) : std::string();
        } else if (auto v = value("#EXT-X-MAP:")) {
            const Attributes attributes(*v);
            Map section{attributes["URI"], -1, 0, key};
            if (const auto given = attributes["BYTERANGE"]) {
                const auto read = byteRange(*given);
                section.length = read.length;
                section.offset = read.offset.value_or(0);
            }
            playlist.maps_.push_back(std::move(section));
            map = static_cast<std::uint32_t>(playlist.maps_.size());
        } else if (value("#EXT-X-ENDLIST")) {
            playlist.complete_ = true;
        } else if (line == "#EXT-X-DISCONTINUITY") {
            discontinuity = true;
        } else if (auto v = value("#EXTINF:")) {
            segmentFollows = true;
            seconds = leadingNumber(*v);
        } else if (auto v = value("#EXT-X-BYTERANGE:")) {
            range = byteRange(*v);
        }
        // Anything else is a tag this program does not relay, or a comment.
    }
    // A segment whose EXTINF gives no usable length is taken to be as long
    // as the target duration, the longest any may be; without one, as the
    // longest that did give one (else 10 s): a failure of it is then placed
    // no earlier than playback gets there.
    if (unusableLengths) {
        const double fallback = playlist.targetDuration_ ? static_cast<double>(*playlist.targetDuration_)
                                : longest > 0                ? longest
                                                             : 10.0;
        for (auto& segment : playlist.segments_)
            if (std::isnan(segment.duration))
                segment.duration = fallback;
    }
    if (!playlist.variants_.empty())
        playlist.segments_.clear();
    return playlist;
}

std::optional<std::string> HlsPlaylist::written(
    const std::function<std::optional<std::string>(EntryKind kind, std::size_t index)>& address) const {
    std::string out;
    out.reserve(64 + segments_.size() * 80);
    out += "#EXTM3U\n";
    if (targetDuration_) {
        out += "#EXT-X-TARGETDURATION:";
        appendNumber(out, *targetDuration_);
        out += '\n';
    }
    out += "#EXT-X-MEDIA-SEQUENCE:";
    appendNumber(out, firstSequence_);
    out += '\n';
    if (!type_.empty())
        out += "#EXT-X-PLAYLIST-TYPE:" + type_ + "\n";
    std::uint32_t key = 0;
    std::uint32_t map = 0;
    const auto writeKey = [&](std::uint32_t wanted) {
        if (wanted == key)
            return true;
        key = wanted;
        if (wanted == 0) {
            out += "#EXT-X-KEY:METHOD=NONE\n";
            return true;
        }
        const Key& given = keys_[wanted - 1];
        out += given.method == KeyMethod::Aes128 ? "#EXT-X-KEY:METHOD=AES-128" : "#EXT-X-KEY:METHOD=SAMPLE-AES";
        auto uri = address(EntryKind::Key, wanted - 1);
        if (!uri)
            return false;
        out += ",URI=\"" + *uri + "\"";
        if (!given.iv.empty())
            out += ",IV=" + given.iv;
        out += '\n';
        return true;
    };
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const Segment& segment = segments_[i];
        if (segment.discontinuity)
            out += "#EXT-X-DISCONTINUITY\n";
        if (segment.map != map) {
            map = segment.map;
            if (map != 0) {
                const Map& section = maps_[map - 1];
                // A section takes the key in force at its tag.
                if (!writeKey(section.key))
                    return std::nullopt;
                auto uri = address(EntryKind::Map, map - 1);
                if (!uri)
                    return std::nullopt;
                out += "#EXT-X-MAP:URI=\"" + *uri + "\"";
                if (section.length >= 0) {
                    out += ",BYTERANGE=\"";
                    appendNumber(out, section.length);
                    out += '@';
                    appendNumber(out, section.offset);
                    out += '"';
                }
                out += '\n';
            }
        }
        if (!writeKey(segment.key))
            return std::nullopt;
        out += "#EXTINF:";
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, segment.duration);
        out.append(buffer, end);
        out += ",\n";
        if (segment.length >= 0) {
            out += "#EXT-X-BYTERANGE:";
            appendNumber(out, segment.length);
            out += '@';
            appendNumber(out, segment.offset);
            out += '\n';
        }
        auto uri = address(EntryKind::Segment, i);
        if (!uri)
            return std::nullopt;
        out += *uri;
        out += '\n';
    }
    if (complete_)
        out += "#EXT-X-ENDLIST\n";
    return out;
}

} // namespace quoravel::platform
