#include "Cache/DataReader.h"

#include "Cache/CacheSettings.h"
#include "Cache/DataSegmentReadWriter.h"
#include "Cache/DataWriter.h"
#include "platform/foundation/FileHandle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fcntl.h>

namespace quoravel {

namespace {

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string segmentLine(std::size_t number, std::int64_t start, std::int64_t end) {
    return "DataSegment" + std::to_string(number) + "(start-offset: " + std::to_string(start) +
           ", endoffset: " + std::to_string(end) + ")";
}

// Metadata never legitimately grows near this; a bigger file is not ours.

bool isLink(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

// Whether the item's folder, or anything in it, is a symbolic link. The cache
// never makes one: one found was planted, and writing, reading or deleting
// through it would reach files outside the cache.
bool holdsLinks(const std::filesystem::path& folder) {
    if (isLink(folder))
        return true;
    auto entries = platform::Files::list(folder);
    if (!entries)
        return false;
    return std::any_of(entries->begin(), entries->end(), [](const auto& entry) { return isLink(entry.path); });
}

} // namespace

platform::Error DataReader::error(DataReaderError error) {
    static const char* names[] = {"unableToReadMetadata", "dataCorrupt"};
    auto code = static_cast<long>(error);
    return platform::Error(errorDomain, code, names[code]);
}

DataReader::DataReader(std::shared_ptr<DownloadDataSegment::Factory> dataSegmentFactory,
                       std::shared_ptr<DownloadData::Factory> dataFactory)
    : dataFactory_(std::move(dataFactory)),
      dataSegmentFactory_(std::move(dataSegmentFactory)),
      urlDownloader_(dataSegmentFactory_->urlDownloader),
      dataWriter_(dataSegmentFactory_->dataWriter) {}

void DataReader::recordCorruptData() const {
    if (auto logger = CacheSettings::logger())
        logger->recordError(platform::Error("Error.DataCorrupt", 0));
}

std::optional<std::vector<DataReader::ReadData>> DataReader::readSegmentFiles() const {
    namespace fs = std::filesystem;
    const fs::path folder(dataWriter_->directoryPath());
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        // A file too short for its header holds no data and no trustworthy
        // offset: it is dropped before the folder is read.
        if (auto entries = platform::Files::list(folder)) {
            for (const auto& entry : *entries) {
                std::string name = entry.path.filename().string();
                if (!entry.isDirectory && endsWith(name, ".segment") &&
                    entry.size < static_cast<std::uint64_t>(DataSegmentReadWriter::headerWidth))
                    (void)platform::Files::remove(entry.path);
            }
        }
        if (!fs::exists(folder / "S0.segment", ec)) {
            std::array<char, DataSegmentReadWriter::headerWidth> header{};
            (void)platform::Files::writeAtomically(folder / "S0.segment", std::string_view(header.data(), header.size()));
        }
    }
    auto entries = platform::Files::list(folder);
    if (!entries)
        return std::nullopt;

    std::vector<ReadData> files;
    for (const auto& entry : *entries) {
        std::string name = entry.path.filename().string();
        // Only real segment names: a writer's leftover temporary sibling
        // (".S0.segment.tmp-…") must not pose as a second segment.
        if (entry.isDirectory || !endsWith(name, ".segment"))
            continue;
        // A regular file only, opened without waiting on a FIFO's peer.
        auto file = platform::FileHandle::open(entry.path, O_RDONLY);
        if (!file)
            continue;
        std::array<unsigned char, DataSegmentReadWriter::headerWidth> header{};
        file->readAt(header.data(), header.size(), 0);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < header.size(); ++i)
            value |= static_cast<std::uint64_t>(header[i]) << (8 * i);
        files.push_back(ReadData{static_cast<std::int64_t>(value), name});
    }
    std::sort(files.begin(), files.end(), [](const ReadData& a, const ReadData& b) { return a.offset < b.offset; });
    return files;
}

platform::Result<DataReader::Metadata> DataReader::readMetadata() const {
    auto bytes = platform::Files::read(dataWriter_->filePathFromFileName("metadata.json"), CacheSettings::maxMetadataBytes);
    if (!bytes)
        return std::unexpected(error(DataReaderError::unableToReadMetadata));
    auto json = platform::parseJson(*bytes).value_or(nlohmann::json::value_t::discarded);
    if (json.is_discarded() || !json.is_object())
        return std::unexpected(error(DataReaderError::unableToReadMetadata));
    auto length = json.find("length");
    if (length == json.end() || !length->is_number_integer())
        return std::unexpected(error(DataReaderError::unableToReadMetadata));
    Metadata metadata;
    if (length->is_number_unsigned() && length->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(error(DataReaderError::unableToReadMetadata));
    metadata.length = length->get<std::int64_t>();
    if (metadata.length < 0)
        return std::unexpected(error(DataReaderError::unableToReadMetadata));
    if (auto mime = json.find("mime_type"); mime != json.end() && mime->is_string())
        metadata.mimeType = mime->get<std::string>();
    if (auto ranges = json.find("accepts_byte_ranges"); ranges != json.end() && ranges->is_boolean())
        metadata.acceptsByteRanges = ranges->get<bool>();
    if (auto extra = json.find("extra"); extra != json.end())
        metadata.extras = *extra;
    // Goes out as a header: printable characters only, else none is known.
    if (auto validator = json.find("validator"); validator != json.end() && validator->is_string()) {
        auto value = validator->get<std::string>();
        if (!value.empty() && value.size() <= 1024 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
            metadata.validator = std::move(value);
    }
    return metadata;
}

platform::Result<std::shared_ptr<DownloadData>> DataReader::read() {
    CacheSettings::log("Read Data(\"" + dataWriter_->uniqueId() + "\")");
    if (holdsLinks(dataWriter_->directoryPath())) {
        recordCorruptData();
        return std::unexpected(error(DataReaderError::dataCorrupt));
    }
    for (const char* name : {"metadata.json", "S0.segment"})
        platform::Files::removeStaleTemporaries(dataWriter_->filePathFromFileName(name));
    auto files = readSegmentFiles();
    if (!files || files->empty())
        return std::shared_ptr<DownloadData>();

    // Segments must tile the file from its first byte; anything else is not
    // data this cache wrote.
    if (files->front().offset != 0) {
        recordCorruptData();
        return std::unexpected(error(DataReaderError::dataCorrupt));
    }
    // Each segment builds its download's request as it is made: the stored
    // validator must be known by then, so the first request after a restart
    // already carries "If-Range".
    auto metadata = readMetadata();
    if (metadata && urlDownloader_)
        urlDownloader_->setValidator(metadata->validator);
    std::vector<std::shared_ptr<DownloadDataSegment>> segments;
    for (std::size_t i = 0; i + 1 < files->size(); ++i) {
        const auto& current = (*files)[i];
        const auto& next = (*files)[i + 1];
        std::int64_t length = next.offset - current.offset;
        CacheSettings::log(segmentLine(i + 1, current.offset, next.offset));
        if (length < 1 || current.offset < 0) {
            recordCorruptData();
            if (urlDownloader_)
                urlDownloader_->setValidator(std::nullopt);
            return std::unexpected(error(DataReaderError::dataCorrupt));
        }
        segments.push_back(DownloadDataSegment::make(Span(current.offset, length), dataSegmentFactory_));
    }

    const auto& last = files->back();
    auto removeFolder = [&]() -> platform::Result<std::shared_ptr<DownloadData>> {
        segments.clear();
        // Nothing of that version stays, so none of its requests names it.
        if (urlDownloader_)
            urlDownloader_->setValidator(std::nullopt);
        (void)platform::Files::remove(dataWriter_->directoryPath());
        return std::shared_ptr<DownloadData>();
    };
    if (!metadata)
        return removeFolder();
    CacheSettings::log(segmentLine(files->size(), last.offset, metadata->length));
    if (metadata->length <= last.offset || last.offset < 0) {
        recordCorruptData();
        return removeFolder();
    }
    segments.push_back(DownloadDataSegment::make(Span(last.offset, metadata->length - last.offset), dataSegmentFactory_));

    auto data = DownloadData::make(std::move(segments), dataSegmentFactory_, metadata->acceptsByteRanges);
    data->setMimeType(metadata->mimeType);
    data->setExtras(metadata->extras);
    data->setValidator(metadata->validator);
    data->writer()->saveMetadata(data->length(), data->mimeType(), data->acceptsByteRanges(), data->extras());
    return data;
}

} // namespace quoravel
