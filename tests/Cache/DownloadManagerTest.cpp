/*
 * Runs downloads against a loopback server over the real URL session and checks what reaches the
 * delegate, the crash reporter and the log. A test makes a downloader, starts a download on a span
 * with a Receiver as its delegate, runs the loop until the state is stopped, then compares the
 * collected bytes with the served file. Stopped covers success, refusal and failure alike, so the
 * bytes, response count and reported errors tell them apart. Tests that need a bad or unfinished
 * answer install a shape before the download starts.
 */
#include "Cache/Download.h"
#include "Cache/LoopbackCacheTest.h"
#include "platform/services/CrashReporter.h"

#include <gtest/gtest.h>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

// Stands where a segment stands: judges responses (accepting by default)
// and keeps the bytes.
class Receiver final : public DownloadDelegate {
public:
    bool accept = true;
    int responses = 0;
    Bytes bytes;
    // Counts the response before giving the verdict, so a refused one is still counted and a test
    // can tell refused from never asked.
    bool downloadShouldAcceptResponse(ByteRangeDownload&, const HttpRangeResponse&) override {
        ++responses;
        return accept;
    }
    void downloadDidReceiveData(ByteRangeDownload&, std::span<const std::uint8_t> chunk) override {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
};

class Downloads : public LoopbackCacheTest {
protected:
    // The crash reporter is shared by the whole process, so it is emptied before and after each
    // test to keep error counts separate.
    Downloads() {
        serveRemote(100'000);
        platform::CrashReporter::shared().reset();
    }
    ~Downloads() override { platform::CrashReporter::shared().reset(); }

    // Sets the delegate before start(), so no response or chunk can arrive without a receiver. The
    // cast is unchecked and relies on makeDownload returning a Download.
    std::shared_ptr<Download> started(URLDownloader& downloader, const Span& span,
                                      const std::shared_ptr<Receiver>& receiver) {
        auto download = std::static_pointer_cast<Download>(downloader.makeDownload(span, {}));
        download->setDelegate(receiver);
        download->start();
        return download;
    }
    bool waitForStop(const Download& download) {
        return waitUntil([&] { return download.state() == DownloadState::stopped; });
    }
};

// Range names the last byte, not the one after it: offset 1000 and length 500 give 1000 + 500 - 1
// = 1499. A span of length 0 stands for the whole file, so no Range header is sent. Identity
// encoding matters because offsets count stored bytes.
TEST_F(Downloads, request_asksForTheSpanAndForTheBytesAsStored) {
    struct Case {
        Span span;
        std::optional<std::string> range;
    } cases[] = {
        {Span(0, 1), "bytes=0-0"},
        {Span(1000, 500), "bytes=1000-1499"},
        {Span(0, 0), std::nullopt},
    };
    auto downloader = makeDownloader();
    for (const auto& c : cases) {
        auto receiver = std::make_shared<Receiver>();
        auto download = started(*downloader, c.span, receiver);
        ASSERT_TRUE(waitForStop(*download)) << c.span.description();
        auto request = loopback.lastRequest(path);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->header("Range"), c.range) << c.span.description();
        EXPECT_EQ(request->header("Accept-Encoding"), "identity") << c.span.description();
        auto length = c.span.length() > 0 ? c.span.length() : 100'000;
        EXPECT_EQ(receiver->bytes, expected(c.span.offset(), length)) << c.span.description();
    }
}

TEST_F(Downloads, newDownload_fetchesNothingUntilStarted) {
    auto downloader = makeDownloader();
    auto download = downloader->makeDownload(Span(0, 10), {});
    drain();
    EXPECT_EQ(loopback.requestCount(), 0u);
    EXPECT_EQ(download->state(), DownloadState::paused);
    download->stop();
    // stop() is final: a later start() must not bring the download back.
    download->start();
    EXPECT_EQ(download->state(), DownloadState::stopped);
}

// Two items on the same URL: each download hears only its own task.
TEST_F(Downloads, twoDownloadersOnOneURL_eachGetsOnlyItsOwnBytes) {
    // The three spans cover the file without overlap, so a chunk given to the wrong receiver
    // breaks a comparison. The second downloader owns two of them, which tests routing within one
    // downloader too.
    auto first = makeDownloader("a");
    auto second = makeDownloader("b");
    auto one = std::make_shared<Receiver>();
    auto two = std::make_shared<Receiver>();
    auto three = std::make_shared<Receiver>();
    auto a = started(*first, Span(0, 30'000), one);
    auto b = started(*second, Span(30'000, 40'000), two);
    auto c = started(*second, Span(70'000, 30'000), three);
    ASSERT_TRUE(waitUntil([&] {
        return a->state() == DownloadState::stopped && b->state() == DownloadState::stopped &&
               c->state() == DownloadState::stopped;
    }));
    EXPECT_EQ(one->bytes, expected(0, 30'000));
    EXPECT_EQ(two->bytes, expected(30'000, 40'000));
    EXPECT_EQ(three->bytes, expected(70'000, 30'000));
    EXPECT_TRUE(second->liveDownloads().empty());
}

// Events are routed by the task: neither a redirect nor a connection that
// fails before any response leaves a download running for ever.
TEST_F(Downloads, redirectsAndFailuresBeforeAnyResponse_reachTheDownload) {
    // The redirect points back to the file's own path, so the 5000 bytes from offset 1000 arrive
    // only if the Range header survives the redirect.
    loopback.route("GET", "/moved", LoopbackRoute{.status = 302, .headers = {{"Location", path}}});
    struct Case {
        const char* name;
        std::string url;
        // How many bytes must arrive; 0 for the port where no connection can be made, since the
        // download must still stop and leave its downloader's list.
        std::int64_t bytes;
    } cases[] = {
        {"redirected", loopback.url("/moved"), 5000},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + path, 0},
    };
    for (const auto& c : cases) {
        auto downloader = URLDownloader::make(c.url, "id", manager);
        auto receiver = std::make_shared<Receiver>();
        auto download = started(*downloader, Span(1000, 5000), receiver);
        ASSERT_TRUE(waitForStop(*download)) << c.name;
        EXPECT_EQ(receiver->bytes, expected(1000, c.bytes)) << c.name;
        EXPECT_TRUE(downloader->liveDownloads().empty()) << c.name;
    }
}

// Every response gets its verdict: refused ones, and ones nobody claims, are
// cancelled instead of left hanging with their connection open.
TEST_F(Downloads, responsesNobodyTakes_areCancelled) {
    // A 404 is refused before the receiver is asked, so it sees 0 responses; a 200 reaches it and
    // is counted even though it says no. In the third row no download exists, so nobody can ask
    // it.
    struct Case {
        const char* name;
        int status;
        bool accept;
        bool keepDownload;
        int responsesSeen;
    } cases[] = {
        {"not found", 404, true, true, 0},
        {"refused by the segment", 200, false, true, 1},
        {"owned by no download", 200, true, false, 0},
    };
    for (const auto& c : cases) {
        shapeAnswers([&](const RecordedRequest&, LoopbackRoute answer) {
            answer.status = c.status;
            answer.fault = LoopbackRoute::Fault::HoldBody; // only a cancel ends it
            return answer;
        });
        auto downloader = makeDownloader();
        auto receiver = std::make_shared<Receiver>();
        receiver->accept = c.accept;
        std::shared_ptr<Download> download;
        std::shared_ptr<platform::HttpTask> task;
        if (c.keepDownload) {
            download = started(*downloader, Span(0, 0), receiver);
            task = download->dataTask();
        } else {
            // A task on the session that no download owns (any more).
            task = manager->dataTask(Download::request(url(), Span(0, 0)));
            task->resume();
        }
        // The body is held back, so the count of running tasks reaches zero only if the response
        // was cancelled.
        ASSERT_TRUE(waitForTransfers()) << c.name;
        EXPECT_EQ(task->state(), platform::HttpTaskState::Completed) << c.name;
        EXPECT_EQ(receiver->responses, c.responsesSeen) << c.name;
        EXPECT_TRUE(receiver->bytes.empty()) << c.name;
        if (download) {
            EXPECT_TRUE(waitForStop(*download)) << c.name;
        }
    }
}

TEST_F(Downloads, rangeAnsweredWithTheWholeFile_isCancelledLoggedAndReported) {
    shapeAnswers([](const RecordedRequest&, LoopbackRoute answer) {
        answer.ranges = LoopbackRoute::Ranges::Ignore;
        return answer;
    });
    auto downloader = makeDownloader();
    auto receiver = std::make_shared<Receiver>();
    auto download = started(*downloader, Span(1000, 500), receiver);
    ASSERT_TRUE(waitForStop(*download));
    // The segment hears it first (a changed remote file is its call), yet
    // its acceptance doesn't let the wrong bytes in.
    EXPECT_EQ(receiver->responses, 1);
    EXPECT_TRUE(receiver->bytes.empty());
    ASSERT_FALSE(logger->messages.empty());
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the logged response free.
    EXPECT_EQ(logger->messages.back().rfind("Requested Length 500bytes does not equal response length 100000bytes\n\n"
                                            "RESPONSE:\n 200",
                                            0),
              0u)
        << logger->messages.back();
    auto reported = platform::CrashReporter::shared().nonFatalErrors();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].domain, Download::errorDomain);

    // A whole-file download takes any length.
    auto whole = started(*downloader, Span(0, 0), receiver);
    ASSERT_TRUE(waitForStop(*whole));
    EXPECT_EQ(receiver->bytes, server->content);
}

// Bytes of the asked length from another place in the file would be stored
// at the wrong offset: such answers are refused before any byte is taken.
TEST_F(Downloads, answerOfTheRightLengthFromElsewhere_isRefused) {
    const std::string content(server->content.begin(), server->content.end());
    // Each body is exactly 500 bytes, so the length check passes and only the start can give an
    // answer away. A 206 without Content-Range doesn't say where it starts, and a 200 starts at
    // byte 0 rather than 1000; both are refused.
    struct Case {
        const char* name;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        bool accepted;
    } cases[] = {
        {"206 from the asked byte", 206, {{"Content-Range", "bytes 1000-1499/100000"}}, content.substr(1000, 500), true},
        {"206 from another byte", 206, {{"Content-Range", "bytes 2000-2499/100000"}}, content.substr(2000, 500), false},
        {"206 without Content-Range", 206, {}, content.substr(1000, 500), false},
        {"200 with the asked length", 200, {}, content.substr(0, 500), false},
    };
    for (const auto& c : cases) {
        shapeAnswers([&c](const RecordedRequest&, LoopbackRoute answer) {
            answer.ranges = LoopbackRoute::Ranges::Ignore;
            answer.status = c.status;
            answer.headers = c.headers;
            answer.body = c.body;
            return answer;
        });
        platform::CrashReporter::shared().reset();
        auto downloader = makeDownloader();
        auto receiver = std::make_shared<Receiver>();
        auto download = started(*downloader, Span(1000, 500), receiver);
        ASSERT_TRUE(waitForStop(*download)) << c.name;
        if (c.accepted) {
            EXPECT_EQ(receiver->bytes, Bytes(server->content.begin() + 1000, server->content.begin() + 1500)) << c.name;
            EXPECT_TRUE(platform::CrashReporter::shared().nonFatalErrors().empty()) << c.name;
        } else {
            EXPECT_EQ(receiver->responses, 1) << c.name; // heard for the changed-file check only
            EXPECT_TRUE(receiver->bytes.empty()) << c.name;
            auto reported = platform::CrashReporter::shared().nonFatalErrors();
            ASSERT_EQ(reported.size(), 1u) << c.name;
            EXPECT_EQ(reported[0].code, static_cast<long>(DownloadError::responseStartsElsewhere)) << c.name;
        }
    }
    // The shape refers to c, which ends with this function, while the server lives on in the
    // fixture.
    shapeAnswers(nullptr);
}

// Held bodies keep every transfer open, so whatever ends one here is a stop or a release, not the
// end of the file.
TEST_F(Downloads, stoppingAndReleasing_endEveryTransfer) {
    shapeAnswers([](const RecordedRequest&, LoopbackRoute answer) {
        answer.fault = LoopbackRoute::Fault::HoldBody;
        return answer;
    });
    auto first = makeDownloader("a");
    auto second = makeDownloader("b");
    auto receiver = std::make_shared<Receiver>();
    int finished = 0;
    std::vector<std::shared_ptr<Download>> downloads;
    for (auto* downloader : {first.get(), second.get()}) {
        for (int i = 0; i < 2; ++i) {
            downloads.push_back(started(*downloader, Span(i * 1000, 1000), receiver));
            // Can be set after start() because the held body keeps the download from finishing
            // first.
            downloads.back()->downloadFinishedHandler = [&](Download&) { ++finished; };
        }
    }
    // All four requests must have reached the server, or stopDownloading() would be tried on
    // transfers that haven't begun.
    ASSERT_TRUE(waitUntil([&] { return loopback.requestCount() == 4; }));
    EXPECT_EQ(manager->liveURLDownloaders().size(), 2u);
    manager->stopDownloading();
    // The states are read without running the loop: stopDownloading() must stop the downloads, and
    // call their handlers, before it returns.
    for (auto& download : downloads)
        EXPECT_EQ(download->state(), DownloadState::stopped);
    EXPECT_EQ(finished, 4);
    downloads.front()->stop();
    EXPECT_EQ(finished, 4);
    EXPECT_TRUE(first->liveDownloads().empty());
    EXPECT_TRUE(waitForTransfers());

    // The downloads vector still holds this downloader's downloads, yet it must go: neither they
    // nor the manager may keep it alive.
    second.reset();
    auto live = manager->liveURLDownloaders();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0], first);

    // A downloader released with a running download stops it.
    auto third = makeDownloader("c");
    auto running = started(*third, Span(0, 10), receiver);
    ASSERT_TRUE(waitUntil([&] { return loopback.requestCount() == 5; }));
    // The test's own pointer keeps the download alive, so its state can be read after its
    // downloader is gone.
    third.reset();
    EXPECT_EQ(running->state(), DownloadState::stopped);
    EXPECT_TRUE(waitForTransfers());
}

} // namespace
} // namespace quoravel::test
