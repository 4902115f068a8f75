#include "platform/foundation/PropertyList.h"

#include "platform/foundation/Files.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using nlohmann::json;

namespace quoravel::platform {

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

struct CFree {
    void operator()(void* p) const { std::free(p); }
};

// Seconds from the Unix epoch to the property-list epoch, 2001-01-01 UTC.
constexpr std::int64_t kPlistEpoch = 978307200;

std::unexpected<Error> corruptError(const std::string& why) {
    return makeError(PropertyList::errorDomain, PropertyList::corrupt, "not a property list: " + why);
}

std::unexpected<Error> cannotHold(const std::string& where, const std::string& why) {
    return makeError(PropertyList::errorDomain, PropertyList::unrepresentable,
                     "can't write " + (where.empty() ? std::string("the value") : where) + " into a property list: " +
                         why);
}

// Big-endian unsigned integer of `width` bytes at `p`, when it lies inside.
std::optional<std::uint64_t> bigEndian(std::string_view bytes, std::uint64_t at, unsigned width) {
    if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width)
        return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// This libplist aborts the process (an assertion in its key and string
// getters) when a binary property list holds a text with a NUL character in
// it. Such a file is corrupt for us anyway, so it is found and refused here,
// before the parser builds a tree that would end the process when read.
// Everything this scan can't make sense of is left to the parser to refuse.
bool binaryHoldsTextWithNul(std::string_view bytes) {
    constexpr std::size_t header = 8, trailer = 32;
    if (bytes.size() < header + trailer || bytes.substr(0, 6) != "bplist")
        return false;
    std::uint64_t trailerAt = bytes.size() - trailer;
    unsigned offsetSize = static_cast<unsigned char>(bytes[trailerAt + 6]);
    auto count = bigEndian(bytes, trailerAt + 8, 8);
    auto tableAt = bigEndian(bytes, trailerAt + 24, 8);
    if (!count || !tableAt || offsetSize == 0 || offsetSize > 8 || *tableAt >= trailerAt)
        return false;
    std::uint64_t available = (trailerAt - *tableAt) / offsetSize;
    std::uint64_t objects = std::min(*count, available);
    for (std::uint64_t i = 0; i < objects; ++i) {
        auto at = bigEndian(bytes, *tableAt + i * offsetSize, offsetSize);
        if (!at || *at >= bytes.size())
            continue;
        auto marker = static_cast<unsigned char>(bytes[*at]);
        unsigned kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6) // ASCII and UTF-16 texts
            continue;
        std::uint64_t length = marker & 0x0F;
        std::uint64_t start = *at + 1;
        if (length == 0x0F) {
            if (start >= bytes.size())
                continue;
            auto intMarker = static_cast<unsigned char>(bytes[start]);
            if ((intMarker >> 4) != 0x1)
                continue;
            unsigned width = 1u << (intMarker & 0x0F);
            auto longLength = bigEndian(bytes, start + 1, width);
            if (!longLength)
                continue;
            length = *longLength;
            start += 1 + width;
        }
        std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (start > bytes.size() || length > (bytes.size() - start) / unit)
            continue;
        for (std::uint64_t j = 0; j < length; ++j) {
            bool zero = unit == 1 ? bytes[start + j] == '\0'
                                  : bytes[start + 2 * j] == '\0' && bytes[start + 2 * j + 1] == '\0';
            if (zero)
                return true;
        }
    }
    return false;
}

// This libplist parses nesting by recursion, so a file nested a few
// hundred thousand levels deep overflows the stack. Nesting is measured
// before parsing; deeper than maxDepth is refused like any corrupt file.
bool xmlNestsTooDeep(std::string_view bytes, int limit) {
    int depth = 0;
    for (std::size_t i = bytes.find('<'); i != std::string_view::npos; i = bytes.find('<', i + 1)) {
        std::string_view rest = bytes.substr(i + 1);
        if (rest.starts_with("array") || rest.starts_with("dict")) {
            std::size_t close = bytes.find('>', i);
            if (close == std::string_view::npos)
                break;
            if (bytes[close - 1] != '/' && ++depth > limit)
                return true;
        } else if ((rest.starts_with("/array") || rest.starts_with("/dict")) && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The same for binary property lists, whose containers refer to other
// objects by number: the levels of the tree from the top object, with a
// reference back to an object still being visited (a cycle) counted as too
// deep. Structure this walk can't read is left to the parser to refuse.
bool binaryNestsTooDeep(std::string_view bytes, int limit) {
    constexpr std::size_t header = 8, trailer = 32;
    if (bytes.size() < header + trailer)
        return false;
    std::uint64_t trailerAt = bytes.size() - trailer;
    unsigned offsetSize = static_cast<unsigned char>(bytes[trailerAt + 6]);
    unsigned refSize = static_cast<unsigned char>(bytes[trailerAt + 7]);
    auto count = bigEndian(bytes, trailerAt + 8, 8);
    auto top = bigEndian(bytes, trailerAt + 16, 8);
    auto tableAt = bigEndian(bytes, trailerAt + 24, 8);
    if (!count || !top || !tableAt || offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 ||
        *tableAt >= trailerAt)
        return false;
    std::uint64_t objects = std::min(*count, (trailerAt - *tableAt) / offsetSize);
    if (*top >= objects)
        return false;

    auto children = [&](std::uint64_t object) {
        std::vector<std::uint64_t> kids;
        auto at = bigEndian(bytes, *tableAt + object * offsetSize, offsetSize);
        if (!at || *at >= bytes.size())
            return kids;
        auto marker = static_cast<unsigned char>(bytes[*at]);
        unsigned kind = marker >> 4;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) // arrays, sets, dictionaries
            return kids;
        std::uint64_t n = marker & 0x0F;
        std::uint64_t start = *at + 1;
        if (n == 0x0F) {
            if (start >= bytes.size() || (static_cast<unsigned char>(bytes[start]) >> 4) != 0x1)
                return kids;
            unsigned width = 1u << (static_cast<unsigned char>(bytes[start]) & 0x0F);
            auto longCount = bigEndian(bytes, start + 1, width);
            if (!longCount)
                return kids;
            n = *longCount;
            start += 1 + width;
        }
        if (kind == 0xD) {
            if (n > bytes.size())
                return kids;
            n *= 2; // keys, then values
        }
        if (start > bytes.size() || n > (bytes.size() - start) / refSize)
            return kids;
        kids.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i)
            if (auto ref = bigEndian(bytes, start + i * refSize, refSize); ref && *ref < objects)
                kids.push_back(*ref);
        return kids;
    };

    struct Frame {
        std::uint64_t object;
        std::vector<std::uint64_t> kids;
        std::size_t next = 0;
        int height = 0;
    };
    std::unordered_map<std::uint64_t, int> heights; // finished objects
    std::unordered_set<std::uint64_t> visiting;
    std::vector<Frame> stack;
    stack.push_back(Frame{*top, children(*top)});
    visiting.insert(*top);
    while (!stack.empty()) {
        if (static_cast<int>(stack.size()) > limit)
            return true;
        Frame& frame = stack.back();
        if (frame.next < frame.kids.size()) {
            std::uint64_t kid = frame.kids[frame.next++];
            if (visiting.count(kid))
                return true;
            if (auto done = heights.find(kid); done != heights.end()) {
                frame.height = std::max(frame.height, done->second + 1);
                continue;
            }
            visiting.insert(kid);
            stack.push_back(Frame{kid, children(kid)});
            continue;
        }
        int height = frame.height;
        heights[frame.object] = height;
        visiting.erase(frame.object);
        stack.pop_back();
        if (!stack.empty())
            stack.back().height = std::max(stack.back().height, height + 1);
        if (height >= limit) // height counts the levels below the top
            return true;
    }
    return false;
}

std::string dateText(std::int32_t sec, std::int32_t usec) {
    // Normalise a negative fraction so the seconds floor correctly.
    std::int64_t seconds = kPlistEpoch + sec;
    std::int64_t micros = usec;
    while (micros < 0) {
        micros += 1'000'000;
        --seconds;
    }
    seconds += micros / 1'000'000;
    micros %= 1'000'000;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string text = buffer;
    if (micros != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
        text += fraction;
    }
    return text + "Z";
}

Result<json> toJson(plist_t node, int depth) {
    if (depth >= PropertyList::maxDepth)
        return corruptError("nested deeper than " + std::to_string(PropertyList::maxDepth) + " levels");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return json(value != 0);
    }
    case PLIST_UINT: {
        // This libplist keeps every integer as 64 bits without a sign flag;
        // ours are always written signed, so they are read back signed.
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return json(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return json(value);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* raw = nullptr;
        plist_get_string_val(node, &raw);
        std::unique_ptr<char, CFree> owned(raw);
        return json(std::string(raw ? raw : ""));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return json(dateText(sec, usec));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        json::binary_t binary;
        if (bytes && length > 0)
            binary.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                          reinterpret_cast<const std::uint8_t*>(bytes) + length);
        return json::binary(std::move(binary));
    }
    case PLIST_UID: {
        std::uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return json{{"CF$UID", static_cast<std::int64_t>(value)}};
    }
    case PLIST_ARRAY: {
        json array = json::array();
        std::uint32_t count = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < count; ++i) {
            plist_t item = plist_array_get_item(node, i);
            if (!item)
                return corruptError("array item missing");
            auto value = toJson(item, depth + 1);
            if (!value)
                return value;
            array.push_back(std::move(*value));
        }
        return array;
    }
    case PLIST_DICT: {
        json object = json::object();
        plist_dict_iter rawIter = nullptr;
        plist_dict_new_iter(node, &rawIter);
        std::unique_ptr<void, CFree> iter(rawIter);
        for (;;) {
            char* rawKey = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, rawIter, &rawKey, &item);
            std::unique_ptr<char, CFree> key(rawKey);
            if (!item)
                break;
            if (!rawKey)
                return corruptError("dictionary entry without key");
            auto value = toJson(item, depth + 1);
            if (!value)
                return value;
            object[std::string(rawKey)] = std::move(*value);
        }
        return object;
    }
    default:
        return corruptError("unknown node type");
    }
}

std::string childPath(const std::string& parent, const std::string& key) {
    return parent.empty() ? "\"" + key + "\"" : parent + ".\"" + key + "\"";
}

std::string indexPath(const std::string& parent, std::size_t index) {
    return (parent.empty() ? std::string("value") : parent) + "[" + std::to_string(index) + "]";
}

Result<Node> toPlist(const json& value, const std::string& where, int depth) {
    if (depth >= PropertyList::maxDepth)
        return cannotHold(where, "nested deeper than " + std::to_string(PropertyList::maxDepth) + " levels");
    switch (value.type()) {
    case json::value_t::null:
        return cannotHold(where, "null");
    case json::value_t::discarded:
        return cannotHold(where, "a discarded value");
    case json::value_t::boolean:
        return Node(plist_new_bool(value.get<bool>() ? 1 : 0));
    case json::value_t::number_integer:
        return Node(plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>())));
    case json::value_t::number_unsigned: {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return cannotHold(where, "integer " + std::to_string(u) + " above the signed 64-bit range");
        return Node(plist_new_uint(u));
    }
    case json::value_t::number_float:
        return Node(plist_new_real(value.get<double>()));
    case json::value_t::string: {
        const auto& s = value.get_ref<const std::string&>();
        if (s.find('\0') != std::string::npos)
            return cannotHold(where, "text with a NUL character");
        return Node(plist_new_string(s.c_str()));
    }
    case json::value_t::binary: {
        const auto& b = value.get_binary();
        return Node(plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    case json::value_t::array: {
        Node array(plist_new_array());
        std::size_t i = 0;
        for (const auto& item : value) {
            auto child = toPlist(item, indexPath(where, i++), depth + 1);
            if (!child)
                return child;
            plist_array_append_item(array.get(), child->release());
        }
        return array;
    }
    case json::value_t::object: {
        Node dict(plist_new_dict());
        for (const auto& [key, item] : value.items()) {
            std::string path = childPath(where, key);
            if (key.find('\0') != std::string::npos)
                return cannotHold(path, "key with a NUL character");
            auto child = toPlist(item, path, depth + 1);
            if (!child)
                return child;
            plist_dict_set_item(dict.get(), key.c_str(), child->release());
        }
        return dict;
    }
    }
    return cannotHold(where, "unknown JSON type");
}

} // namespace

Result<json> PropertyList::parse(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return makeError(errorDomain, tooLarge, "property list of " + std::to_string(bytes.size()) + " bytes");
    if (bytes.empty())
        return corruptError("empty");
    bool binary = bytes.starts_with("bplist");
    // A NUL byte is never part of an XML document; this parser would keep it
    // inside a text and then abort when the text is read (see above).
    if (binary ? binaryHoldsTextWithNul(bytes) : bytes.find('\0') != std::string_view::npos)
        return corruptError("a text with a NUL character");
    if (binary ? binaryNestsTooDeep(bytes, maxDepth) : xmlNestsTooDeep(bytes, maxDepth))
        return corruptError("nested deeper than " + std::to_string(maxDepth) + " levels");
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    Node root(raw);
    if (!root)
        return corruptError("the parser rejected it");
    return toJson(root.get(), 0);
}

Result<json> PropertyList::readFile(const std::filesystem::path& path, Files::Links links) {
    auto bytes = Files::read(path, maxFileBytes, links);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto value = parse(*bytes);
    if (!value) {
        Error e = value.error();
        e.description = path.string() + ": " + e.description;
        return std::unexpected(std::move(e));
    }
    return value;
}

Result<json> PropertyList::readDictionary(const std::filesystem::path& path, Files::Links links) {
    auto value = readFile(path, links);
    if (value && !value->is_object())
        return makeError(errorDomain, corrupt, path.string() + ": top level is not a dictionary");
    return value;
}

Result<void> PropertyList::validate(const json& value) {
    auto node = toPlist(value, "", 0);
    if (!node)
        return std::unexpected(node.error());
    return {};
}

Result<std::string> PropertyList::toXml(const json& value) {
    auto node = toPlist(value, "", 0);
    if (!node)
        return std::unexpected(node.error());
    char* raw = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node->get(), &raw, &length);
    if (!raw)
        return cannotHold("", "the writer produced nothing");
    std::string xml(raw, length);
    plist_to_xml_free(raw);
    return xml;
}

Result<void> PropertyList::writeFile(const std::filesystem::path& path, const json& value) {
    auto xml = toXml(value);
    if (!xml)
        return std::unexpected(xml.error());
    return Files::writeAtomically(path, *xml);
}

} // namespace quoravel::platform
