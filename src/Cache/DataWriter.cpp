#include "Cache/DataWriter.h"

#include "platform/foundation/Files.h"

#include <cstdio>
#include <filesystem>

namespace quoravel {

DataWriter::DataWriter(std::string directoryPath, std::string uniqueId)
    : directoryPath_(std::move(directoryPath)), uniqueId_(std::move(uniqueId)) {
    std::error_code ec;
    if (!std::filesystem::exists(directoryPath_, ec))
        (void)platform::Files::createDirectories(directoryPath_);
}

std::string DataWriter::filePathFromFileName(const std::string& fileName) const {
    return (std::filesystem::path(directoryPath_) / fileName).string();
}

void DataWriter::deleteFile(const std::string& fileName) const {
    std::error_code ec;
    std::filesystem::remove(filePathFromFileName(fileName), ec);
}

bool DataWriter::ensureFolder() {
    std::error_code ec;
    if (std::filesystem::is_directory(directoryPath_, ec))
        return true;
    if (relist_ && !relist_())
        return false;
    auto made = platform::Files::createDirectories(directoryPath_);
    if (!made) {
        std::printf("%s\n", made.error().text().c_str());
        return false;
    }
    if (metadata_)
        writeMetadata(*metadata_);
    return true;
}

void DataWriter::saveMetadata(std::int64_t length, const std::optional<std::string>& mimeType,
                              bool acceptsByteRanges, const std::optional<nlohmann::json>& extras) {
    nlohmann::json metadata = nlohmann::json::object();
    metadata["length"] = length;
    if (mimeType)
        metadata["mime_type"] = *mimeType;
    metadata["id"] = uniqueId_;
    metadata["accepts_byte_ranges"] = acceptsByteRanges;
    if (extras)
        metadata["extra"] = *extras;
    if (validator_)
        metadata["validator"] = *validator_;
    std::string bytes;
    try {
        bytes = metadata.dump();
    } catch (const nlohmann::json::exception& e) {
        std::printf("Could not write metadata of %s: %s\n", uniqueId_.c_str(), e.what());
        return;
    }
    metadata_ = bytes;
    std::error_code ec;
    if (std::filesystem::is_directory(directoryPath_, ec))
        writeMetadata(bytes);
    else
        (void)ensureFolder(); // which writes it into the folder made again
}

void DataWriter::writeMetadata(const std::string& bytes) const {
    // Not flushed to the device: it is written on the main loop as a stream
    // starts, and a file damaged by a power loss is read as a damaged item
    // (its folder is dropped and fetched again).
    auto written = platform::Files::writeAtomically(filePathFromFileName("metadata.json"), bytes,
                                                    platform::Files::Durability::ProcessCrash);
    if (!written)
        std::printf("%s\n", written.error().text().c_str());
}

} // namespace quoravel
