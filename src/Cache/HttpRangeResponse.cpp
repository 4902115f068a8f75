#include "Cache/HttpRangeResponse.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace quoravel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Skips one run of digits at `pos`; false when there is none.
bool digits(std::string_view s, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < s.size() && isDigit(s[pos]))
        ++pos;
    return pos > start;
}

std::optional<std::int64_t> number(std::string_view value, std::size_t from, std::size_t to) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(value.data() + from, value.data() + to, n);
    if (ec != std::errc())
        return std::nullopt; // a number that doesn't fit is no number
    return n;
}

struct ContentRange {
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> total; // none when "*"
};

// The first "bytes +first-last/total" (total may be "*") found anywhere in `value`.
std::optional<ContentRange> contentRange(std::string_view value) {
    for (std::size_t at = value.find("bytes"); at != std::string_view::npos; at = value.find("bytes", at + 1)) {
        std::size_t pos = at + 5;
        std::size_t spaces = pos;
        while (pos < value.size() && value[pos] == ' ')
            ++pos;
        std::size_t firstStart = pos;
        if (pos == spaces || !digits(value, pos))
            continue;
        std::size_t firstEnd = pos;
        if (pos >= value.size() || value[pos] != '-')
            continue;
        ++pos;
        if (!digits(value, pos))
            continue;
        if (pos >= value.size() || value[pos] != '/')
            continue;
        std::size_t totalStart = ++pos;
        ContentRange range{number(value, firstStart, firstEnd), std::nullopt};
        if (pos < value.size() && value[pos] == '*')
            return range;
        if (!digits(value, pos))
            continue;
        range.total = number(value, totalStart, pos);
        return range;
    }
    return std::nullopt;
}

// The total of "bytes */total", the form of a 416 answer.
std::optional<std::int64_t> unsatisfiedRangeTotal(std::string_view value) {
    std::size_t at = value.find("bytes");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t pos = at + 5;
    while (pos < value.size() && value[pos] == ' ')
        ++pos;
    if (pos + 1 >= value.size() || value[pos] != '*' || value[pos + 1] != '/')
        return std::nullopt;
    std::size_t start = pos += 2;
    if (!digits(value, pos))
        return std::nullopt;
    return number(value, start, pos);
}

std::string trimmed(const std::string& value) {
    auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::optional<std::string> HttpRangeResponse::validator() const {
    // It goes back out as a header and into the metadata: printable only.
    auto printable = [](const std::string& value) {
        return !value.empty() && value.size() <= 1024 &&
               std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    };
    if (auto tag = response_.header("ETag")) {
        auto value = trimmed(*tag);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"' && printable(value))
            return value;
    }
    if (auto modified = response_.header("Last-Modified")) {
        auto value = trimmed(*modified);
        if (printable(value))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> HttpRangeResponse::mimeType() const {
    auto type = response_.header("Content-Type");
    if (!type)
        return std::nullopt;
    std::string value = type->substr(0, type->find(';'));
    auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
    for (char& c : value)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return value;
}

bool HttpRangeResponse::acceptsByteRanges() const {
    if (auto ranges = response_.header("Accept-Ranges"); ranges && *ranges == "bytes")
        return true;
    return response_.headers().contains("Content-Range");
}

std::int64_t HttpRangeResponse::fileSize() const {
    auto range = response_.header("Content-Range");
    if (!range)
        return expectedContentLength();
    if (statusCode() == 416)
        if (auto total = unsatisfiedRangeTotal(*range))
            return *total;
    auto parsed = contentRange(*range);
    return parsed && parsed->total ? *parsed->total : expectedContentLength();
}

std::optional<std::int64_t> HttpRangeResponse::firstByte() const {
    if (statusCode() != 206)
        return 0;
    auto range = response_.header("Content-Range");
    if (!range)
        return std::nullopt;
    auto parsed = contentRange(*range);
    return parsed ? parsed->first : std::nullopt;
}

} // namespace quoravel
