#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace quoravel {

// The index of the streaming cache in memory: item id -> the name of the
// item's folder, a UUID made once per id. Main thread only; owned by the data
// cache, which saves it after each change.
class CachedItemList {
public:
    CachedItemList() = default;
    // From the "items" object of the index: a dictionary from string to string.
    explicit CachedItemList(std::map<std::string, std::string> cachedItems);

    std::optional<std::string> folderNameFromId(const std::string& id) const;
    // The id's folder name; a fresh UUID is stored first for a new id.
    std::string addItemWithId(const std::string& id);
    void removeItemWithId(const std::string& id);
    // Names `folderName` for a new id; false when the id has another folder.
    bool addItem(const std::string& id, const std::string& folderName);
    nlohmann::json jsonObject() const;
    const std::map<std::string, std::string>& cachedItems() const { return cachedItems_; }

    // Whether `name` is one UUID in its 36-character text form, so that it can
    // only ever name a folder directly inside the cache directory.
    static bool isFolderName(const std::string& name);
    // A fresh random UUID, upper-case.
    static std::string makeFolderName();

private:
    std::map<std::string, std::string> cachedItems_;
};

} // namespace quoravel
