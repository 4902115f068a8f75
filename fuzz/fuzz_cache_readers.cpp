// The streaming cache's "index.json" and "metadata.json" readers over a real
// folder. The input is split at its first NUL: the index, then one item's
// metadata (the item folder holds a short segment file). Properties: every
// item the cache lists lives in a folder named like one of its own, inside
// the cache; nothing outside the cache folder is touched; a metadata file
// that reads gives a length of at least 0 and a validator safe to send;
// the item the cache opens from it has sound segments and a metadata file
// that reads back the same.
#include "Cache/CacheItem.h"
#include "Cache/CachedItemList.h"
#include "Cache/DataCache.h"
#include "Cache/DataReader.h"
#include "Cache/DataWriter.h"
#include "Cache/DownloadManager.h"
#include "Cache/OpenDataSegments.h"
#include "Cache/URLDownloader.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace quoravel;
namespace fs = std::filesystem;

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const fs::path& base() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-cache-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    return path;
}

constexpr const char* folderName = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto split = input.find('\0');
    std::string_view index = input.substr(0, split);
    std::string_view metadata = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    auto* loop = &platform::RunLoop::main();
    std::error_code ec;
    fs::remove_all(base(), ec);
    fs::path cacheFolder = base() / "cache";
    fs::path outside = base() / "outside";
    fs::create_directories(cacheFolder / folderName);
    fs::create_directories(outside);
    write(outside / "keep", "outside");
    write(cacheFolder / "index.json", index);
    write(cacheFolder / folderName / "metadata.json", metadata);
    std::string header(8, '\0');
    write(cacheFolder / folderName / "S0.segment", header + "abc");

    static auto manager = DownloadManager::make();
    {
        auto made = DataCache::make(cacheFolder.string() + "/", std::make_shared<DownloadData::Factory>(),
                                    std::make_shared<OpenDataSegments>(), manager);
        if (!made)
            broken("the cache did not open", made.error().text());
        auto cache = *made;
        for (const auto& [id, folder] : cache->cachedItemList().cachedItems()) {
            if (!CachedItemList::isFolderName(folder))
                broken("a listed folder is not one of the cache's names", folder);
            if (!platform::Files::isWithin(cacheFolder / folder, cacheFolder) && fs::exists(cacheFolder / folder))
                broken("a listed folder is outside the cache", folder);
        }

        auto writer = std::make_shared<DataWriter>((cacheFolder / folderName).string(), "fuzz");
        auto segmentFactory = std::make_shared<DownloadDataSegment::Factory>();
        segmentFactory->dataWriter = writer;
        segmentFactory->urlDownloader = URLDownloader::make("https://127.0.0.1:9/a.mp3", "fuzz", manager);
        segmentFactory->openDataSegments = std::make_shared<OpenDataSegments>();
        DataReader reader(segmentFactory, std::make_shared<DownloadData::Factory>());
        if (auto read = reader.readMetadata()) {
            if (read->length < 0)
                broken("a negative length read", std::to_string(read->length));
            if (read->validator)
                for (unsigned char c : *read->validator)
                    if (c < 0x20 || c >= 0x7f)
                        broken("a validator unsafe to send", *read->validator);
        }
        if (auto opened = reader.read(); opened && *opened) {
            auto& item = **opened;
            item.stopDownloads();
            item.validateSegments();
            auto again = reader.readMetadata();
            if (!again || again->length != item.length() || again->validator != item.validator())
                broken("the item's metadata did not read back", std::to_string(item.length()));
        }
        for (int i = 0; i < 3; ++i)
            loop->runOnce();
    }
    if (!fs::exists(outside / "keep") || fs::directory_iterator(outside) == fs::directory_iterator() ||
        std::distance(fs::directory_iterator(outside), fs::directory_iterator()) != 1)
        broken("something outside the cache changed", outside.string());
    return 0;
}
