#pragma once

#include "Cache/DownloadData.h"
#include "Cache/DownloadDataSegment.h"
#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {

enum class DataReaderError { unableToReadMetadata, dataCorrupt };

// Turns an item folder back into a live download: finds the segment files and
// their offsets, checks that they can tile the file recorded in
// "metadata.json", rebuilds the segments and the download data, and rewrites
// the metadata. Made for one opening of one item on the main thread, then
// released; it blocks while it lists the folder and reads the headers. A
// folder that can't be used is removed, or reported as corrupt so
// that the cache starts the item afresh; bad data never ends the process.
class DataReader {
public:
    struct ReadData {
        std::int64_t offset = 0;
        std::string fileName;
    };
    struct Metadata {
        std::int64_t length = 0;
        std::optional<std::string> mimeType;
        bool acceptsByteRanges = true;
        std::optional<nlohmann::json> extras;
        std::optional<std::string> validator;
    };

    static constexpr const char* errorDomain = "DataReaderError";
    static platform::Error error(DataReaderError error);

    DataReader(std::shared_ptr<DownloadDataSegment::Factory> dataSegmentFactory,
               std::shared_ptr<DownloadData::Factory> dataFactory);

    // The rebuilt download, null when the folder holds none, or dataCorrupt.
    platform::Result<std::shared_ptr<DownloadData>> read();
    platform::Result<Metadata> readMetadata() const;
    // Segment files sorted by the offset in their headers; nothing when the
    // folder can't be listed.
    std::optional<std::vector<ReadData>> readSegmentFiles() const;

private:
    void recordCorruptData() const;

    std::shared_ptr<DownloadData::Factory> dataFactory_;
    std::shared_ptr<DownloadDataSegment::Factory> dataSegmentFactory_;
    std::shared_ptr<ByteRangeDownloader> urlDownloader_;
    std::shared_ptr<DataWriter> dataWriter_;
};

} // namespace quoravel
