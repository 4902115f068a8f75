/*
 * Opens a DataCache on a directory, downloads items into it, lets it go, changes the files and
 * opens the directory again to see what survives. The directory's index.json maps item ids to
 * folders with UUID names, and each folder holds a metadata.json and segment files. Opening reads
 * the index, while an item's folder is checked when data() asks for that item. One fixture steps a
 * scripted downloader by byte counts; the other sends the same cache through HTTP transfers.
 */
#include "Cache/CacheTestSupport.h"
#include "Cache/DataCache.h"
#include "Cache/DataCachePurger.h"
#include "Cache/LoopbackCacheTest.h"
#include "support/FifoGuard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace quoravel::test {
namespace {

namespace fs = std::filesystem;

class Cache : public CacheTest {
protected:
    Cache() {
        serve(50'000);
        directory = (temp.path() / "Documents" / "DEFAULT_DATA_CACHE").string() + "/";
    }
    // Each call makes a new cache over the same directory, which stands for a new start of the
    // process. The tests let go of the earlier cache first, since both would share openSegments
    // and the files.
    std::shared_ptr<DataCache> open() {
        auto cache = DataCache::make(directory, std::make_shared<DownloadData::Factory>(), openSegments, nullptr);
        EXPECT_TRUE(cache);
        return cache ? *cache : nullptr;
    }
    fs::path indexPath() const { return fs::path(directory) / "index.json"; }
    nlohmann::json index() const { return nlohmann::json::parse(readFile(indexPath())); }
    // value() throws for an id that isn't listed, so call this only after data() has added the
    // item and before it is removed.
    fs::path itemFolder(DataCache& cache, const std::string& id) const {
        return fs::path(directory) / cache.cachedItemList().folderNameFromId(id).value();
    }
    // Downloads [0, upTo) of the item through its download data.
    std::shared_ptr<DownloadData> download(DataCache& cache, const std::string& id, std::int64_t upTo) {
        auto data = cache.data(downloader, id);
        data->start();
        // front() is this item's transfer only while no earlier one is running, which is why every
        // download here is stopped before it returns.
        auto whole = downloader->downloading().front();
        whole->step(0);
        whole->step(upTo);
        // Stopping keeps the bytes that have arrived, so the item stays on disk as a partial file.
        data->stopDownloads();
        return data;
    }
    std::string directory;
};

TEST_F(Cache, firstStart_makesTheDirectoryAndWritesNoIndexYet) {
    auto cache = open();
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_TRUE(cache->cachedItemList().cachedItems().empty());
    // The index is first written when an item is added.
    EXPECT_FALSE(fs::exists(indexPath()));
    EXPECT_EQ(DataCache::defaultDirectoryPath(), (temp.path() / "Documents").string() + "/DEFAULT_DATA_CACHE/");
}

TEST_F(Cache, newItem_getsAUuidFolderAndAnIndexEntry) {
    auto cache = open();
    auto data = cache->data(downloader, "/mixes/one/");
    EXPECT_TRUE(data->segments().empty());
    EXPECT_FALSE(data->acceptsByteRanges());
    auto folder = cache->cachedItemList().folderNameFromId("/mixes/one/");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(CachedItemList::isFolderName(*folder));
    // Compares the whole document, so an extra key in the index would fail too.
    EXPECT_EQ(index(), (nlohmann::json{{"version", "1.1"}, {"items", {{"/mixes/one/", *folder}}}}));
    CachedItemList list;
    // Adding a listed id again gives the folder it already has, not a second one.
    EXPECT_EQ(list.addItemWithId("a"), list.addItemWithId("a"));
}

TEST_F(Cache, indexOfAnotherShape_emptiesTheDirectory) {
    // All five parse as JSON but have the wrong shape: another version, no items, a version that
    // is a number, an array at the top, and a folder name that isn't a string.
    const char* indexes[] = {
        R"({"version": "1.0", "items": {}})",
        R"({"version": "1.1"})",
        R"({"version": 1.1, "items": {}})",
        R"(["version", "1.1"])",
        R"({"version": "1.1", "items": {"id": 5}})",
    };
    for (const char* text : indexes) {
        // The name is a valid UUID, so the folder has to go because of the index and not because
        // of its name.
        fs::create_directories(fs::path(directory) / "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        writeFile(indexPath(), text);
        auto cache = open();
        EXPECT_TRUE(fs::is_empty(directory)) << text;
        EXPECT_TRUE(cache->cachedItemList().cachedItems().empty()) << text;
    }
}

TEST_F(Cache, folderNamesThatArentUuids_areNeverJoinedOrRemoved) {
    auto victim = temp.path() / "victim";
    fs::create_directories(victim);
    writeFile(victim / "keep.txt", "precious");
    fs::create_directories(directory);
    // Joining these to the directory would lead elsewhere: "../../victim" climbs out of it, an
    // absolute path replaces it altogether, and an empty name gives the directory itself, with all
    // its items.
    nlohmann::json items = {{"escape", "../../victim"}, {"absolute", victim.string()}, {"empty", ""},
                            {"good", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}};
    writeFile(indexPath(), nlohmann::json{{"version", "1.1"}, {"items", items}}.dump());
    auto cache = open();
    // Opening drops the three bad entries and keeps "good".
    EXPECT_EQ(cache->cachedItemList().cachedItems().size(), 1u);
    for (const char* id : {"escape", "absolute", "empty"}) {
        // With the entry gone, removing the id deletes nothing, and data() then gives it a new
        // UUID folder.
        cache->removeItemWithId(id);
        auto data = cache->data(downloader, id);
        EXPECT_TRUE(CachedItemList::isFolderName(cache->cachedItemList().folderNameFromId(id).value()));
    }
    EXPECT_EQ(readFile(victim / "keep.txt"), "precious");
}

TEST_F(Cache, removeItem_removesFolderAndEntry_andAnUnknownIdChangesNothing) {
    auto cache = open();
    download(*cache, "id", 1000);
    // Taken before the removal, because the lookup throws once the entry is gone.
    auto folder = itemFolder(*cache, "id");
    cache->removeItemWithId("id");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(index()["items"], nlohmann::json::object());

    // The time is compared as well as the text, since a rewrite with the same text would otherwise
    // go unnoticed.
    auto before = fs::last_write_time(indexPath());
    auto indexText = readFile(indexPath());
    cache->removeItemWithId("unknown");
    EXPECT_EQ(readFile(indexPath()), indexText);
    EXPECT_EQ(fs::last_write_time(indexPath()), before);
}

TEST_F(Cache, unusableItemThatCantBeRemoved_startsAfreshInsteadOfLooping) {
    // Without ranges the missing part can't be fetched on its own, so the 1000 stored bytes make
    // an item that has to be thrown away.
    server->acceptsRanges = false;
    {
        auto cache = open();
        download(*cache, "stuck", 1000);
    }
    auto cache = open();
    auto stuck = itemFolder(*cache, "stuck");
    // Immutable: not even root can remove what lies inside.
    if (std::system(("chattr +i '" + stuck.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system can't make a folder immutable";
    auto data = cache->data(downloader, "stuck");
    // Undone before anything is checked, so the temp folder can be deleted however the test ends.
    std::system(("chattr -i '" + stuck.string() + "'").c_str());
    EXPECT_TRUE(data->segments().empty());
    // The old folder couldn't be removed, so the item moved to a new one.
    EXPECT_NE(itemFolder(*cache, "stuck"), stuck);
    data->start();
    downloader->pumpAll();
    // The new folder takes a whole download, so the move leaves a working item.
    EXPECT_EQ(data->read(Span(0, 50'000), StartDownload::no), server->content);
}

TEST_F(Cache, indexWrite_isAtomicAndLeavesNoTemporaryFile) {
    auto cache = open();
    // Every new item rewrites the index, which gives 20 chances to leave a temporary file behind.
    for (int i = 0; i < 20; ++i)
        cache->data(downloader, "item" + std::to_string(i));
    for (const auto& entry : fs::directory_iterator(directory))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    EXPECT_EQ(index()["items"].size(), 20u);
}

// A process that ended while writing the index (or an item's metadata) left
// its temporary sibling; the cache's next open deletes it.
TEST_F(Cache, temporariesLeftByAKilledWriter_goWhenTheCacheOpens) {
    auto cache = open();
    // The returned data is dropped at once, so nothing holds the item open when the cache is let
    // go.
    download(*cache, "id", 20'000).reset();
    auto item = itemFolder(*cache, "id");
    cache.reset();
    // The first is deleted when the cache opens, the second only when its item is asked for, so
    // the two are checked at different points.
    const fs::path left[] = {fs::path(directory) / ".index.json.tmp-Ab12Cd", item / ".metadata.json.tmp-x1Y2z3"};
    for (const auto& path : left)
        writeFile(path, "{\"version\":");
    writeFile(fs::path(directory) / ".other.json.tmp-Ab12Cd", "not the cache's");
    cache = open();
    EXPECT_FALSE(fs::exists(left[0]));
    auto data = cache->data(downloader, "id");
    // Shows that the item was rebuilt and not dropped. Otherwise the temporary file could be gone
    // merely because its whole folder was.
    ASSERT_EQ(data->length(), 50'000);
    EXPECT_FALSE(fs::exists(left[1]));
    EXPECT_TRUE(fs::exists(fs::path(directory) / ".other.json.tmp-Ab12Cd"));
}

// A link planted in the cache's folder, named and listed like an item folder,
// or standing for a segment file, is never followed: the item is dropped and
// fetched again, and nothing where the link points is read, written or deleted.
TEST_F(Cache, plantedLinks_areRefusedAndNothingOutsideIsTouched) {
    TempDirectory outside;
    // Together these files look like a stored item: five bytes that are less than a header, a
    // first segment with 100 right bytes, and valid metadata. Following a link would give a reader
    // something to accept, rewrite or clean up.
    writeFile(outside.path() / "S10.segment", "short");
    writeSegmentFile(outside.path() / "S0.segment", 0, expected(0, 100));
    writeFile(outside.path() / "metadata.json", R"({"length":50000,"id":"id","accepts_byte_ranges":true})");
    // Holds names and contents, so an added, deleted or changed file makes the maps differ.
    auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(outside.path()))
            files[entry.path().filename().string()] = readFile(entry.path());
        return files;
    };
    auto before = snapshot();

    auto cache = open();
    download(*cache, "linked folder", 20'000).reset();
    download(*cache, "linked segment", 20'000).reset();
    auto folderLink = itemFolder(*cache, "linked folder");
    auto segmentItem = itemFolder(*cache, "linked segment");
    cache.reset();
    // The link takes the name of the folder it replaces, so the index entry still leads to it.
    fs::remove_all(folderLink);
    fs::create_directory_symlink(outside.path(), folderLink);
    fs::remove(segmentItem / "S0.segment");
    fs::create_symlink(outside.path() / "S0.segment", segmentItem / "S0.segment");

    cache = open();
    for (const char* id : {"linked folder", "linked segment"}) {
        SCOPED_TRACE(id);
        auto data = cache->data(downloader, id);
        EXPECT_TRUE(data->segments().empty()); // fetched afresh
        auto folder = itemFolder(*cache, id);
        EXPECT_FALSE(fs::is_symlink(folder));
        // Downloads a little into the new folder, so the final snapshot also covers writes made
        // after the link was refused.
        data->start();
        downloader->downloading().front()->step(0);
        downloader->downloading().front()->step(1000);
        data->stopDownloads();
    }
    // symlink_status looks at the link itself. A plain exists would follow it and also be false
    // for a link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folderLink)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(segmentItem)));
    EXPECT_EQ(snapshot(), before);
}

// After each way a run can end badly, reopening keeps every complete byte
// that was on disk and serves nothing but the remote file's bytes.
TEST_F(Cache, afterACrash_reopeningLosesNoCompleteDataAndServesNoWrongBytes) {
    // Things no writer of the cache makes, in a file's place: each is taken
    // as that file damaged, and nothing waits on a FIFO.
    std::vector<std::unique_ptr<FifoGuard>> fifos;
    // The old file goes first because a FIFO can't be made on an existing path. The guards stay in
    // the vector until the test ends, so each outlives the reopening that has to cope with it.
    auto fifoAt = [&](const fs::path& path) {
        fs::remove(path);
        fifos.push_back(std::make_unique<FifoGuard>(path));
    };
    // Damage to the index alone costs nothing: the folders still give item "a" its 30,000 bytes.
    // Cutting the segment file to 8 + 12,345 bytes keeps 12,345, and a cut at 5 bytes leaves not
    // even a header. A 0 means only that no bytes are required to survive; the item must still end
    // up right.
    struct Case {
        const char* name;
        std::function<void(DataCache&)> damage;
        std::int64_t keptOfA; // bytes of item "a" still served from the start
    } cases[] = {
        {"index truncated", [&](DataCache&) {
             auto text = readFile(indexPath());
             writeFile(indexPath(), text.substr(0, text.size() / 2));
         }, 30'000},
        {"index gone", [&](DataCache&) { fs::remove(indexPath()); }, 30'000},
        {"index empty (power lost before it reached the disk)", [&](DataCache&) { writeFile(indexPath(), ""); },
         30'000},
        {"killed between the segment write and the index write", [&](DataCache&) {
             writeFile(indexPath(), R"({"version":"1.1","items":{}})");
         }, 30'000},
        {"stray temporary files", [&](DataCache& cache) {
             writeFile(fs::path(directory) / ".index.json.tmp-x1y2z3", "{\"vers");
             writeFile(itemFolder(cache, "a") / ".S0.segment.tmp-q9w8e7", std::string(8, '\0'));
             writeFile(itemFolder(cache, "a") / ".metadata.json.tmp-a1b2c3", "{");
         }, 30'000},
        {"segment file cut short", [&](DataCache& cache) {
             fs::resize_file(itemFolder(cache, "a") / "S0.segment", 8 + 12'345);
         }, 12'345},
        {"segment file cut inside its header", [&](DataCache& cache) {
             fs::resize_file(itemFolder(cache, "a") / "S0.segment", 5);
         }, 0},
        {"first segment's header overwritten", [&](DataCache& cache) {
             auto path = itemFolder(cache, "a") / "S0.segment";
             auto bytes = readFile(path);
             bytes[1] = '\x01'; // now claims offset 256: the folder can't tile the file
             writeFile(path, bytes);
         }, 0},
        {"metadata corrupt", [&](DataCache& cache) {
             writeFile(itemFolder(cache, "a") / "metadata.json", "{\"length\": 50000, \"id\": \"a\"");
         }, 0},
        {"metadata empty (power lost before it reached the disk)", [&](DataCache& cache) {
             writeFile(itemFolder(cache, "a") / "metadata.json", "");
         }, 0},
        {"index a FIFO", [&](DataCache&) { fifoAt(indexPath()); }, 30'000},
        {"index a folder", [&](DataCache&) {
             fs::remove(indexPath());
             writeFile(indexPath() / "inside", "x");
         }, 30'000},
        {"metadata a FIFO", [&](DataCache& cache) { fifoAt(itemFolder(cache, "a") / "metadata.json"); }, 0},
        {"segment file a FIFO", [&](DataCache& cache) { fifoAt(itemFolder(cache, "a") / "S0.segment"); }, 0},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty cache, so damage doesn't add up.
        fs::remove_all(directory);
        {
            auto cache = open();
            download(*cache, "a", 30'000);
            download(*cache, "b", 20'000);
            // Runs while the cache is open, since some cases look up the item's folder in its
            // list. The block then ends and lets the cache go before the next open.
            c.damage(*cache);
        }
        auto cache = open();
        auto a = cache->data(downloader, "a");
        auto b = cache->data(downloader, "b");
        if (c.keptOfA > 0) {
            ASSERT_FALSE(a->segments().empty()) << c.name;
            // Asks for the whole file without starting a download, so the answer is just the
            // stored bytes from the start.
            EXPECT_EQ(a->read(Span(0, 50'000), StartDownload::no), expected(0, c.keptOfA)) << c.name;
        }
        // Whatever was lost comes back from the server, right.
        if (a->segments().empty())
            a->start();
        // The size is read again on each round, so the loop follows the list if it changes while a
        // transfer is pumped.
        for (std::size_t i = 0; i < a->segments().size(); ++i) {
            a->segments()[i]->startDownload();
            downloader->pumpAll();
        }
        EXPECT_EQ(a->read(Span(0, 50'000), StartDownload::no), server->content) << c.name;
        // Only the index or item "a" is damaged, so "b" must keep its 20,000 bytes in every case.
        EXPECT_EQ(b->read(Span(0, 50'000), StartDownload::no), expected(0, 20'000)) << c.name;
        // And the index can be written again.
        cache->data(downloader, "c");
        // Asserted before the index is parsed: in two cases a FIFO or a folder stood in its place,
        // and reading a FIFO could block. Adding "c" must have put a regular file there.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(indexPath()))) << c.name;
        // Items "a", "b" and "c": the first two are listed again even when the index was lost.
        EXPECT_EQ(index()["items"].size(), 3u) << c.name;
    }
}

TEST_F(Cache, purger_holdsTheCacheAndTheOpenSegments) {
    auto cache = open();
    DataCachePurger purger(cache, openSegments);
    EXPECT_EQ(purger.dataCache(), cache);
    EXPECT_EQ(purger.openDataSegments(), openSegments);
}


// The cache over the real session and a loopback server.
class LoopbackCache : public LoopbackCacheTest {
protected:
    LoopbackCache() { serveRemote(50'000); }
    // Downloads the item's whole file, or (`upTo`) the first bytes of it.
    void download(DataCache& cache, const std::string& id, std::optional<std::size_t> upTo = std::nullopt) {
        // The answer breaks off after `upTo` bytes, which leaves a partial item. This shape takes
        // the place of the one refuseRanges set, so it has to apply noRanges itself, before adding
        // the fault.
        if (upTo)
            shapeAnswers([&](const RecordedRequest& request, LoopbackRoute answer) {
                if (withoutRanges_)
                    answer = noRanges()(request, std::move(answer));
                answer.fault = LoopbackRoute::Fault::TruncatedBody;
                answer.faultAfter = *upTo;
                return answer;
            });
        auto data = cache.data(makeDownloader(id), id);
        data->start();
        EXPECT_TRUE(waitForTransfers());
        // The shape above holds a reference to `upTo`, so it must be replaced before this method
        // returns, and after the transfers have ended. The server is left as refuseRanges or the
        // default had it.
        shapeAnswers(withoutRanges_ ? noRanges() : Shape());
    }
    // A server that answers every request with the whole file.
    void refuseRanges() {
        withoutRanges_ = true;
        shapeAnswers(noRanges());
    }
    static Shape noRanges() {
        // Clearing the headers also drops any promise of ranges among them.
        return [](const RecordedRequest&, LoopbackRoute answer) {
            answer.headers.clear();
            answer.ranges = LoopbackRoute::Ranges::Ignore;
            return answer;
        };
    }
    // Remembered so that download can combine its fault with noRanges and restore the right shape
    // afterwards.
    bool withoutRanges_ = false;
};

TEST_F(LoopbackCache, downloadedItem_isRebuiltAfterReopening) {
    // The test keeps no hold on the first cache, so the item below has to come from its files.
    download(*openCache(), "id");
    auto cache = openCache();
    auto data = cache->data(makeDownloader("id"), "id");
    ASSERT_EQ(data->segments().size(), 1u);
    EXPECT_EQ(data->length(), 50'000);
    EXPECT_TRUE(data->acceptsByteRanges());
    // No download may start, so all 50,000 bytes must come from the disk.
    EXPECT_EQ(data->read(Span(0, 50'000), StartDownload::no), server->content);
}

TEST_F(LoopbackCache, serverWithoutRanges_keepsOnlyAWholeFileInOnePiece) {
    refuseRanges();
    {
        auto cache = openCache();
        download(*cache, "whole");
        // 1000 of 50,000 bytes, with no way to ask the server for the rest alone.
        download(*cache, "partial", 1000);
    }
    auto cache = openCache();
    auto whole = cache->data(makeDownloader("whole"), "whole");
    EXPECT_FALSE(whole->acceptsByteRanges());
    EXPECT_EQ(whole->read(Span(0, 50'000), StartDownload::no), server->content);

    // Read before data() is called, because that call replaces the folder and its entry.
    auto oldFolder = cache->cachedItemList().folderNameFromId("partial").value();
    auto partial = cache->data(makeDownloader("partial"), "partial");
    EXPECT_TRUE(partial->segments().empty());
    EXPECT_FALSE(fs::exists(fs::path(cacheDirectory()) / oldFolder));
    // The item starts again under a new name instead of reusing the old folder.
    EXPECT_NE(cache->cachedItemList().folderNameFromId("partial").value(), oldFolder);
}

} // namespace
} // namespace quoravel::test
