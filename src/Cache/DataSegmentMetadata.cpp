/*
 * Builds a segment file's description from three sources in turn: its attributes, the digits in
 * its name, and the JSON beside it. The first two are required and end the attempt early; the last
 * is optional. The segment's own bytes are never read.
 */
#include "Cache/DataSegmentMetadata.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sys/stat.h>

namespace quoravel {

std::optional<DataSegmentMetadata> DataSegmentMetadata::make(const std::string& filePath) {
    DataSegmentMetadata metadata;
    metadata.filePath_ = filePath;
    std::filesystem::path path(filePath);
    std::string name = path.filename().string();

    struct stat st;
    if (::stat(filePath.c_str(), &st) != 0)
        return std::nullopt;
    metadata.length_ = st.st_size;
    metadata.modificationDate_ = platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));

    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The first run of digits counts, wherever it starts: "S4096.segment" gives 4096, and later
    // digits are ignored.
    auto begin = std::find_if(name.begin(), name.end(), isDigit);
    if (begin == name.end())
        return std::nullopt;
    auto end = std::find_if_not(begin, name.end(), isDigit);
    // No sign can reach the parser, so the offset is never negative; a run too big for 64 bits
    // sets `ec`.
    auto [ptr, ec] = std::from_chars(&*begin, &*begin + (end - begin), metadata.offset_);
    if (ec != std::errc())
        return std::nullopt;

    // Failure here only leaves `uniqueId_` empty.
    if (auto bytes = platform::Files::read(path.parent_path() / "metadata.json", 16 * 1024 * 1024)) {
        auto json = platform::parseJson(*bytes).value_or(nlohmann::json::value_t::discarded);
        if (!json.is_discarded() && json.is_object()) {
            auto id = json.find("id");
            if (id != json.end() && id->is_string())
                metadata.uniqueId_ = id->get<std::string>();
        }
    }
    return metadata;
}

} // namespace quoravel
