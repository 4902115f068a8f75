#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quoravel {

// One item folder of the streaming cache: makes the folder, names the files
// inside it, removes single files and writes "metadata.json". Main thread
// only, blocking on the file system; shared by the segment factory of the
// item (segments hold it weakly).
// Write failures are printed and never reach the caller.
class DataWriter {
public:
    // Creates the folder, with any missing parents, when it is missing.
    DataWriter(std::string directoryPath, std::string uniqueId);

    const std::string& directoryPath() const { return directoryPath_; }
    const std::string& uniqueId() const { return uniqueId_; }

    // The path of `fileName` as one component inside the folder.
    std::string filePathFromFileName(const std::string& fileName) const;
    // Whether the folder is there for a new file. A folder removed under a
    // live item (an eviction, or by hand) comes back whole, its metadata
    // written again and its index entry restored, or not at all: false when
    // the cache lists another folder for the item now or the folder can't
    // be made. Nothing is left on disk that the index doesn't name.
    bool ensureFolder();
    // Asked before a removed folder is made again: whether the cache lists
    // it for the item (again). Without one, the folder is simply made.
    void setRelist(std::function<bool()> relist) { relist_ = std::move(relist); }
    // Removes that file; a failure is ignored.
    void deleteFile(const std::string& fileName) const;
    // Replaces "metadata.json" as a whole: {"length", "mime_type"?, "id",
    // "accepts_byte_ranges", "extra"?, "validator"?}; the validator is the
    // one last set here.
    void saveMetadata(std::int64_t length, const std::optional<std::string>& mimeType, bool acceptsByteRanges,
                      const std::optional<nlohmann::json>& extras);
    // The remote file's validator (ETag or Last-Modified) the stored bytes
    // came with, written by every saveMetadata from now on.
    void setValidator(std::optional<std::string> validator) { validator_ = std::move(validator); }
    const std::optional<std::string>& validator() const { return validator_; }

private:
    void writeMetadata(const std::string& bytes) const;

    std::optional<std::string> validator_;
    std::optional<std::string> metadata_; // as last saved
    std::function<bool()> relist_;
    std::string directoryPath_;
    std::string uniqueId_;
};

} // namespace quoravel
