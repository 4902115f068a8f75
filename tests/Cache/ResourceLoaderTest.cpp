#include "Cache/LoopbackCacheTest.h"
#include "Cache/ReachabilityWatcher.h"
#include "Cache/ResourceLoader.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/CustomSchemeStream.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/MpvMediaPlayer.h"
#include "support/GeneratedAudio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <set>
#include <thread>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::MediaItem;
using platform::MediaItemStatus;
using Priority = ResourceLoader::RequestPriority;

class Loader : public LoopbackCacheTest {
protected:
    std::shared_ptr<ResourceLoader> makeLoader(std::shared_ptr<DataCache> cache, const std::string& streamURL,
                                               Priority priority = Priority::firstInFirstOut) {
        cache->setNetworkWatcherMaker(ReachabilityWatcher::maker());
        return ResourceLoader::Factory(cache, manager).make(streamURL, "/uploader/tone/", priority);
    }
    // The first answer ends after `bytes` (a clean close), every later one
    // is whole.
    void endFirstAnswerAt(std::size_t bytes) {
        shapeAnswers([answered = std::make_shared<std::atomic<int>>(0), bytes](const RecordedRequest&,
                                                                                LoopbackRoute answer) {
            if ((*answered)++ == 0) {
                answer.fault = LoopbackRoute::Fault::TruncatedBody;
                answer.faultAfter = bytes;
            }
            return answer;
        });
    }
    // The item's first `head` bytes on disk and nothing after them, before
    // anything plays: a stream reading meanwhile could still be waiting for
    // bytes when the first answer ends, and the loader would fetch the rest.
    void storeOnlyTheHead(DataCache& cache, const std::shared_ptr<platform::MediaAsset>& asset, std::int64_t head) {
        // An engine opens it on a thread of its own: the loop must turn.
        std::atomic<int> opened{-1};
        std::jthread engine([&] {
            opened = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 15s)->open();
        });
        ASSERT_TRUE(waitUntil([&] { return opened.load() >= 0; }, 30s));
        ASSERT_EQ(opened.load(), 1);
        ASSERT_TRUE(waitForTransfers());
        std::int64_t stored = 0;
        auto data = cache.data(makeDownloader(itemId), itemId);
        for (const auto& segment : data->segments())
            stored += segment->downloadedBytes();
        ASSERT_EQ(stored, head);
    }
    static constexpr const char* itemId = "/uploader/tone/";
    // The loader's item, once its duration has loaded (or its load gave up).
    std::shared_ptr<MediaItem> playerItem(ResourceLoader& loader, platform::Duration deadline = 20s) {
        std::shared_ptr<MediaItem> item;
        loader.generatePlayerItem([&](std::shared_ptr<MediaItem> made) { item = std::move(made); },
                                  [](const platform::Error& error) { ADD_FAILURE() << error.text(); });
        EXPECT_TRUE(waitUntil([&] { return item != nullptr; }, deadline));
        return item;
    }
    std::shared_ptr<platform::MpvMediaPlayer> makePlayer(platform::Duration streamReadTimeout = 20s,
                                                         bool untimed = false) {
        platform::MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        options.loadTimeout = 20s;
        options.streamReadTimeout = streamReadTimeout;
        options.untimed = untimed;
        return platform::MpvMediaPlayer::create(options);
    }
    // A cache holding the first 20 kB of a 200 kB remote file; the caller
    // then serves another version.
    std::shared_ptr<DataCache> cacheOldFilesHead() {
        serveRemote(200'000);
        auto cache = openCache();
        shapeAnswers([](const RecordedRequest&, LoopbackRoute answer) {
            answer.fault = LoopbackRoute::Fault::TruncatedBody;
            answer.faultAfter = 20'000;
            return answer;
        });
        auto downloader = makeDownloader("/uploader/tone/");
        auto data = cache->data(downloader, "/uploader/tone/");
        data->start();
        bool settled = waitForTransfers();
        shapeAnswers(nullptr);
        data->stopDownloads();
        EXPECT_EQ(data->segments().empty() ? 0 : data->segments()[0]->downloadedBytes(), 20'000);
        return settled ? cache : nullptr;
    }
    // The first 20 kB of that old file, as a stream that read them holds them.
    static std::string oldFilesHead() {
        const auto file = remoteBytes(7, 200'000);
        return std::string(file.begin(), file.begin() + 20'000);
    }
    // The loader's data, opened for an engine with an asset of its own on
    // the streaming URL: no player item, so no duration probe reads beside
    // the test's streams. The data's failures show in `stateError`.
    static std::shared_ptr<platform::MediaAsset> ownAsset(const std::shared_ptr<ResourceLoader>& loader) {
        loader->openData();
        auto asset = platform::MediaAsset::withURL(*ResourceLoader::streamingURL(loader->urlDownloader()->url()));
        asset->resourceLoader().setDelegate(loader);
        return asset;
    }
    struct StreamRead {
        bool opened = false;
        bool finished = false;
        std::int64_t last = 1; // what the last read returned
        std::string bytes;
    };
    // Reads the stream to its end on a thread of its own, as a media engine
    // does, while the main loop runs; aborts it at the deadline.
    StreamRead readThrough(const std::shared_ptr<platform::CustomSchemeStream>& stream,
                           platform::Duration deadline = 60s) {
        StreamRead result;
        std::atomic<bool> done{false};
        std::thread engine([&] {
            result.opened = stream->open();
            char buffer[64 * 1024];
            while (result.opened && (result.last = stream->read(buffer, sizeof buffer)) > 0)
                result.bytes.append(buffer, static_cast<std::size_t>(result.last));
            done = true;
        });
        result.finished = waitUntil([&] { return done.load(); }, deadline);
        if (!result.finished)
            stream->abort();
        engine.join();
        return result;
    }
    // Plays the item from start to end; false when it never got there.
    bool playsToEnd(const std::shared_ptr<MediaItem>& item) {
        auto player = makePlayer();
        int endings = 0;
        auto observer = platform::NotificationCenter::defaultCenter().addObserver(
            MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ++endings; });
        player->setRate(1);
        player->replaceCurrentItem(item);
        bool ready = waitUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 20s);
        EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay) << (item->error() ? item->error()->text() : "");
        bool ended = ready && waitUntil([&] { return endings > 0; }, 20s);
        player->replaceCurrentItem(nullptr);
        return ended && item->status() == MediaItemStatus::ReadyToPlay;
    }
};

// The player plays a setwave's audio whose bytes come from the cache; the
// bytes stay on disk, and after a restart (new objects over the same folder)
// it plays again with the server gone.
TEST_F(Loader, realPlayer_playsThroughTheCache_andAgainFromDiskAfterARestart) {
    const std::string wav = GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 1.5});
    auto tone = std::make_unique<LoopbackServer>();
    tone->route("GET", "/tone.wav",
                LoopbackRoute{.headers = {{"Accept-Ranges", "bytes"}}, .body = wav, .contentType = "audio/wav"});
    const std::string streamURL = tone->url("/tone.wav");
    const Bytes expectedBytes(wav.begin(), wav.end());
    for (int run = 0; run < 2; ++run) {
        auto cache = openCache();
        auto loader = makeLoader(cache, streamURL);
        auto item = playerItem(*loader);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->url().rfind("streaming://127.0.0.1:", 0), 0u) << item->url();
        ASSERT_TRUE(playsToEnd(item)) << "run " << run;
        EXPECT_NEAR(item->duration().value_or(0), 1.5, 0.15);
        ASSERT_TRUE(loader->data());
        EXPECT_EQ(loader->data()->read(Span(0, static_cast<std::int64_t>(wav.size())), StartDownload::no),
                  expectedBytes)
            << "run " << run;
        EXPECT_EQ(loader->data()->mimeType(), "audio/wav");
        EXPECT_EQ(loader->stateError(), std::nullopt);
        if (run == 0) {
            auto requests = tone->requestCount();
            EXPECT_GT(requests, 0u);
            tone.reset(); // the second run has nobody to ask
        }
    }
}

// A server that stops sending mid-file, stalled or broken and then only
// erring, fails the item the player plays through the cache: the stream's
// failure never passes for the item's end. The two run as tests of their own:
// a broken download leaves the duration's load to its time-out, half a minute.
struct MidFileFailure {
    const char* name;
    bool stalls;
};
class LoaderMidFile : public Loader, public ::testing::WithParamInterface<MidFileFailure> {};

TEST_P(LoaderMidFile, realPlayer_serverFailsMidFile_itemFailsAndNeverEnds) {
    // Long enough that the duration's load has what it reads before the
    // failure; the player plays untimed, so its length costs nothing.
    const std::string wav = GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 12});
    const std::size_t half = wav.size() / 2;
    const auto& c = GetParam();
    std::filesystem::remove_all(cacheDirectory());
    auto tone = std::make_unique<LoopbackServer>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    tone->route("GET", "/tone.wav", [wav, half, answers, stalls = c.stalls](const RecordedRequest&) {
        LoopbackRoute answer{.headers = {{"Accept-Ranges", "bytes"}}, .body = wav, .contentType = "audio/wav"};
        const bool first = (*answers)++ == 0;
        if (first) {
            answer.fault = stalls ? LoopbackRoute::Fault::StallAfter : LoopbackRoute::Fault::ResetMidBody;
            answer.faultAfter = half;
        } else if (stalls) {
            answer.fault = LoopbackRoute::Fault::HoldBody;
        } else {
            answer = LoopbackRoute{.status = 500, .body = "broken", .contentType = "text/plain"};
        }
        return answer;
    });
    auto cache = openCache();
    auto loader = makeLoader(cache, tone->url("/tone.wav"));
    // The duration's load meets the failing server first. A stall leaves it
    // to its own load time-out at the latest, and the item comes all the
    // same; an erring server fails the item's data then, which hands out no
    // item, so the player gets one made on the loader's data without it.
    auto item = c.stalls ? playerItem(*loader, 60s) : MediaItem::withAsset(ownAsset(loader));
    ASSERT_TRUE(item);
    // Long enough for the first answers on a loaded machine under a sanitizer.
    auto player = makePlayer(6s, true);
    int endings = 0;
    bool wasReady = false;
    auto endObserver = platform::NotificationCenter::defaultCenter().addObserver(
        MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ++endings; });
    auto statusObserver = platform::NotificationCenter::defaultCenter().addObserver(
        MediaItem::StatusDidChangeNotification, item.get(), [&](const platform::Notification&) {
            wasReady = wasReady || item->status() == MediaItemStatus::ReadyToPlay;
        });
    player->setRate(1);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitUntil([&] { return item->status() == MediaItemStatus::Failed || endings > 0; }, 30s))
        << c.name;
    EXPECT_EQ(endings, 0) << c.name;
    EXPECT_TRUE(wasReady) << c.name << ": the first half played";
    ASSERT_EQ(item->status(), MediaItemStatus::Failed) << c.name;
    EXPECT_EQ(item->error()->code, MediaItem::StreamFailed) << c.name << ": " << item->error()->text();
    if (!c.stalls) {
        // The erring answer failed the download at once, with what it was.
        ASSERT_TRUE(loader->stateError()) << c.name;
        EXPECT_EQ(loader->stateError()->domain, Download::errorDomain) << loader->stateError()->text();
        EXPECT_NE(loader->stateError()->text().find("HTTP 500"), std::string::npos) << loader->stateError()->text();
    }
    // The bytes that did arrive stay cached.
    ASSERT_TRUE(loader->data()) << c.name;
    EXPECT_EQ(loader->data()->read(Span(0, 4096), StartDownload::no),
              Bytes(wav.begin(), wav.begin() + 4096))
        << c.name;
    player.reset();
    loader.reset();
    cache.reset();
    tone.reset(); // releases the stalled answer
    ASSERT_TRUE(waitForTransfers()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Failures, LoaderMidFile,
                         ::testing::Values(MidFileFailure{"stalls", true}, MidFileFailure{"breaks_then_errs", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine's own reads, through a real stream on an engine thread: every
// request is served up to its end and finished, served in as many pieces as
// the bytes arrive in, and a request reaching past the end of the file ends
// at its last byte.
TEST_F(Loader, engineReads_areServedToTheirEndAndFinished) {
    struct Case {
        const char* name;
        std::int64_t size;
        Priority priority;
    } cases[] = {
        {"one byte, shorter than the first request", 1, Priority::firstInFirstOut},
        {"several chunks, first in first out", 3 * platform::CustomSchemeStream::ChunkLength + 12345,
         Priority::firstInFirstOut},
        {"several chunks, simultaneous", 3 * platform::CustomSchemeStream::ChunkLength + 12345,
         Priority::simultaneous},
    };
    for (const auto& c : cases) {
        // The previous case's cache has ended before its folder goes: none of
        // its segments is open and none of its transfers runs, so nothing of
        // it writes into the folder while it is removed.
        ASSERT_TRUE(waitForTransfers()) << c.name;
        ASSERT_EQ(openSegments->count(), 0u) << c.name;
        std::filesystem::remove_all(cacheDirectory());
        serveRemote(c.size, static_cast<std::uint64_t>(c.size));
        auto cache = openCache();
        auto loader = makeLoader(cache, url(), c.priority);
        auto item = playerItem(*loader);
        ASSERT_TRUE(item) << c.name;
        auto recorder = std::make_shared<RequestRecorder>(loader);
        auto asset = item->asset();
        asset->resourceLoader().setDelegate(recorder);
        auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 15s);
        auto read = readThrough(stream, 30s);
        ASSERT_TRUE(read.finished) << c.name;
        ASSERT_TRUE(read.opened) << c.name;
        EXPECT_EQ(read.last, 0) << c.name;
        EXPECT_TRUE(read.bytes == std::string(server->content.begin(), server->content.end()))
            << c.name << ": read " << read.bytes.size() << " of " << c.size;
        ASSERT_FALSE(recorder->received.empty());
        for (const auto& request : recorder->received) {
            EXPECT_TRUE(request->isFinished()) << c.name << " at " << request->dataRequest()->requestedOffset();
            EXPECT_FALSE(request->isCancelled()) << c.name;
        }
        drain();
        EXPECT_TRUE(loader->pendingRequests().empty()) << c.name;
    }
}

// A stream reads the cached span it was handed on its own thread, by
// reference to the segment files, while the main loop changes those files:
// the download that closes the gap before the later segment hands the
// stream that segment's file, the two segments then merge on the merge
// worker (which copies the later file into the earlier one and removes it),
// and the item is evicted with its folder. The paused reader then reads on
// to the end and gets the remote bytes, none torn, without asking again.
TEST_F(Loader, heldCachedSpan_readsRightThroughAMergeAndTheItemsEviction) {
    constexpr std::int64_t size = 2'000'000, head = 600'000, later = 1'000'000;
    serveRemote(size);
    const auto folder = std::filesystem::path(cacheDirectory()) / "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    std::filesystem::create_directories(folder);
    // On disk: the first 600 kB and the last 1 MB, with a gap between.
    writeSegmentFile(folder / "S0.segment", 0, expected(0, head));
    writeSegmentFile(folder / "S1000000.segment", later, expected(later, size - later));
    writeFile(folder / "metadata.json", nlohmann::json{{"length", size},
                                                       {"mime_type", "audio/mpeg"},
                                                       {"id", "/uploader/tone/"},
                                                       {"accepts_byte_ranges", true}}
                                            .dump());
    auto cache = openCache();
    auto loader = makeLoader(cache, url());
    auto asset = ownAsset(loader);
    ASSERT_EQ(loader->data()->segments().size(), 2u);
    auto recorder = std::make_shared<RequestRecorder>(loader);
    asset->resourceLoader().setDelegate(recorder);
    auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 15s);

    std::atomic<bool> paused{false}, resume{false}, done{false};
    bool opened = false;
    std::string read;
    std::int64_t last = 1;
    std::thread engine([&] {
        opened = stream->open();
        char buffer[64 * 1024];
        while (opened) {
            // Holds still once it reads bytes of the later file.
            if (static_cast<std::int64_t>(read.size()) > later && !paused) {
                paused = true;
                resume.wait(false);
            }
            if ((last = stream->read(buffer, sizeof buffer)) <= 0)
                break;
            read.append(buffer, static_cast<std::size_t>(last));
        }
        done = true;
    });
    const auto release = [&] {
        resume = true;
        resume.notify_all();
    };
    const bool held = waitUntil([&] { return paused || done; }, 30s) && paused;
    const bool merged = held && waitUntil([&] {
        const auto& segments = loader->data()->segments();
        return segments.size() == 1 && !segments[0]->isMerging();
    }, 30s);
    if (merged)
        cache->removeItemWithId("/uploader/tone/");
    release();
    const bool finished = waitUntil([&] { return done.load(); }, 30s);
    if (!finished)
        stream->abort();
    engine.join();
    ASSERT_TRUE(held) << "the reader never reached the later segment's bytes; read " << read.size();
    ASSERT_TRUE(merged);
    ASSERT_TRUE(finished);
    EXPECT_EQ(loader->data()->bytesCopiedByMerges(), size - later) << "the later file went through the worker";
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(last, 0);
    EXPECT_TRUE(read == std::string(server->content.begin(), server->content.end()))
        << "read " << read.size() << " of " << size;
    // The open's request and the one for the gap; the span reached the end.
    EXPECT_EQ(recorder->received.size(), 2u);
}

// After each fault the item is reopened: it serves nothing but the remote
// file's bytes and keeps every complete byte it had.
TEST_F(Loader, faultsMidRange_loseNoCompleteDataAndServeNoWrongBytes) {
    struct Case {
        const char* name;
        std::function<void()> fault;
    } cases[] = {
        {"the file changes between ranges", [this] { serveRemote(120'000, 99); }},
        {"the connection resets mid-range", [this] {
             shapeAnswers([](const RecordedRequest&, LoopbackRoute answer) {
                 answer.fault = LoopbackRoute::Fault::ResetMidBody;
                 answer.faultAfter = 10'000;
                 return answer;
             });
         }},
        {"a range is answered with the whole file", [this] {
             shapeAnswers([](const RecordedRequest&, LoopbackRoute answer) {
                 answer.ranges = LoopbackRoute::Ranges::Ignore;
                 return answer;
             });
         }},
    };
    const std::string id = "/uploader/faulty/";
    for (const auto& c : cases) {
        std::filesystem::remove_all(cacheDirectory());
        serveRemote(100'000);
        const Bytes original = server->content;
        // The first answer breaks off after 40000 bytes of the whole file.
        shapeAnswers([](const RecordedRequest&, LoopbackRoute answer) {
            answer.fault = LoopbackRoute::Fault::TruncatedBody;
            answer.faultAfter = 40'000;
            return answer;
        });
        {
            auto cache = openCache();
            auto downloader = makeDownloader(id);
            auto data = cache->data(downloader, id);
            data->start();
            ASSERT_TRUE(waitForTransfers()) << c.name;
            ASSERT_EQ(data->segments().size(), 1u) << c.name;
            ASSERT_EQ(data->segments()[0]->downloadedBytes(), 40'000) << c.name;
            shapeAnswers(nullptr);
            c.fault();
            ASSERT_TRUE(data->requestData(60'000)) << c.name;
            ASSERT_TRUE(waitForTransfers()) << c.name;
        }
        // Reopened with the server answering plainly again, the old file back.
        shapeAnswers(nullptr);
        serveRemote(100'000);
        auto cache = openCache();
        auto downloader = makeDownloader(id);
        auto data = cache->data(downloader, id);
        ASSERT_FALSE(data->segments().empty()) << c.name;
        EXPECT_EQ(data->read(Span(0, 100'000), StartDownload::no), Bytes(original.begin(), original.begin() + 40'000))
            << c.name;
        for (std::int64_t at = 40'000; at < data->length();) {
            auto bytes = data->read(Span(at, data->length() - at), StartDownload::no);
            if (!bytes) {
                ++at;
                continue;
            }
            ASSERT_EQ(*bytes, Bytes(original.begin() + at, original.begin() + at + static_cast<std::int64_t>(bytes->size())))
                << c.name << " at " << at;
            at += static_cast<std::int64_t>(bytes->size());
        }
        // What is missing comes back right.
        for (int round = 0; round < 4 && data->segments().size() > 1; ++round) {
            for (std::size_t i = data->segments().size(); i-- > 0;) {
                if (i >= data->segments().size())
                    continue;
                data->segments()[i]->startDownload();
                ASSERT_TRUE(waitForTransfers()) << c.name;
            }
        }
        data->segments()[0]->startDownload();
        ASSERT_TRUE(waitForTransfers()) << c.name;
        EXPECT_EQ(data->read(Span(0, 100'000), StartDownload::no), original) << c.name;
    }
}

// A request that finds the remote file changed starts the item afresh and
// serves the new file.
TEST_F(Loader, changedRemoteFile_replacesTheItemAndServesTheNewFile) {
    serveRemote(50'000);
    auto cache = openCache();
    {
        // Only the first 20000 bytes arrive: the rest needs the server again.
        shapeAnswers([](const RecordedRequest&, LoopbackRoute answer) {
            answer.fault = LoopbackRoute::Fault::TruncatedBody;
            answer.faultAfter = 20'000;
            return answer;
        });
        auto downloader = makeDownloader("/uploader/tone/");
        auto data = cache->data(downloader, "/uploader/tone/");
        data->start();
        ASSERT_TRUE(waitForTransfers());
        EXPECT_EQ(data->read(Span(0, 50'000), StartDownload::no), expected(0, 20'000));
        shapeAnswers(nullptr);
    }
    serveRemote(70'000, 5);
    auto loader = makeLoader(cache, url());
    // The stored bytes are put to the server before the asset reads them
    // for its duration: the change is found first, the item starts afresh
    // and the item handed out is the new file's, with no error.
    bool delivered = false;
    std::optional<platform::Error> failure;
    loader->generatePlayerItem([&](std::shared_ptr<MediaItem>) { delivered = true; },
                               [&](const platform::Error& error) { failure = error; });
    ASSERT_TRUE(waitUntil([&] { return delivered; }, 30s));
    EXPECT_FALSE(failure) << failure->text();

    // The next engine that opens the item gets the new file, whole.
    auto asset = platform::MediaAsset::withURL(*ResourceLoader::streamingURL(url()));
    asset->resourceLoader().setDelegate(loader);
    auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 30s);
    auto read = readThrough(stream);
    EXPECT_TRUE(read.bytes == std::string(server->content.begin(), server->content.end())) << "read " << read.bytes.size();
    ASSERT_TRUE(loader->data());
    EXPECT_EQ(loader->data()->length(), 70'000);
    EXPECT_EQ(loader->data()->read(Span(0, 70'000), StartDownload::no), server->content);
    EXPECT_FALSE(loader->isLoadingPlayerItem());
}

// A stored head of a file since replaced by a longer or a shorter one: the
// item handed out has the new file's duration, not the one the old head's
// header gives.
TEST_F(Loader, changedRemoteFile_playerItemHasTheNewFilesDuration) {
    struct Case {
        const char* name;
        double newSeconds;
    } cases[] = {{"longer", 3.0}, {"shorter", 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cacheDirectory());
        serveBytes(GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 2}), "audio/wav");
        auto cache = openCache();
        {
            // Enough of the old file for its header to be read without the server.
            shapeAnswers([](const RecordedRequest&, LoopbackRoute answer) {
                answer.fault = LoopbackRoute::Fault::TruncatedBody;
                answer.faultAfter = 100'000;
                return answer;
            });
            auto data = cache->data(makeDownloader("/uploader/tone/"), "/uploader/tone/");
            data->start();
            ASSERT_TRUE(waitForTransfers());
            shapeAnswers(nullptr);
            data->stopDownloads();
            ASSERT_EQ(data->segments().size(), 1u);
            ASSERT_EQ(data->segments()[0]->downloadedBytes(), 100'000);
        }
        serveBytes(GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = c.newSeconds}), "audio/wav");
        auto loader = makeLoader(cache, url());
        auto item = playerItem(*loader, 30s);
        ASSERT_TRUE(item);
        EXPECT_NEAR(item->asset()->duration().value_or(0), c.newSeconds, 0.05);
        EXPECT_FALSE(loader->stateError());
    }
}

// The streams that were told the old file's length and hold its bytes end
// with an error when the item starts afresh: none is handed a byte of the new
// file after old ones.
TEST_F(Loader, changedRemoteFile_endsTheRequestsThatReadTheOldFile) {
    auto cache = cacheOldFilesHead();
    ASSERT_TRUE(cache);
    serveRemote(300'000, 5);
    auto loader = makeLoader(cache, url());
    auto asset = ownAsset(loader);
    // A stream opens on the cached old bytes and is told the old length;
    // then a download past them runs into the change.
    auto old = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 30s);
    ASSERT_TRUE(openStream(*old));
    if (!loader->stateError())
        (void)loader->data()->requestData(20'000);
    ASSERT_TRUE(waitUntil([&] { return loader->stateError().has_value(); }, 60s));
    struct Seen {
        std::shared_ptr<platform::ResourceLoadingRequest> request;
        std::int64_t offset;
    };
    // The cached bytes reach a stream in one answer, so its requests may all
    // be answered already; those still open must get nothing more. A stream
    // that asks again after the change is ended by the length it was told.
    std::vector<Seen> stale;
    for (const auto& request : loader->pendingRequests())
        stale.push_back({request, request->dataRequest()->currentOffset()});

    // Another engine opens the item: it starts afresh and gets the new file.
    auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 30s);
    auto read = readThrough(stream);
    EXPECT_TRUE(read.bytes == std::string(server->content.begin(), server->content.end())) << "read " << read.bytes.size();
    for (const auto& seen : stale) {
        EXPECT_EQ(seen.request->dataRequest()->currentOffset(), seen.offset) << "bytes of the new file handed on";
        EXPECT_TRUE(seen.request->isFinished());
    }
    old->abort();
}

// The item starts afresh at a stream's request that asks no question (its
// engine was told the old length); the new file's first answer comes late,
// and a stream opening meanwhile waits on that answer with nothing of its
// own to learn the length from: it is answered all the same.
TEST_F(Loader, changedRemoteFile_aStreamOpenedWhileTheItemStartsAfreshIsAnswered) {
    auto cache = cacheOldFilesHead();
    ASSERT_TRUE(cache);
    serveRemote(300'000, 5);
    auto loader = makeLoader(cache, url());
    auto asset = ownAsset(loader);
    auto failed = [&] { return loader->stateError().has_value(); };

    // The old stream is opened on the cached bytes and told the old length;
    // then a download past them meets the new file.
    auto old = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 30s);
    std::atomic<bool> oldOpened{false}, resume{false}, oldDone{false};
    std::string oldBytes;
    std::thread oldEngine([&] {
        oldOpened = old->open();
        oldOpened.notify_all();
        resume.wait(false);
        char buffer[64 * 1024];
        std::int64_t n;
        while (oldOpened && (n = old->read(buffer, sizeof buffer)) > 0)
            oldBytes.append(buffer, static_cast<std::size_t>(n));
        oldDone = true;
    });
    const bool opened = waitUntil([&] { return oldOpened.load(); }, 30s);
    if (opened) {
        // The open may have started that download already.
        if (!failed())
            (void)loader->data()->requestData(20'000);
        EXPECT_TRUE(waitUntil(failed, 30s));
    }
    // From here the new file's first answer is held back a while.
    shapeAnswers([](const RecordedRequest& request, LoopbackRoute answer) {
        auto range = request.header("Range");
        if (!range || range->rfind("bytes=0-", 0) == 0)
            answer.delay = 1500ms;
        return answer;
    });
    resume = true;
    resume.notify_all();
    const bool oldEnded = waitUntil([&] { return oldDone.load(); }, 30s);
    if (!oldEnded)
        old->abort();
    oldEngine.join();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(oldEnded) << "the old stream reads on";
    EXPECT_TRUE(oldBytes == oldFilesHead()) << "read " << oldBytes.size();

    // Opened while the new file's first answer is on its way.
    auto fresh = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 30s);
    auto read = readThrough(fresh);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.last, 0);
    EXPECT_TRUE(read.bytes == std::string(server->content.begin(), server->content.end())) << "read " << read.bytes.size();
}

// A change first seen by a running download ends the streams already
// waiting for bytes of the old file at once, not at their read time-out.
TEST_F(Loader, changedRemoteFile_seenByADownload_endsTheWaitingStreamAtOnce) {
    auto cache = cacheOldFilesHead();
    ASSERT_TRUE(cache);
    serveRemote(300'000, 5);
    // The answer past the cached bytes comes late, so the stream's request
    // for them is queued when the download learns of the change.
    shapeAnswers([](const RecordedRequest& request, LoopbackRoute answer) {
        if (auto range = request.header("Range"); range && range->rfind("bytes=20000-", 0) == 0)
            answer.delay = 1000ms;
        return answer;
    });
    auto loader = makeLoader(cache, url());
    auto asset = ownAsset(loader);
    auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 60s);
    auto read = readThrough(stream, 90s);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.last, -1);
    EXPECT_TRUE(read.bytes == oldFilesHead()) << "read " << read.bytes.size();
    auto ended = stream->failure();
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, DownloadData::error(DataError::remoteFileHasBeenChanged)) << ended->text();
    EXPECT_EQ(loader->stateError(), DownloadData::error(DataError::remoteFileHasBeenChanged));
}

// A transfer cut off by the network while its bytes are wanted is taken up
// again from the first missing byte without another request; one that never
// gets a byte through is given up after a few tries.
TEST_F(Loader, connectionReset_resumesTheDownload_aFewTimesAtMost) {
    struct Case {
        const char* name;
        int faultyAnswers;
        std::size_t faultAfter;
        bool completes;
        std::size_t requests;
    } cases[] = {
        {"one reset mid-file", 1, 40'000, true, 2},
        {"two resets, each after some bytes", 2, 30'000, true, 3},
        {"every answer reset before its first byte", 1000, 0, false,
         1 + static_cast<std::size_t>(DownloadDataSegment::maxRetries)},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(cacheDirectory());
        serveRemote(100'000, 11);
        auto answers = std::make_shared<std::atomic<int>>(0);
        shapeAnswers([answers, c](const RecordedRequest&, LoopbackRoute answer) {
            if ((*answers)++ < c.faultyAnswers) {
                answer.fault = LoopbackRoute::Fault::ResetMidBody;
                answer.faultAfter = c.faultAfter;
            }
            return answer;
        });
        auto before = loopback.requestCount();
        auto cache = openCache();
        auto downloader = makeDownloader("/uploader/reset/");
        auto data = cache->data(downloader, "/uploader/reset/");
        data->start();
        if (c.completes) {
            ASSERT_TRUE(waitUntil([&] { return data->segments().size() == 1 && data->segments()[0]->isComplete(); }))
                << c.name;
            EXPECT_EQ(data->read(Span(0, 100'000), StartDownload::no), server->content) << c.name;
        } else {
            // Settled: no transfer running and no retry due.
            ASSERT_TRUE(waitUntil([&] {
                return loopback.requestCount() - before >= c.requests &&
                       manager->urlSession().runningTaskCount() == 0 && !loop().nextTimerTime();
            })) << c.name;
            EXPECT_FALSE(data->segments().empty() && data->segments()[0]->isComplete()) << c.name;
        }
        EXPECT_EQ(loopback.requestCount() - before, c.requests) << c.name;
        shapeAnswers(nullptr);
    }
}

TEST_F(Loader, extras_areWrittenIntoTheMetadataOnlyWithData) {
    serveRemote(10'000);
    auto cache = openCache();
    auto loader = makeLoader(cache, url());
    loader->setExtras(nlohmann::json{{"title", "x"}});
    EXPECT_EQ(loader->extras(), std::nullopt);
    loader->openData();
    ASSERT_TRUE(loader->data());
    loader->data()->start();
    ASSERT_TRUE(waitForTransfers());
    loader->setExtras(nlohmann::json{{"title", "x"}});
    auto folder = cache->cachedItemList().folderNameFromId("/uploader/tone/").value();
    auto metadata = nlohmann::json::parse(readFile(std::filesystem::path(cacheDirectory()) / folder / "metadata.json"));
    EXPECT_EQ(metadata["extra"], (nlohmann::json{{"title", "x"}}));
    EXPECT_EQ(metadata["length"], 10'000);
}

// A stream URL the player would not play gets no item and opens nothing: a
// file URL would have the engine read a local file.
TEST_F(Loader, playerItem_forAURLThePlayerRefuses_isRefusedWithoutAnItem) {
    const std::string localFile = (temp.path() / "local.wav").string();
    writeFile(localFile, GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 1}));
    for (const std::string& url : std::vector<std::string>{"file://" + localFile, "file:///etc/passwd",
                                                           "ftp://127.0.0.1/a.mp3", "/just/a/path.mp3"}) {
        auto cache = openCache();
        auto loader = makeLoader(cache, url);
        bool delivered = false;
        std::optional<platform::Error> refused;
        loader->generatePlayerItem([&](std::shared_ptr<MediaItem>) { delivered = true; },
                                   [&](const platform::Error& error) { refused = error; });
        drain();
        EXPECT_FALSE(delivered) << url;
        ASSERT_TRUE(refused) << url;
        EXPECT_EQ(refused->domain, MediaItem::ErrorDomain) << url;
        EXPECT_EQ(refused->code, MediaItem::UnsupportedURL) << url;
        EXPECT_FALSE(loader->data()) << url;
        EXPECT_FALSE(loader->isLoadingPlayerItem()) << url;
    }
}

// A streamed item is handed out only once its asset's duration has loaded,
// on a later turn of the loop; from then on the same item is handed out at
// once, over the same data.
TEST_F(Loader, playerItem_isHandedOutOnceItsDurationHasLoaded) {
    const std::string wav = GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 2});
    LoopbackServer tone;
    tone.route("GET", "/tone.wav",
               LoopbackRoute{.headers = {{"Accept-Ranges", "bytes"}}, .body = wav, .contentType = "audio/wav"});
    auto cache = openCache();
    auto loader = makeLoader(cache, tone.url("/tone.wav"));
    std::shared_ptr<MediaItem> item;
    std::optional<platform::AssetValueStatus> statusAtDelivery;
    std::optional<double> durationAtDelivery;
    int deliveries = 0;
    loader->generatePlayerItem([&](std::shared_ptr<MediaItem> made) {
        ++deliveries;
        item = std::move(made);
        statusAtDelivery = item->asset()->statusOfValue(platform::MediaAsset::DurationKey);
        durationAtDelivery = item->asset()->duration();
    });
    EXPECT_EQ(deliveries, 0) << "handed out before its duration loaded";
    EXPECT_TRUE(loader->isLoadingPlayerItem());
    ASSERT_TRUE(loader->data());
    // The new item's download runs already, before the duration's reader asks.
    ASSERT_EQ(loader->data()->segments().size(), 1u);
    EXPECT_EQ(loader->data()->segments()[0]->state(), DownloadDataSegmentState::downloading);
    ASSERT_TRUE(waitUntil([&] { return deliveries > 0; }, 30s));
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(statusAtDelivery, platform::AssetValueStatus::Loaded);
    EXPECT_NEAR(durationAtDelivery.value_or(0), 2.0, 0.15);
    EXPECT_FALSE(loader->isLoadingPlayerItem());
    EXPECT_EQ(item->url().rfind("streaming://127.0.0.1:", 0), 0u) << item->url();

    auto data = loader->data();
    std::shared_ptr<MediaItem> again;
    loader->generatePlayerItem([&](std::shared_ptr<MediaItem> made) { again = std::move(made); });
    EXPECT_EQ(again, item) << "the same item, at once";
    EXPECT_EQ(loader->data(), data);
}

// Reads the loader's stream on a thread of its own: up to `pauseAfter`
// bytes, then waits for `resume`, seeks to `seekTo` and reads to the end.
struct PausingReader {
    std::atomic<bool> paused{false}, resume{false}, done{false};
    std::string bytes; // from `seekTo` on
    std::int64_t last = 1;
    std::thread engine;

    PausingReader(std::shared_ptr<platform::CustomSchemeStream> stream, std::size_t pauseAfter, std::int64_t seekTo)
        : engine([this, stream, pauseAfter, seekTo] {
              char buffer[64 * 1024];
              bool open = stream->open();
              std::size_t before = 0;
              while (open && before <= pauseAfter && (last = stream->read(buffer, sizeof buffer)) > 0)
                  before += static_cast<std::size_t>(last);
              paused = true;
              resume.wait(false);
              open = open && stream->seek(seekTo) == seekTo;
              while (open && (last = stream->read(buffer, sizeof buffer)) > 0)
                  bytes.append(buffer, static_cast<std::size_t>(last));
              done = true;
          }) {}
    void release() {
        resume = true;
        resume.notify_all();
    }
    ~PausingReader() {
        release();
        engine.join();
    }
};

// The folders on disk that the index doesn't name, and the index.
std::pair<std::vector<std::string>, nlohmann::json> unlistedFolders(const std::string& cacheDirectory) {
    auto index = nlohmann::json::parse(readFile(std::filesystem::path(cacheDirectory) / "index.json"));
    std::set<std::string> named;
    for (const auto& [id, folder] : index["items"].items())
        named.insert(folder.get<std::string>());
    std::vector<std::string> unlisted;
    for (const auto& entry : std::filesystem::directory_iterator(cacheDirectory))
        if (entry.is_directory() && !named.count(entry.path().filename().string()))
            unlisted.push_back(entry.path().filename().string());
    return {unlisted, index};
}

// An item whose folder goes while it plays (evicted, or removed by hand)
// and which then needs a new segment (the listener seeks past what is
// stored) brings its folder back whole: metadata, index entry and the new
// bytes, so the next open finds them; no folder is left that nothing lists.
TEST_F(Loader, folderRemovedWhileItemPlays_comesBackWholeWithTheNewBytes) {
    constexpr std::int64_t size = 2'000'000, head = 600'000, seekTo = 1'500'000;
    const std::string id = "/uploader/tone/";
    struct Case {
        const char* name;
        std::function<void(DataCache&, const std::filesystem::path&)> remove;
    } cases[] = {
        {"evicted through the cache", [&](DataCache& cache, const auto&) { cache.removeItemWithId(id); }},
        {"removed by hand", [](DataCache&, const auto& folder) { std::filesystem::remove_all(folder); }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(waitForTransfers()) << c.name;
        std::filesystem::remove_all(cacheDirectory());
        serveRemote(size);
        // No transfer runs when the folder goes.
        endFirstAnswerAt(head);
        auto cache = openCache();
        auto loader = makeLoader(cache, url());
        auto asset = ownAsset(loader);
        storeOnlyTheHead(*cache, asset, head);
        auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 15s);
        {
            PausingReader reader(stream, 300'000, seekTo);
            ASSERT_TRUE(waitUntil([&] { return reader.paused.load(); }, 30s)) << c.name;
            ASSERT_TRUE(waitForTransfers()) << c.name;
            const auto folderName = cache->cachedItemList().folderNameFromId(id);
            ASSERT_TRUE(folderName) << c.name;
            const auto folder = std::filesystem::path(cacheDirectory()) / *folderName;
            c.remove(*cache, folder);
            ASSERT_FALSE(std::filesystem::exists(folder)) << c.name;
            reader.release();
            ASSERT_TRUE(waitUntil([&] { return reader.done.load(); }, 30s)) << c.name;
            EXPECT_EQ(reader.last, 0) << c.name;
            EXPECT_TRUE(reader.bytes == std::string(server->content.begin() + seekTo, server->content.end()))
                << c.name << ": read " << reader.bytes.size();
            ASSERT_TRUE(waitForTransfers()) << c.name;
            drain();

            auto [unlisted, index] = unlistedFolders(cacheDirectory());
            EXPECT_TRUE(unlisted.empty()) << c.name << ": " << unlisted.front();
            EXPECT_EQ(index["items"].value(id, ""), *folderName) << c.name << ": " << index.dump();
            ASSERT_TRUE(std::filesystem::exists(folder / "metadata.json")) << c.name;
            auto metadata = nlohmann::json::parse(readFile(folder / "metadata.json"));
            EXPECT_EQ(metadata.value("id", ""), id) << c.name;
            EXPECT_EQ(metadata.value("length", std::int64_t{0}), size) << c.name;
        }
        loader.reset();
        drain();
        // The next run finds the bytes fetched after the folder came back.
        auto reopened = openCache();
        auto data = reopened->data(makeDownloader(id), id);
        EXPECT_EQ(data->length(), size) << c.name;
        std::int64_t stored = 0;
        for (const auto& segment : data->segments())
            if (segment->span().offset() == seekTo)
                stored = segment->downloadedBytes();
        EXPECT_EQ(stored, size - seekTo) << c.name;
        shapeAnswers(nullptr);
    }
}

// An item that another folder has replaced in the index (the cache started
// it afresh) never makes its old folder again: the new segment's file can't
// be made, and its reader hears why at once instead of at its time-out.
TEST_F(Loader, replacedItemsFolder_isNotMadeAgainAndItsReaderHearsWhy) {
    constexpr std::int64_t size = 2'000'000, head = 600'000, seekTo = 1'500'000;
    const std::string id = "/uploader/tone/";
    serveRemote(size);
    endFirstAnswerAt(head);
    auto cache = openCache();
    auto loader = makeLoader(cache, url());
    auto asset = ownAsset(loader);
    storeOnlyTheHead(*cache, asset, head);
    auto stream = std::make_shared<platform::CustomSchemeStream>(asset->url(), asset, loop(), 15s);
    PausingReader reader(stream, 300'000, seekTo);
    ASSERT_TRUE(waitUntil([&] { return reader.paused.load(); }, 30s));
    ASSERT_TRUE(waitForTransfers());
    const auto oldFolder = std::filesystem::path(cacheDirectory()) / *cache->cachedItemList().folderNameFromId(id);
    cache->removeItemWithId(id);
    auto replacement = cache->data(makeDownloader(id), id);
    const auto newFolder = *cache->cachedItemList().folderNameFromId(id);
    ASSERT_NE(std::filesystem::path(cacheDirectory()) / newFolder, oldFolder);

    const auto released = loop().now();
    reader.release();
    ASSERT_TRUE(waitUntil([&] { return reader.done.load(); }, 30s));
    EXPECT_LT(reader.last, 0) << "the stream ended without the bytes it could not store";
    EXPECT_LT(loop().now() - released, 10s) << "the reader waited for its own time-out";
    ASSERT_TRUE(loader->stateError());
    EXPECT_EQ(loader->stateError()->domain, platform::Files::errorDomain) << loader->stateError()->text();
    EXPECT_FALSE(std::filesystem::exists(oldFolder));
    auto [unlisted, index] = unlistedFolders(cacheDirectory());
    EXPECT_TRUE(unlisted.empty()) << unlisted.front();
    EXPECT_EQ(index["items"].value(id, ""), newFolder);
}

TEST_F(Loader, streamingURL_replacesOnlyTheScheme) {
    EXPECT_EQ(ResourceLoader::streamingURL("https://cdn.example/a/b.mp3?x=1"), "streaming://cdn.example/a/b.mp3?x=1");
    EXPECT_EQ(ResourceLoader::streamingURL("no-scheme"), std::nullopt);
}

} // namespace
} // namespace quoravel::test
