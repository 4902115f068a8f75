#include "Cache/DataWriter.h"

#include "platform/foundation/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    if (!metadata_) {
        auto made = platform::Files::createDirectories(directoryPath_);
        if (!made) {
            std::printf("%s\n", made.error().text().c_str());
            return false;
        }
        return true;
    }
    // The folder appears with its metadata in it, never without: an open of
    // the item that met it empty took it for a damaged item and removed it
    // while this writer wrote into it.
    const std::filesystem::path folder(directoryPath_);
    auto parent = platform::Files::createDirectories(folder.parent_path().string());
    if (!parent) {
        std::printf("%s\n", parent.error().text().c_str());
        return false;
    }
    std::string pattern = (folder.parent_path() / ("." + folder.filename().string() + ".new-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::printf("Could not make a folder for %s: %s\n", uniqueId_.c_str(), std::strerror(errno));
        return false;
    }
    const std::filesystem::path made(pattern);
    auto written = platform::Files::writeAtomically((made / "metadata.json").string(), *metadata_,
                                                    platform::Files::Durability::ProcessCrash);
    std::error_code renamed;
    if (written)
        std::filesystem::rename(made, folder, renamed);
    if (!written || renamed) {
        // Another writer of the item made it first, or the disk refused.
        std::filesystem::remove_all(made, ec);
        if (!written)
            std::printf("%s\n", written.error().text().c_str());
    }
    return std::filesystem::is_directory(folder, ec);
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
