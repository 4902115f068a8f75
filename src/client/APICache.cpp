#include "client/APICache.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "records/Setwave.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <system_error>

#include <cerrno>
#include <sys/stat.h>

namespace quoravel {

using platform::Files;
namespace fs = std::filesystem;

namespace {

// An entry's bytes; none for a miss.
std::optional<std::string> readEntry(const fs::path& file, std::uint64_t maxBytes) {
    auto bytes = Files::read(file, maxBytes);
    if (bytes)
        return std::move(*bytes);
    // The cache writes only regular files. Anything else in an entry's place
    // (a FIFO would hold the read up, a folder would refuse every save) is a
    // miss, and goes, so the next save can put the entry back.
    if (Files::isNotAFile(bytes.error()))
        (void)Files::remove(file);
    return std::nullopt;
}

} // namespace

std::shared_ptr<APICache> APICache::shared() {
    static std::shared_ptr<APICache> instance =
        std::make_shared<APICache>(platform::Paths::documentsDirectory() / "API_CACHE", defaultCacheSize);
    return instance;
}

APICache::APICache(fs::path cachePath, std::uint64_t cacheSize)
    : cachePath_(std::move(cachePath)), cacheSize_(cacheSize), cachePurger_(cachePath_) {}

std::optional<fs::path> APICache::relativeItemPath(const std::string& key) {
    fs::path relative;
    std::size_t start = 0;
    while (start <= key.size()) {
        auto end = key.find('/', start);
        if (end == std::string::npos)
            end = key.size();
        auto part = key.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        auto encoded = platform::percentEncoded(part, platform::CharacterSet::urlHostAllowed());
        if (encoded == "." || encoded == "..")
            return std::nullopt;
        relative /= encoded;
    }
    if (relative.empty())
        return std::nullopt;
    return relative;
}

std::optional<fs::path> APICache::itemDirectory(const std::string& key) {
    auto relative = relativeItemPath(key);
    if (!relative)
        return std::nullopt;
    (void)Files::createDirectories(cachePath_);
    // Made one component at a time and never through a link: a directory of
    // the cache replaced by a link elsewhere must not get folders made there.
    auto directory = cachePath_;
    for (const auto& part : *relative) {
        directory /= part;
        struct stat st;
        if (::lstat(directory.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return std::nullopt;
            continue;
        }
        if (errno != ENOENT || (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST))
            return std::nullopt;
        if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return std::nullopt;
    }
    if (!Files::isWithin(directory, cachePath_))
        return std::nullopt;
    return directory;
}

std::optional<fs::path> APICache::itemFile(const std::string& key, const std::string& name) {
    auto directory = itemDirectory(key);
    if (!directory)
        return std::nullopt;
    auto file = *directory / name;
    if (!Files::isWithin(file, cachePath_))
        return std::nullopt;
    return file;
}

void APICache::write(const fs::path& file, const std::string& bytes) {
    std::error_code ec;
    bool existed = fs::exists(fs::symlink_status(file, ec));
    if (!Files::writeAtomically(file, bytes))
        return;
    // Stamped with the loop's clock, so a copy's age and the purge order
    // follow the same time as the rest of the program.
    auto now = platform::RunLoop::main().wallNow();
    fs::last_write_time(file, std::chrono::file_clock::from_sys(now), ec);
    if (!existed)
        cachePurger_.purge(cacheSize_);
}

std::optional<APICache::CachedSetwave> APICache::cachedSetwave(const std::string& key) {
    auto file = itemFile(key, "setwave.json");
    if (!file)
        return std::nullopt;
    auto bytes = readEntry(*file, maxSetwaveBytes);
    if (!bytes)
        return std::nullopt;
    auto parsed = platform::parseJson(*bytes);
    if (!parsed)
        return std::nullopt;
    auto& json = *parsed;
    auto requested = platform::RunLoop::main().wallNow();
    std::error_code ec;
    auto modified = fs::last_write_time(*file, ec);
    if (!ec)
        requested = std::chrono::time_point_cast<platform::WallTime::duration>(
            std::chrono::file_clock::to_sys(modified));
    RecordExtras extras;
    extras.setwaveStore = shared_from_this();
    auto setwave = Setwave::fromJson(json, extras);
    if (!setwave)
        return std::nullopt;
    return CachedSetwave{*setwave, requested};
}

void APICache::saveSetwave(const Setwave& setwave) {
    auto file = itemFile(setwave.key(), "setwave.json");
    if (!file)
        return;
    std::string bytes;
    try {
        bytes = setwave.jsonObject().dump(2);
    } catch (const nlohmann::json::exception&) {
        return; // text that is not UTF-8 can't be written as JSON
    }
    write(*file, bytes);
}

std::shared_ptr<platform::Image> APICache::cachedPicture(PictureSize size, const std::string& key) {
    auto file = itemFile(key, std::string(rawValue(size)) + ".jpg");
    if (!file)
        return nullptr;
    auto bytes = readEntry(*file, 64ull * 1024 * 1024);
    if (!bytes)
        return nullptr;
    auto image = platform::Image::decode(*bytes);
    if (!image)
        return nullptr;
    return std::make_shared<platform::Image>(std::move(*image));
}

void APICache::savePicture(const std::shared_ptr<platform::Image>& image, PictureSize size, const std::string& key) {
    if (!image)
        return;
    auto file = itemFile(key, std::string(rawValue(size)) + ".jpg");
    if (!file)
        return;
    auto bytes = image->jpegData(pictureQuality);
    if (!bytes)
        return;
    write(*file, *bytes);
}

} // namespace quoravel
