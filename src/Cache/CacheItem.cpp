/*
 * Rebuilds an item's segment layout from its metadata and the names and sizes of its segment
 * files. Unusable metadata gives no item; once id and length are read, a later failure returns the
 * item with no segments. Only a segment's start is read from its name, so its end comes from the
 * next start after sorting.
 */
#include "Cache/CacheItem.h"

#include "Cache/CacheSettings.h"
#include "Cache/DataSegmentReadWriter.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <sys/stat.h>

namespace quoravel {

namespace {

// The first run of digits in `name`; nothing when there is none or it doesn't fit.
std::optional<std::int64_t> firstNumber(const std::string& name) {
    auto begin = std::find_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (begin == name.end())
        return std::nullopt;
    auto end = std::find_if(begin, name.end(), [](char c) { return c < '0' || c > '9'; });
    std::int64_t value = 0;
    // The run holds digits only, so the conversion fails only on overflow. The end pointer is
    // built from a distance because `end` may be name.end(), which must not be dereferenced.
    auto [ptr, ec] = std::from_chars(&*begin, &*begin + (end - begin), value);
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<CacheItem> CacheItem::load(const std::string& folderPath) {
    auto bytes = platform::Files::read(folderPath + "/metadata.json", CacheSettings::maxMetadataBytes);
    if (!bytes)
        return std::nullopt;
    auto json = platform::parseJson(*bytes).value_or(nlohmann::json::value_t::discarded);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto id = json.find("id");
    auto length = json.find("length");
    if (id == json.end() || !id->is_string() || length == json.end() || !length->is_number_integer())
        return std::nullopt;
    // The JSON library keeps integers above INT64_MAX as unsigned; reading one as int64_t would
    // turn it negative.
    if (length->is_number_unsigned() && length->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;

    CacheItem item;
    item.key_ = id->get<std::string>();
    item.totalBytes_ = length->get<std::int64_t>();

    auto entries = platform::Files::list(folderPath);
    if (!entries)
        return item;
    std::vector<std::pair<std::int64_t, std::int64_t>> records;
    for (const auto& entry : *entries) {
        std::string name = entry.path.filename().string();
        // Dot-names are temporary siblings a writer left behind, not segments.
        if (name.find(".segment") == std::string::npos || name.starts_with("."))
            continue;
        struct stat st;
        if (::stat((folderPath + "/" + name).c_str(), &st) != 0)
            return item;
        auto offset = firstNumber(name);
        if (!offset)
            return item; // a segment file without an offset: corrupt, no segments
        // The file size includes the header, which is not audio data; a file shorter than its
        // header counts as 0 bytes, not a negative number.
        records.emplace_back(*offset, std::max<std::int64_t>(0, st.st_size - DataSegmentReadWriter::headerWidth));
    }
    if (records.empty())
        return item;
    std::sort(records.begin(), records.end(), compareOffsets);
    // Spans must tile the file from its first byte; anything else is corrupt data.
    if (records.front().first != 0 || records.back().first >= item.totalBytes_)
        return item;
    // Sorting put equal offsets side by side, so comparing neighbours finds every duplicate, which
    // would otherwise give an empty span.
    for (std::size_t i = 0; i + 1 < records.size(); ++i)
        if (records[i].first == records[i + 1].first)
            return item;

    std::vector<Segment> segments;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Offsets 0 and 4096 with a total of 10000 give spans from 0 up to 4096 and from 4096 up
        // to 10000.
        std::int64_t end = i + 1 < records.size() ? records[i + 1].first : item.totalBytes_;
        segments.push_back(Segment{Span::upToOffset(records[i].first, end), records[i].second});
    }
    item.segments_ = std::move(segments);
    return item;
}

void CacheItem::storeFetchedSetwave(std::shared_ptr<Setwave> setwave, const std::optional<platform::Error>& error,
                                    const std::function<void(const std::shared_ptr<Setwave>&)>& handler) {
    if (!setwave || error)
        return;
    // The argument is moved from here, so the handler must be given the member.
    setwave_ = std::move(setwave);
    if (handler)
        handler(setwave_);
}

} // namespace quoravel
