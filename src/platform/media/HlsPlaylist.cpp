#include "platform/media/HlsPlaylist.h"

#include <charconv>
#include <utility>

namespace quoravel::platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// An attribute's value in an attribute list ("NAME=value,URI=\"x\"") as its
// offset and length there; a quoted value without its quotes.
struct AttributeValue {
    std::size_t offset;
    std::size_t length;
    bool quoted;
};

std::optional<AttributeValue> attribute(std::string_view list, std::string_view name) {
    std::size_t i = 0;
    while (i < list.size()) {
        const std::size_t equals = list.find('=', i);
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view attributeName = trimmed(list.substr(i, equals - i));
        std::size_t start = equals + 1;
        while (start < list.size() && isBlank(list[start]))
            ++start;
        AttributeValue value{start, 0, false};
        std::size_t next;
        if (start < list.size() && list[start] == '"') {
            const std::size_t close = list.find('"', start + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            value = {start + 1, close - start - 1, true};
            next = list.find(',', close);
        } else {
            next = list.find(',', start);
            const std::size_t end = next == std::string_view::npos ? list.size() : next;
            value.length = trimmed(list.substr(start, end - start)).size();
        }
        if (attributeName == name)
            return value;
        if (next == std::string_view::npos)
            return std::nullopt;
        i = next + 1;
    }
    return std::nullopt;
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A decimal-floating-point number of seconds ("9.009", "10"); none for a
// negative or unreadable one.
std::optional<double> seconds(std::string_view text) {
    text = trimmed(text);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0) || value > 1e9)
        return std::nullopt;
    return value;
}

} // namespace

bool HlsPlaylist::startsPlaylist(std::string_view head) {
    constexpr std::string_view tag = "#EXTM3U";
    if (!head.starts_with(tag))
        return false;
    // The tag alone on its line.
    for (char c : head.substr(tag.size())) {
        if (c == '\n')
            return true;
        if (!isBlank(c))
            return false;
    }
    return true;
}

std::optional<HlsPlaylist> HlsPlaylist::parse(std::string text) {
    if (!startsPlaylist(text))
        return std::nullopt;
    HlsPlaylist playlist;
    playlist.text_ = std::move(text);
    const std::string_view all = playlist.text_;
    std::int64_t sequence = 0;
    bool variantFollows = false;
    std::int64_t bandwidth = -1;
    double segmentSeconds = 0;
    std::size_t position = 0;
    while (position < all.size()) {
        std::size_t end = all.find('\n', position);
        if (end == std::string_view::npos)
            end = all.size();
        std::size_t first = position;
        std::size_t last = end;
        position = end + 1;
        while (first < last && isBlank(all[first]))
            ++first;
        while (last > first && isBlank(all[last - 1]))
            --last;
        const std::string_view line = all.substr(first, last - first);
        if (line.empty())
            continue;
        if (line.front() != '#') {
            Reference reference;
            reference.kind = variantFollows ? ReferenceKind::Variant : ReferenceKind::Segment;
            reference.uri = std::string(line);
            reference.offset = first;
            if (variantFollows)
                reference.bandwidth = bandwidth;
            else {
                reference.sequence = sequence++;
                reference.duration = segmentSeconds;
            }
            playlist.references_.push_back(std::move(reference));
            variantFollows = false;
            segmentSeconds = 0;
            continue;
        }
        // A tag; any other line starting with "#" is a comment.
        if (!line.starts_with("#EXT"))
            continue;
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(1, colon == std::string_view::npos ? line.size() - 1 : colon - 1);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (name == "EXT-X-MEDIA-SEQUENCE") {
            if (auto start = number(trimmed(value)))
                sequence = *start;
        } else if (name == "EXTINF") {
            segmentSeconds = seconds(value.substr(0, value.find(','))).value_or(0);
        } else if (name == "EXT-X-ENDLIST") {
            playlist.complete_ = true;
        } else if (name == "EXT-X-STREAM-INF") {
            playlist.master_ = true;
            variantFollows = true;
            bandwidth = -1;
            if (auto given = attribute(value, "BANDWIDTH"); given && !given->quoted)
                bandwidth = number(value.substr(given->offset, given->length)).value_or(-1);
        }
        if (auto uri = attribute(value, "URI"); uri && uri->quoted) {
            const std::size_t valueOffset = first + colon + 1;
            Reference reference;
            reference.kind = ReferenceKind::Attribute;
            reference.tag = std::string(name);
            reference.uri = std::string(value.substr(uri->offset, uri->length));
            reference.offset = valueOffset + uri->offset;
            playlist.references_.push_back(std::move(reference));
        }
    }
    return playlist;
}

std::string HlsPlaylist::rewritten(const std::function<std::string(const Reference&)>& replacement) const {
    std::string text;
    text.reserve(text_.size());
    std::size_t copied = 0;
    for (const auto& reference : references_) {
        text.append(text_, copied, reference.offset - copied);
        text += replacement(reference);
        copied = reference.offset + reference.uri.size();
    }
    text.append(text_, copied);
    return text;
}

} // namespace quoravel::platform
