/*
 * Maps item ids to folder names in a sorted map. Ids are looked up before a name is generated, so
 * an id keeps its folder until it is removed; changes stay in memory until a caller saves
 * jsonObject().
 */
#include "Cache/CachedItemList.h"

#include "platform/foundation/Uuid.h"

namespace quoravel {

CachedItemList::CachedItemList(std::map<std::string, std::string> cachedItems) : cachedItems_(std::move(cachedItems)) {}

std::optional<std::string> CachedItemList::folderNameFromId(const std::string& id) const {
    auto it = cachedItems_.find(id);
    if (it == cachedItems_.end())
        return std::nullopt;
    return it->second;
}

std::string CachedItemList::addItemWithId(const std::string& id) {
    if (auto existing = folderNameFromId(id))
        return *existing;
    std::string name = makeFolderName();
    cachedItems_[id] = name;
    return name;
}

bool CachedItemList::addItem(const std::string& id, const std::string& folderName) {
    // emplace leaves an existing entry untouched and returns it, so adding the same pair again
    // succeeds while a different folder is refused.
    auto [at, added] = cachedItems_.emplace(id, folderName);
    return added || at->second == folderName;
}

void CachedItemList::removeItemWithId(const std::string& id) {
    cachedItems_.erase(id);
}

nlohmann::json CachedItemList::jsonObject() const {
    // Starting from an explicit object makes an empty list serialize as {} rather than null.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [id, folder] : cachedItems_)
        object[id] = folder;
    return object;
}

bool CachedItemList::isFolderName(const std::string& name) {
    return platform::Uuid::parse(name).has_value();
}

std::string CachedItemList::makeFolderName() {
    return platform::Uuid::random().string();
}

} // namespace quoravel
