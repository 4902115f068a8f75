/*
 * Drives an HttpSession with its own UrlCache against a loopback server, and checks when a reply
 * is answered from storage, revalidated or fetched again. The number of requests the server
 * recorded tells the cases apart, since the bodies are often the same either way. Time is a
 * variable the tests move, and remake() puts a new cache over the same folder, which leaves only
 * the disk part to answer. Parameterised groups cover replies that must not be kept, damaged or
 * planted entries, and foreign folders. The tests at the end call HttpCacheRules directly, without
 * a server or a cache.
 */
#include "HttpSessionFixture.h"

#include "platform/net/HttpCacheRules.h"
#include "platform/net/UrlCache.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace quoravel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A session that keeps its replies in a cache of its own, over a fresh
// folder, on a wall clock the test moves.
class UrlCacheTest : public HttpSessionFixture {
protected:
    UrlCacheTest() { remake(); }

    // A new cache (and session) over the same folder: what the next run of
    // the program would find.
    void remake(std::uint64_t memoryCapacity = 1'000'000, std::uint64_t diskCapacity = 1'000'000) {
        // The session goes first because its configuration holds the old cache too. The new cache
        // is then built before the assignment releases the old one, so both exist over the folder
        // for a moment.
        cachedSession.reset();
        cache = std::make_shared<UrlCache>(memoryCapacity, diskCapacity, home / "nsurlcache");
        // The clock reads wallNow at each call, so a test ages the kept replies by adding to that
        // member. It captures the fixture, so the cache must not be used once the fixture is gone.
        cache->setClock([this] { return wallNow; });
        HttpSessionConfiguration configuration{std::nullopt, PlainHttp::LoopbackOnly, std::nullopt};
        configuration.urlCacheUse = UrlCacheUse::Given;
        configuration.urlCache = cache;
        cachedSession = std::make_unique<HttpSession>(configuration);
    }
    HttpResult get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpRequest request(server.url(path));
        for (auto& [name, value] : headers)
            request.setHeader(name, value);
        return fetch(std::move(request), cachedSession.get());
    }
    // Counts by path alone, whatever the method or the answer: a GET, a POST and a conditional
    // request that got a 304 each add one.
    std::size_t requestsFor(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            if (request.path == path)
                ++count;
        return count;
    }
    // Only finished entries match. A temporary name such as ".0123456789abcdef.entry.tmp-AbC123"
    // has the extension ".tmp-AbC123" and is passed over.
    std::vector<fs::path> entryFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(home / "nsurlcache"))
            if (entry.path().extension() == ".entry")
                files.push_back(entry.path());
        return files;
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // session goes before the cache, and the cache before the clock value and the folder it uses.
    test::TempDirectory home;
    WallTime wallNow = WallTime(std::chrono::seconds(1'800'000'000));
    std::shared_ptr<UrlCache> cache;
    std::unique_ptr<HttpSession> cachedSession;
};

TEST_F(UrlCacheTest, freshReply_isAnsweredAgainWithoutARequest_untilItsMaxAgeHasPassed) {
    server.route("GET", "/art.jpg", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=60"}},
                                                        .body = patternBody(5000),
                                                        .contentType = "image/jpeg"});
    auto first = get("/art.jpg");
    ASSERT_FALSE(first.error);
    auto second = get("/art.jpg");
    ASSERT_FALSE(second.error);
    ASSERT_TRUE(second.response);
    EXPECT_EQ(second.response->statusCode(), 200);
    EXPECT_EQ(second.body, patternBody(5000));
    EXPECT_EQ(second.response->header("Content-Type"), "image/jpeg");
    EXPECT_EQ(requestsFor("/art.jpg"), 1u);

    // 61 seconds is just past max-age=60. The reply has neither ETag nor Last-Modified, so there
    // is nothing to ask a conditional question with, and the whole body is fetched again.
    wallNow += 61s;
    auto third = get("/art.jpg");
    EXPECT_EQ(third.body, patternBody(5000));
    EXPECT_EQ(requestsFor("/art.jpg"), 2u) << "a stale reply without validators goes to the network";
}

// A streaming task is answered from the cache as the network would: the
// response, the bytes, one completion.
class Recorder : public HttpTaskDelegate {
public:
    ResponseDisposition didReceiveResponse(HttpTask&, const HttpResponse& r) override {
        events.push_back("response " + std::to_string(r.statusCode()));
        return ResponseDisposition::Allow;
    }
    // Appends, because the 30,000 bytes may come in more than one piece; the number of pieces is
    // left out of the events so that it cannot matter.
    void didReceiveData(HttpTask&, std::string_view data) override { body += data; }
    void didComplete(HttpTask&, const std::optional<Error>& error) override {
        events.push_back(error ? "failed" : "complete");
    }
    std::vector<std::string> events;
    std::string body;
};

TEST_F(UrlCacheTest, streamingTask_ofAKeptReply_getsResponseBytesAndCompletionWithoutARequest) {
    server.route("GET", "/list", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}},
                                                     .body = patternBody(30000)});
    auto run = [&] {
        auto recorder = std::make_shared<Recorder>();
        cachedSession->dataTask(HttpRequest(server.url("/list")), recorder)->resume();
        // Two events are one response and one completion. A task that fails before its response
        // records "failed" alone, so the wait runs out and the expectation reports it.
        EXPECT_TRUE(waitUntil([&] { return recorder->events.size() == 2; }));
        return recorder;
    };
    auto first = run();
    auto second = run();
    EXPECT_EQ(second->events, (std::vector<std::string>{"response 200", "complete"}));
    EXPECT_EQ(second->body, patternBody(30000));
    EXPECT_EQ(requestsFor("/list"), 1u);
}

// One reason for a reply to stay out of the cache. The route is what the server answers, and the
// request headers and user info are what the client adds.
struct NotKept {
    const char* name;
    test::LoopbackRoute route;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    // Put before the host in the URL.
    std::string userInfo = {};
};

class UrlCacheNotKeptTest : public UrlCacheTest, public testing::WithParamInterface<NotKept> {};

TEST_P(UrlCacheNotKeptTest, everyRequestGoesToTheNetwork_andNothingIsKept) {
    // Makes the cache treat this field as a login, which the loginOfTheClient case depends on. It
    // is a static call on UrlCache and names no cache, so it comes before the first request.
    UrlCache::registerCredentialField("X-Test-Login");
    server.route("GET", "/r", GetParam().route);
    std::string url = server.url("/r");
    url.insert(url.find("://") + 3, GetParam().userInfo);
    // The second round is the one that counts: a reply kept by mistake in the first would answer
    // it, and the server would have seen one request instead of two.
    for (int i = 0; i < 2; ++i) {
        HttpRequest request(url);
        for (auto& [name, value] : GetParam().requestHeaders)
            request.setHeader(name, value);
        auto result = fetch(std::move(request), cachedSession.get());
        ASSERT_FALSE(result.error);
        EXPECT_EQ(result.body, GetParam().route.body);
    }
    EXPECT_EQ(requestsFor("/r"), 2u);
    EXPECT_EQ(cache->currentMemoryUsage(), 0u);
    EXPECT_EQ(cache->currentDiskUsage(), 0u);
    EXPECT_TRUE(entryFiles().empty());
}

// Most cases start from a reply that max-age=600 would make reusable and change one thing, so a
// failure points at that rule. nothingToReuseItBy is the opposite, a plain 200 with no lifetime
// and no validator. In rangeRequest the body is a single byte, so bytes=0-0 covers all of it and
// the body check holds whether or not the range is applied.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlCacheNotKeptTest,
    testing::Values(
        NotKept{"noStoreReply", {.headers = {{"Cache-Control", "max-age=600, no-store"}}, .body = "a"}, {}},
        NotKept{"noStoreRequest", {.headers = {{"Cache-Control", "max-age=600"}}, .body = "b"},
                {{"Cache-Control", "no-store"}}},
        NotKept{"loginOfTheClient", {.headers = {{"Cache-Control", "max-age=600"}}, .body = "c"},
                {{"X-Test-Login", "token-1"}}},
        NotKept{"authorization", {.headers = {{"Cache-Control", "max-age=600"}}, .body = "d"},
                {{"Authorization", "Bearer x"}}},
        NotKept{"varyStar", {.headers = {{"Cache-Control", "max-age=600"}, {"Vary", "*"}}, .body = "e"}, {}},
        NotKept{"serverError", {.status = 500, .headers = {{"Cache-Control", "max-age=600"}}, .body = "f"}, {}},
        NotKept{"nothingToReuseItBy", {.body = "g"}, {}},
        NotKept{"rangeRequest", {.headers = {{"Cache-Control", "max-age=600"}}, .body = "h", .ranges = test::LoopbackRoute::Ranges::Ignore},
                {{"Range", "bytes=0-0"}}},
        NotKept{"passwordInTheUrl", {.headers = {{"Cache-Control", "max-age=600"}}, .body = "i"}, {}, "u:pw@"},
        NotKept{"userInTheUrl", {.headers = {{"Cache-Control", "max-age=600"}}, .body = "j"}, {}, "u@"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server's answer to a conditional request: 304 when the validator
// matches, else the whole reply.
test::LoopbackRoute validated(const test::RecordedRequest& request, const std::string& body) {
    // Either validator is enough for a 304. That answer has no body and no ETag, so whatever the
    // client shows of those must come from the kept reply, while X-Renewed can only come from the
    // 304.
    if (request.header("If-None-Match") == "\"v1\"" ||
        request.header("If-Modified-Since") == "Tue, 01 Dec 2026 10:00:00 GMT")
        return {.status = 304, .headers = {{"Cache-Control", "max-age=60"}, {"X-Renewed", "yes"}}};
    return {.headers = {{"Cache-Control", "max-age=60"}, {"ETag", "\"v1\""}}, .body = body};
}

TEST_F(UrlCacheTest, staleReply_isRevalidatedWithItsETag_andA304IsAnsweredFromTheCache) {
    server.route("GET", "/page", [](const test::RecordedRequest& r) { return validated(r, "page body"); });
    ASSERT_EQ(get("/page").body, "page body");
    // 120 seconds is past max-age=60, so the next get has to ask the server, and the kept ETag
    // lets it ask conditionally.
    wallNow += 120s;

    auto revalidated = get("/page");
    ASSERT_FALSE(revalidated.error);
    ASSERT_TRUE(revalidated.response);
    // The caller sees the kept 200 and never the 304, which would mean nothing to a request that
    // set no condition itself.
    EXPECT_EQ(revalidated.response->statusCode(), 200);
    EXPECT_EQ(revalidated.body, "page body");
    EXPECT_EQ(revalidated.response->header("X-Renewed"), "yes") << "the 304's fields renew the kept ones";
    EXPECT_EQ(revalidated.response->header("ETag"), "\"v1\"");
    ASSERT_EQ(requestsFor("/page"), 2u);
    EXPECT_EQ(server.lastRequest("/page")->header("If-None-Match"), "\"v1\"");

    // Fresh again from the 304: no third request.
    EXPECT_EQ(get("/page").body, "page body");
    // The clock has not moved since the 304, whose max-age=60 starts a new lifetime, so the count
    // stays at two.
    EXPECT_EQ(requestsFor("/page"), 2u);
}

// A revalidation that a redirect takes elsewhere: that server's 304 is not
// about the kept reply, whose body must not answer for the other address.
TEST_F(UrlCacheTest, revalidationRedirectedElsewhere_neverAnswersWithTheKeptBody) {
    server.route("GET", "/moving", [](const test::RecordedRequest& r) { return validated(r, "old place"); });
    ASSERT_EQ(get("/moving").body, "old place");
    wallNow += 120s;
    // Replaces the route, so the revalidation of /moving now meets a redirect instead of a 304.
    server.route("GET", "/moving", test::LoopbackRoute{.status = 302, .headers = {{"Location", "/elsewhere"}}});
    // Both places use the tag "v1". If the condition travels along with the redirect, this route
    // answers 304, and that is when the old body could be taken for the new address's.
    server.route("GET", "/elsewhere", [](const test::RecordedRequest& r) { return validated(r, "new place"); });
    auto moved = get("/moving");
    ASSERT_FALSE(moved.error);
    // Only the wrong body is ruled out; what exactly the caller gets from the second address is
    // left open.
    EXPECT_NE(moved.body, "old place");
}

TEST_F(UrlCacheTest, revalidation_withLastModified_noCacheReplies_andChangedContent) {
    // Last-Modified only: If-Modified-Since.
    server.route("GET", "/lm", [](const test::RecordedRequest& r) {
        // This 304 carries no fields at all, so the kept reply's no-cache stays in force.
        if (r.header("If-Modified-Since"))
            return test::LoopbackRoute{.status = 304};
        return test::LoopbackRoute{.headers = {{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"},
                                               {"Cache-Control", "no-cache"}},
                                   .body = "lm body"};
    });
    ASSERT_EQ(get("/lm").body, "lm body");
    // "no-cache" is revalidated at once, however young.
    EXPECT_EQ(get("/lm").body, "lm body");
    // One request for the first get and one for the second, though the clock never moved: no-cache
    // allows keeping the reply but not reusing it without asking.
    ASSERT_EQ(requestsFor("/lm"), 2u);
    EXPECT_EQ(server.lastRequest("/lm")->header("If-Modified-Since"), "Tue, 01 Dec 2026 10:00:00 GMT");

    // A changed reply replaces the kept one.
    std::atomic<int> version = 1; // read on the server's threads
    server.route("GET", "/changing", [&version](const test::RecordedRequest& r) {
        // Read once, so that the tag and the body of one answer belong to the same version even if
        // the test changes it meanwhile.
        const int now = version;
        std::string tag = "\"" + std::to_string(now) + "\"";
        if (r.header("If-None-Match") == tag)
            return test::LoopbackRoute{.status = 304};
        return test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=10"}, {"ETag", tag}},
                                   .body = "version " + std::to_string(now)};
    });
    EXPECT_EQ(get("/changing").body, "version 1");
    // 11 seconds is past max-age=10. The conditional request then carries tag "1" while the server
    // is at "2", so it gets a whole reply instead of a 304.
    wallNow += 11s;
    version = 2;
    EXPECT_EQ(get("/changing").body, "version 2");
    EXPECT_EQ(get("/changing").body, "version 2");
    // The first fetch and the revalidation. The last get finds version 2 kept and fresh, which
    // shows that it took the place of version 1.
    EXPECT_EQ(requestsFor("/changing"), 2u);
}

TEST_F(UrlCacheTest, keptReply_survivesANewCacheOverTheSameFolder_inOwnerOnlyFiles) {
    server.route("GET", "/kept", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}}, .body = "kept"});
    ASSERT_EQ(get("/kept").body, "kept");
    remake();
    EXPECT_EQ(get("/kept").body, "kept");
    EXPECT_EQ(requestsFor("/kept"), 1u);

    struct stat info {};
    ASSERT_EQ(::stat((home / "nsurlcache").c_str(), &info), 0);
    // Only the nine permission bits are compared. The entries hold reply bodies and headers, so
    // neither the group nor others may have access to the folder or to the files in it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto files = entryFiles();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Damage a crash or the disk could leave: each is dropped, never served, and
// the reply is fetched and kept afresh.
struct Damage {
    // Names the case in the test's title, so it may hold only letters, digits and underscores, and
    // must differ from the others.
    const char* name;
    void (*apply)(const fs::path& file);
};

class UrlCacheDamageTest : public UrlCacheTest, public testing::WithParamInterface<Damage> {};

TEST_P(UrlCacheDamageTest, damagedEntry_isIgnoredAndReplaced) {
    server.route("GET", "/d", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}}, .body = patternBody(3000)});
    ASSERT_EQ(get("/d").body, patternBody(3000));
    // One reply must give exactly one file, as the damage is done to files[0] alone.
    auto files = entryFiles();
    ASSERT_EQ(files.size(), 1u);
    GetParam().apply(files[0]);
    remake(); // nothing in memory

    auto again = get("/d");
    ASSERT_FALSE(again.error);
    EXPECT_EQ(again.body, patternBody(3000));
    // The first fetch and the one that replaced the damaged entry. Had the entry been served the
    // count would be 1, and the wrong bytes would show in the body check above.
    EXPECT_EQ(requestsFor("/d"), 2u);
    // Kept afresh, whole.
    remake();
    EXPECT_EQ(get("/d").body, patternBody(3000));
    EXPECT_EQ(requestsFor("/d"), 2u);
}

// The first two change the file's length. The other two keep it, so comparing sizes with what is
// expected on disk would not notice them.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlCacheDamageTest,
    testing::Values(Damage{"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
                    Damage{"empty", [](const fs::path& f) { fs::resize_file(f, 0); }},
                    Damage{"byteFlippedInTheBody",
                           [](const fs::path& f) {
                               auto bytes = test::readFile(f);
                               // Flips a single bit and leaves everything else as it was, so the
                               // entry can still be read from start to end and only its content
                               // has changed.
                               bytes[bytes.size() - 100] ^= 0x20;
                               test::writeFile(f, bytes);
                           }},
                    Damage{"lengthBeyondTheFile",
                           [](const fs::path& f) {
                               auto bytes = test::readFile(f);
                               // Changes the one byte at offset 19 of the entry. The offset is
                               // tied to the entry's layout, so it has to move along if that
                               // layout changes.
                               bytes[12 + 7] = '\x7f';
                               test::writeFile(f, bytes);
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UrlCacheTest, strayTemporaryFile_ofAWriterThatDied_isRemoved_andNeverCounted) {
    fs::create_directories(home / "nsurlcache");
    // Owner-only, as the cache uses no folder that others can write to; with wider permissions the
    // file might stay simply because the folder was refused.
    fs::permissions(home / "nsurlcache", fs::perms::owner_all);
    test::writeFile(home / "nsurlcache" / ".0123456789abcdef.entry.tmp-AbC123", "half an entry");
    // The constructor made a cache before the file was there, so a new one is needed to find it
    // while opening the folder.
    remake();
    EXPECT_EQ(cache->currentDiskUsage(), 0u);
    EXPECT_FALSE(fs::exists(home / "nsurlcache" / ".0123456789abcdef.entry.tmp-AbC123"));
}

// Builds a reply to store directly, without the server. The request and response times keep their
// defaults, which is enough for tests that look at size and order of use but not at age.
CachedResponse reply(const std::string& url, std::size_t bodySize) {
    CachedResponse response;
    response.url = url;
    response.statusCode = 200;
    response.headers.add("Cache-Control", "max-age=600");
    response.body = patternBody(bodySize);
    return response;
}

TEST_F(UrlCacheTest, eachPart_keepsToItsCapacity_evictingTheLeastRecentlyUsedFirst) {
    // Entries of about 1,850 bytes in memory and one 4 KiB block on disk: 21
    // fit in memory, 22 on disk.
    remake(40000, 92000);
    // These addresses are never fetched; they serve only as keys, all different, for storing and
    // looking up.
    auto url = [](int i) { return "https://example.test/" + std::to_string(i); };
    // 21 entries, 0 to 20, which is as many as memory holds, so nothing has been evicted when 0 is
    // looked up next.
    for (int i = 0; i <= 20; ++i)
        cache->storeCachedResponse(HttpRequest(url(i)), reply(url(i), 1800));
    ASSERT_TRUE(cache->cachedResponse(HttpRequest(url(0)))); // 0 is now the most recent
    // Five more make 26. Memory holds 21 and drops 1 to 5, while the disk holds 22 and drops 1 to
    // 4. Entry 5 is therefore left on the disk alone, as its oldest.
    for (int i = 21; i <= 25; ++i)
        cache->storeCachedResponse(HttpRequest(url(i)), reply(url(i), 1800));

    EXPECT_LE(cache->currentMemoryUsage(), cache->memoryCapacity());
    // The lower bounds catch a cache that evicts too much: what is free must be less than about
    // one entry, 2000 bytes in memory or one 4096-byte block on disk.
    EXPECT_GT(cache->currentMemoryUsage(), cache->memoryCapacity() - 2000);
    EXPECT_LE(cache->currentDiskUsage(), cache->diskCapacity());
    EXPECT_GT(cache->currentDiskUsage(), cache->diskCapacity() - 4096);
    EXPECT_TRUE(cache->cachedResponse(HttpRequest(url(0)))) << "used lately, kept";
    EXPECT_FALSE(cache->cachedResponse(HttpRequest(url(1)))) << "least recently used, gone from both parts";
    EXPECT_TRUE(cache->cachedResponse(HttpRequest(url(25))));

    // The order of use outlives the process: the disk part alone still drops
    // the oldest first, and 0 was used after 5 was written.
    remake(40000, 92000);
    // One byte below what is in use forces out exactly one entry. That has to be 5, the oldest
    // left; 6 is next in line and must still be there, and 0 was looked up after both were
    // written.
    cache->setDiskCapacity(cache->currentDiskUsage() - 1);
    EXPECT_FALSE(cache->cachedResponse(HttpRequest(url(5))));
    EXPECT_TRUE(cache->cachedResponse(HttpRequest(url(0))));
    EXPECT_TRUE(cache->cachedResponse(HttpRequest(url(6))));

    // A reply over a twentieth of a part's capacity stays out of it.
    cache->storeCachedResponse(HttpRequest(url(99)), reply(url(99), 5000));
    EXPECT_FALSE(cache->cachedResponse(HttpRequest(url(99))));
}

TEST_F(UrlCacheTest, memoryCapacityToZeroAndBack_emptiesMemoryOnly) {
    server.route("GET", "/m", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}}, .body = patternBody(2000)});
    ASSERT_EQ(get("/m").body, patternBody(2000));
    auto disk = cache->currentDiskUsage();
    ASSERT_GT(cache->currentMemoryUsage(), 0u);
    // Capacity zero must drop everything in memory at once. Raising it again brings nothing back
    // by itself, so usage is still zero until a reply is read from the disk part.
    cache->setMemoryCapacity(0);
    cache->setMemoryCapacity(1'000'000);
    EXPECT_EQ(cache->currentMemoryUsage(), 0u);
    EXPECT_EQ(cache->currentDiskUsage(), disk);
    EXPECT_EQ(get("/m").body, patternBody(2000)) << "from the disk part";
    EXPECT_EQ(requestsFor("/m"), 1u);
}

TEST_F(UrlCacheTest, unsafeMethod_onAKeptUrl_dropsTheKeptReply) {
    server.route("GET", "/u", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}}, .body = "before"});
    server.route("POST", "/u", test::LoopbackRoute{.body = "done"});
    ASSERT_EQ(get("/u").body, "before");
    HttpRequest post(server.url("/u"), "POST");
    post.setBody("x");
    // The POST has to succeed before the kept GET reply is expected to go, so its error is checked
    // here.
    ASSERT_FALSE(fetch(std::move(post), cachedSession.get()).error);
    get("/u");
    // GET, POST and GET again. With the first reply still kept, the last GET would have been
    // answered without a request and the count would be 2.
    EXPECT_EQ(requestsFor("/u"), 3u);
}

TEST_F(UrlCacheTest, varyingReply_answersOnlyARequestWithTheSameValues) {
    // The body repeats the language asked for, so a reply served to the wrong request shows in its
    // text as well as in the count.
    server.route("GET", "/v", [](const test::RecordedRequest& r) {
        return test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}, {"Vary", "Accept-Language"}},
                                   .body = r.header("Accept-Language").value_or("none")};
    });
    EXPECT_EQ(get("/v", {{"Accept-Language", "fr"}}).body, "fr");
    EXPECT_EQ(get("/v", {{"Accept-Language", "fr"}}).body, "fr");
    EXPECT_EQ(get("/v", {{"Accept-Language", "de"}}).body, "de");
    // One request for "fr" and one for "de"; the second "fr" is answered from the cache.
    EXPECT_EQ(requestsFor("/v"), 2u);
}

TEST_F(UrlCacheTest, replyAnsweredFromStorage_carriesItsCurrentAge) {
    server.route("GET", "/aged", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}, {"Age", "7"}},
                                                     .body = "aged"});
    ASSERT_EQ(get("/aged").body, "aged");
    wallNow += 100s;
    auto again = get("/aged");
    ASSERT_TRUE(again.response);
    // 7 seconds from the origin plus 100 in the cache. Comparing all the values also shows that
    // the origin's own "7" was replaced and not sent along beside the new one.
    EXPECT_EQ(again.response->headers().values("Age"), std::vector<std::string>{"107"});
    EXPECT_EQ(requestsFor("/aged"), 1u);
}

// The Age an origin sends, as the cache meets it on the wire, against a
// lifetime of an hour: a count of seconds (padded or not, too large for any
// clock) counts; a list or a repeated field counts by its first member; an
// Age that is no count of seconds is ignored, and the reply is reused as if
// it had come without one.
TEST_F(UrlCacheTest, ageFromTheOrigin_countsWhenItIsSeconds_andIsIgnoredOtherwise) {
    // Reused means that the second get is answered without a request. The lifetime is 3600
    // seconds, so an Age of 60 leaves the reply fresh and one of 7200 makes it stale on arrival.
    // 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit integer holds,
    // and must count as very old instead of wrapping round to 0.
    struct Case {
        std::vector<std::string> age;
        bool reused;
    } cases[] = {
        {{"60"}, true},
        {{"7200"}, false},
        {{"  7200  "}, false},
        {{"99999999999"}, false},
        {{"18446744073709551616"}, false},
        {{std::string(100, '9')}, false},
        {{"7200", "0"}, false},
        {{"0", "7200"}, true},
        {{"7200, 0"}, false},
        {{"abc"}, true},
        {{"-7200"}, true},
        {{"7200.0"}, true},
        {{""}, true},
        {{"abc", "7200"}, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A path of its own for each case, so that no reply kept for an earlier case can answer
        // and the counts start from zero.
        std::string path = "/age/" + std::to_string(index++);
        test::LoopbackRoute route{.headers = {{"Cache-Control", "max-age=3600"}}, .body = "aged " + path};
        for (const auto& age : c.age)
            route.headers.emplace_back("Age", age);
        server.route("GET", path, route);
        ASSERT_EQ(get(path).body, "aged " + path);
        // The second get comes a second later, so a reused reply's age is its Age plus one: 61
        // seconds for the first case, still far below 3600.
        wallNow += 1s;
        EXPECT_EQ(get(path).body, "aged " + path);
        EXPECT_EQ(requestsFor(path), c.reused ? 1u : 2u) << "Age: " << c.age.front() << (c.age.size() > 1 ? ", ..." : "");
    }
}

TEST_F(UrlCacheTest, hopByHopFields_areNeitherKeptNorReplayed) {
    // X-Private is no standard field. It is dropped only because Connection names it, whereas
    // Keep-Alive and Proxy-Authenticate go without being named there.
    server.route("GET", "/hop", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"},
                                                               {"Connection", "X-Private"},
                                                               {"X-Private", "this connection only"},
                                                               {"Keep-Alive", "timeout=5"},
                                                               {"Proxy-Authenticate", "Basic"},
                                                               {"X-Kept", "yes"}},
                                                   .body = "hop"});
    ASSERT_EQ(get("/hop").body, "hop");
    // Reads the entry back from the folder, so the loop below covers what was written there and
    // not only what a session would filter when answering.
    remake(); // from the disk part
    auto again = get("/hop");
    ASSERT_TRUE(again.response);
    EXPECT_EQ(requestsFor("/hop"), 1u);
    EXPECT_EQ(again.body, "hop");
    EXPECT_EQ(again.response->header("X-Kept"), "yes");
    for (const char* name : {"Connection", "X-Private", "Keep-Alive", "Proxy-Authenticate"})
        EXPECT_FALSE(again.response->header(name)) << name;
}

TEST_F(UrlCacheTest, notModifiedWithNoStore_answersOnce_andDropsTheKeptReply) {
    server.route("GET", "/ns", [](const test::RecordedRequest& r) {
        // The 304 confirms the kept body but forbids storing the result. The body may therefore
        // answer this one request, after which nothing of it may remain.
        if (r.header("If-None-Match"))
            return test::LoopbackRoute{.status = 304, .headers = {{"Cache-Control", "no-store"}, {"X-Renewed", "yes"}}};
        return test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=60"}, {"ETag", "\"v1\""}}, .body = "kept body"};
    });
    ASSERT_EQ(get("/ns").body, "kept body");
    wallNow += 120s;
    auto revalidated = get("/ns");
    ASSERT_FALSE(revalidated.error);
    EXPECT_EQ(revalidated.body, "kept body");
    // Looks in the cache itself, and the next line in the folder, so that neither part still holds
    // the reply.
    EXPECT_FALSE(cache->cachedResponse(HttpRequest(server.url("/ns"))));
    EXPECT_TRUE(entryFiles().empty());

    ASSERT_EQ(get("/ns").body, "kept body");
    // The original fetch, the revalidation, and a full fetch once nothing was kept.
    ASSERT_EQ(requestsFor("/ns"), 3u);
    EXPECT_FALSE(server.lastRequest("/ns")->header("If-None-Match")) << "nothing kept to revalidate";
}

TEST_F(UrlCacheTest, varyingField_absentAndSentEmpty_areDifferentValues) {
    server.route("GET", "/flavour", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}, {"Vary", "X-Flavour"}},
                                                        .body = "plain"});
    // This request has no X-Flavour at all, and its absence is what the entry has to remember.
    ASSERT_EQ(get("/flavour").body, "plain");
    remake(); // through the disk part
    ASSERT_EQ(get("/flavour").body, "plain");
    EXPECT_EQ(requestsFor("/flavour"), 1u);
    // The body is the same for every flavour, so only the count can tell that the empty value was
    // taken as a different request.
    ASSERT_EQ(get("/flavour", {{"X-Flavour", ""}}).body, "plain");
    EXPECT_EQ(requestsFor("/flavour"), 2u);
}

TEST_F(UrlCacheTest, keptRedirect_answersOnlyARequestThatRefusesRedirects) {
    server.route("GET", "/old", test::LoopbackRoute{.status = 301,
                                                    .headers = {{"Location", "/new"}, {"Cache-Control", "max-age=600"}}});
    server.route("GET", "/new", test::LoopbackRoute{.body = "new place"});
    // Passed to fetch as a copy both times, so the same refusing request can be sent again at the
    // end.
    HttpRequest refusing(server.url("/old"));
    refusing.setRedirects(Redirects::Refuse);
    auto moved = fetch(refusing, cachedSession.get());
    ASSERT_TRUE(moved.response);
    EXPECT_EQ(moved.response->statusCode(), 301);

    // This request follows redirects, so the kept 301 may not end it. It goes to the server again
    // for /old and then on to /new.
    auto followed = get("/old");
    ASSERT_TRUE(followed.response);
    EXPECT_EQ(followed.response->statusCode(), 200);
    EXPECT_EQ(followed.body, "new place");

    auto movedAgain = fetch(refusing, cachedSession.get());
    ASSERT_TRUE(movedAgain.response);
    EXPECT_EQ(movedAgain.response->statusCode(), 301);
    // The first refusing request and the following one. The last refusing request adds none, so
    // the kept 301 has also survived the get in between.
    EXPECT_EQ(requestsFor("/old"), 2u) << "the refusing request is still answered from the cache";
}

TEST_F(UrlCacheTest, diskUsage_countsTheSpaceEntriesTakeOnDisk) {
    auto url = [](int i) { return "https://example.test/" + std::to_string(i); };
    for (int i = 0; i < 20; ++i)
        cache->storeCachedResponse(HttpRequest(url(i)), reply(url(i), 1000));
    auto allocated = [&] {
        std::uint64_t total = 0;
        for (const auto& file : entryFiles()) {
            struct stat info {};
            EXPECT_EQ(::stat(file.c_str(), &info), 0);
            // stat counts st_blocks in units of 512 bytes, whatever the block size of the file
            // system.
            total += static_cast<std::uint64_t>(info.st_blocks) * 512;
        }
        return total;
    };
    ASSERT_EQ(entryFiles().size(), 20u);
    EXPECT_GE(cache->currentDiskUsage(), allocated());
    // A body of 1,000 bytes still takes a whole block, so 20 entries must count as at least 81,920
    // bytes and not as about 20,000.
    EXPECT_GE(cache->currentDiskUsage(), 20u * 4096);
    remake(); // counted again from the folder
    EXPECT_GE(cache->currentDiskUsage(), allocated());
    EXPECT_GE(cache->currentDiskUsage(), 20u * 4096);
}

// What someone else could leave under an entry's name: dropped, never
// followed, served or waited on, and the reply is fetched and kept afresh.
struct Planted {
    const char* name;
    // False when this user can't make it here.
    bool (*plant)(const fs::path& entry, const fs::path& copyElsewhere);
};

class UrlCachePlantedEntryTest : public UrlCacheTest, public testing::WithParamInterface<Planted> {};

TEST_P(UrlCachePlantedEntryTest, isDroppedAndReplaced_neverServed) {
    server.route("GET", "/p", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}}, .body = "from the server"});
    ASSERT_EQ(get("/p").body, "from the server");
    auto files = entryFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto entry = files[0];
    const auto elsewhere = home / "elsewhere.entry";
    fs::copy_file(entry, elsewhere);
    // The copy's bytes as they are now. They are compared at the end to show that storing the new
    // reply did not go through a link and overwrite the copy.
    const auto original = test::readFile(entry);
    if (!GetParam().plant(entry, elsewhere))
        GTEST_SKIP() << "needs the superuser";
    remake();

    auto again = get("/p");
    // A FIFO's reader that waited for a writer is let go, so the test fails
    // rather than hangs.
    if (int fd = ::open(entry.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
        ::close(fd);
    ASSERT_FALSE(again.error);
    EXPECT_EQ(again.body, "from the server");
    EXPECT_EQ(requestsFor("/p"), 2u) << "the planted entry was served";
    struct stat info {};
    // lstat looks at the name itself. With stat, a link left in place would be followed and pass
    // as the regular file it points to.
    ASSERT_EQ(::lstat(entry.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Holds for all the cases, but only linkToAWholeEntry gives the cache a way to reach the copy.
    EXPECT_EQ(test::readFile(elsewhere), original) << "written through a link";
}

// In the first three cases the content stays a complete, valid entry, so checking its bytes is not
// enough: the cache has to refuse it for being a link, for its permissions or for its owner.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlCachePlantedEntryTest,
    testing::Values(Planted{"linkToAWholeEntry",
                            [](const fs::path& entry, const fs::path& copy) {
                                fs::remove(entry);
                                fs::create_symlink(copy, entry);
                                return true;
                            }},
                    Planted{"readableByOthers",
                            [](const fs::path& entry, const fs::path&) {
                                fs::permissions(entry, fs::perms::group_read | fs::perms::others_read,
                                                fs::perm_options::add);
                                return true;
                            }},
                    Planted{"anotherUsersFile",
                            [](const fs::path& entry, const fs::path&) {
                                // Giving a file to another user needs the superuser. Without that
                                // the case returns false and the test is skipped.
                                return ::geteuid() == 0 && ::chown(entry.c_str(), 65534, 65534) == 0;
                            }},
                    Planted{"fifo",
                            [](const fs::path& entry, const fs::path&) {
                                fs::remove(entry);
                                // Opening a FIFO to read normally blocks until someone opens it to
                                // write, so a cache that opens the entry without care would hang
                                // here.
                                return ::mkfifo(entry.c_str(), 0600) == 0;
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

// A cache folder that leads elsewhere or is not its owner's alone: the
// disk part keeps nothing there and serves nothing from it; the memory part
// still works.
struct ForeignFolder {
    const char* name;
    // Makes the folder foreign; returns where entries would land.
    fs::path (*apply)(const fs::path& folder, const fs::path& home);
};

// The folder is made foreign only after one reply has been stored in it, so there is an entry that
// could be served by mistake.
class UrlCacheForeignFolderTest : public UrlCacheTest, public testing::WithParamInterface<ForeignFolder> {};

TEST_P(UrlCacheForeignFolderTest, isNeitherReadNorWritten) {
    server.route("GET", "/f", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}}, .body = "from the server"});
    ASSERT_EQ(get("/f").body, "from the server");
    ASSERT_EQ(entryFiles().size(), 1u);
    // Where entries would end up if the cache went on using the folder; for the link that is the
    // renamed folder behind it.
    auto target = GetParam().apply(home / "nsurlcache", home.path());
    remake();

    EXPECT_EQ(get("/f").body, "from the server");
    // The second request shows that the entry in the folder was not used, although it is whole and
    // still fresh.
    EXPECT_EQ(requestsFor("/f"), 2u) << "served from a foreign folder";
    EXPECT_EQ(cache->currentDiskUsage(), 0u);
    server.route("GET", "/g", test::LoopbackRoute{.headers = {{"Cache-Control", "max-age=600"}}, .body = "new"});
    EXPECT_EQ(get("/g").body, "new");
    EXPECT_EQ(get("/g").body, "new");
    EXPECT_EQ(requestsFor("/g"), 1u) << "the memory part still answers";
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(target))
        ++files;
    // The one file is the entry for /f from before the change. A second would mean that the new /f
    // or /g was written there, and none that the cache removed something from a folder it should
    // leave alone.
    EXPECT_EQ(files, 1u) << "written into a foreign folder";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlCacheForeignFolderTest,
    testing::Values(ForeignFolder{"link",
                                  [](const fs::path& folder, const fs::path& home) {
                                      fs::rename(folder, home / "real");
                                      // The entries themselves are untouched; the only change is
                                      // that the cache's path is now a link to them.
                                      fs::create_directory_symlink(home / "real", folder);
                                      return home / "real";
                                  }},
                    ForeignFolder{"writableByOthers",
                                  [](const fs::path& folder, const fs::path&) {
                                      fs::permissions(folder, fs::perms::all);
                                      return folder;
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpCacheRules, freshnessLifetime_fromMaxAgeExpiresOrLastModified) {
    WallTime received = WallTime(std::chrono::seconds(1'800'000'000));
    auto date = HttpCacheRules::formatDate(received);
    // In order: max-age wins over Expires; Expires minus Date gives an hour; "0" is no date and
    // means already expired; with Last-Modified alone a tenth of the 100 hours since the change
    // counts, so 10 hours; an unreadable max-age and no fields at all both give zero.
    struct Case {
        HttpHeaders headers;
        Duration lifetime;
    } cases[] = {
        {{{"Cache-Control", "public, max-age=90"}, {"Expires", HttpCacheRules::formatDate(received + 1h)}}, 90s},
        {{{"Date", date}, {"Expires", HttpCacheRules::formatDate(received + 1h)}}, 1h},
        {{{"Date", date}, {"Expires", "0"}}, Duration::zero()},
        {{{"Date", date}, {"Last-Modified", HttpCacheRules::formatDate(received - 100h)}}, 10h},
        {{{"Cache-Control", "max-age=abc"}}, Duration::zero()},
        {{}, Duration::zero()},
    };
    for (const auto& c : cases) {
        CachedResponse response;
        response.headers = c.headers;
        response.requestTime = response.responseTime = received;
        // The pointer difference is the index of the case, printed when it fails.
        EXPECT_EQ(HttpCacheRules::freshnessLifetime(response), c.lifetime) << &c - cases;
    }
    // Formatting and parsing have to be exact opposites, since the expectations above are built
    // with formatDate. HTTP dates have whole seconds, and so does the time used here.
    EXPECT_EQ(HttpCacheRules::parseDate(date), received);
}

TEST(HttpCacheRules, parseDate_readsTheThreeFormsOfHttp_andNothingLooser) {
    // 784,111,777 seconds after 1970 is 6 November 1994, 08:49:37 UTC, which the first four texts
    // all have to give.
    const std::optional<WallTime> sunday = WallTime(std::chrono::seconds(784'111'777));
    struct Case {
        const char* text;
        std::optional<WallTime> when;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", sunday},
        {"Sunday, 06-Nov-94 08:49:37 GMT", sunday},
        {"Sun Nov  6 08:49:37 1994", sunday},
        {"sun, 06 nov 1994 08:49:37 gmt", sunday},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun,  06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994  08:49:37 GMT", std::nullopt},
        {"Sun, 06-Nov-1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT+1", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpCacheRules::parseDate(c.text), c.when) << c.text;
}

TEST(HttpCacheRules, expires_invalidRepeatedOrBeyondTheClocksRange) {
    WallTime received = WallTime(std::chrono::seconds(1'800'000'000));
    auto date = HttpCacheRules::formatDate(received);
    auto inAnHour = HttpCacheRules::formatDate(received + 1h); // "Fri, 15 Jan 2027 09:00:00 GMT"
    // 876,000 hours. The far dates are only held to a lower bound, because a clock that cannot
    // reach them may stop at its own limit.
    constexpr Duration century = std::chrono::hours(24 * 365 * 100);
    struct Case {
        std::vector<std::string> expires;
        Duration least;
        Duration most;
    } cases[] = {
        {{inAnHour}, 1h, 1h},
        {{inAnHour, inAnHour}, Duration::zero(), Duration::zero()},
        {{"Mon, 01 Jan 1601 00:00:00 GMT"}, Duration::zero(), Duration::zero()},
        {{"Sat, 01 Jan 1000 00:00:00 GMT"}, Duration::zero(), Duration::zero()},
        {{"Sat, 01 Jan 2286 00:00:00 GMT"}, century, Duration::max()},
        {{"Sat, 01 Jan 9999 00:00:00 GMT"}, century, Duration::max()},
        {{"Fri, 15 Jan 2027 09:00:00 UTC"}, Duration::zero(), Duration::zero()},
        {{"Fri, 15 Jan 27 09:00:00 GMT"}, Duration::zero(), Duration::zero()},
        {{"Fri 15 Jan 2027 09:00:00 GMT"}, Duration::zero(), Duration::zero()},
        {{"Fri, 15-Jan-2027 09:00:00 GMT"}, Duration::zero(), Duration::zero()},
        {{"Fri, 15 Jan 2027 9:00:00 GMT"}, Duration::zero(), Duration::zero()},
    };
    for (const auto& c : cases) {
        CachedResponse response;
        response.headers.add("Date", date);
        for (const auto& expires : c.expires)
            response.headers.add("Expires", expires);
        response.requestTime = response.responseTime = received;
        auto lifetime = HttpCacheRules::freshnessLifetime(response);
        EXPECT_GE(lifetime, c.least) << c.expires.front();
        EXPECT_LE(lifetime, c.most) << c.expires.front();
        // One second on, the hour and the century are still fresh and the zero lifetimes are not,
        // so "least above 1s" gives the expected answer for every row.
        EXPECT_EQ(HttpCacheRules::isFresh(response, received + 1s), c.least > 1s) << c.expires.front();
    }
}

// A list uses its first member; an Age that is no count of seconds is
// ignored, as if the reply had come without one.
TEST(HttpCacheRules, age_asAListOrWithParameters_usesItsFirstMember_andAnUnreadableOneIsIgnored) {
    WallTime received = WallTime(std::chrono::seconds(1'800'000'000));
    // The lifetime is 3600 seconds, so 7200 is stale and 60 is fresh. 99999999999 is cut down to
    // 2147483648, which is 2 to the power 31, so a huge count stays stale without overflowing.
    struct Case {
        std::vector<std::string> age;
        Duration current;
        bool fresh;
    } cases[] = {
        {{"7200"}, 7200s, false},         {{"7200, 0"}, 7200s, false}, {{"7200", "0"}, 7200s, false},
        {{"7200;foo=bar"}, 7200s, false}, {{"0, 7200"}, 0s, true},     {{"0", "7200"}, 0s, true},
        {{"0, 0"}, 0s, true},             {{"60"}, 60s, true},         {{""}, 0s, true},
        {{"abc"}, 0s, true},              {{"-7200"}, 0s, true},       {{"7200.0"}, 0s, true},
        {{"abc, 7200"}, 0s, true},        {{"99999999999"}, 2147483648s, false},
    };
    for (const auto& c : cases) {
        CachedResponse response;
        response.headers.add("Cache-Control", "max-age=3600");
        response.headers.add("Date", HttpCacheRules::formatDate(received));
        for (const auto& age : c.age)
            response.headers.add("Age", age);
        // With equal times there is no transfer delay to add, and the age is asked for at that
        // same moment, so the result is the Age field alone.
        response.requestTime = response.responseTime = received;
        EXPECT_EQ(HttpCacheRules::currentAge(response, received), c.current) << c.age.front();
        EXPECT_EQ(HttpCacheRules::isFresh(response, received), c.fresh) << c.age.front();
    }
}

TEST(HttpCacheRules, storableHeaders_leaveOutConnectionAndWhatItNames) {
    // Connection names "x-b" in lower case and after a comma, so X-B is left out only if the list
    // is split and names are compared without regard to case. X-C is not named and stays.
    HttpHeaders headers{{"Connection", "X-A, x-b"}, {"X-A", "1"}, {"X-B", "2"},     {"Keep-Alive", "timeout=5"},
                        {"TE", "trailers"},         {"Upgrade", "h2c"}, {"Proxy-Authenticate", "Basic"},
                        {"Transfer-Encoding", "chunked"}, {"ETag", "\"e\""}, {"X-C", "3"}};
    std::vector<std::string> kept;
    for (const auto& field : HttpCacheRules::storableHeaders(headers))
        kept.push_back(field.name);
    // The list is compared in order, so the fields that stay must also keep the sequence they came
    // in.
    EXPECT_EQ(kept, (std::vector<std::string>{"ETag", "X-C"}));
}

TEST(HttpCacheRules, varyingField_absentMatchesOnlyAbsent) {
    HttpHeaders vary{{"Vary", "X-Flavour"}};
    HttpRequest without("https://example.test/");
    HttpRequest empty("https://example.test/");
    empty.setHeader("X-Flavour", "");
    CachedResponse storedWithout;
    // Records what this request had for the fields that Vary names, including that it had none;
    // varyMatches later compares a new request with that record.
    storedWithout.varyingRequestFields = HttpCacheRules::varyingFields(vary, without);
    CachedResponse storedEmpty;
    storedEmpty.varyingRequestFields = HttpCacheRules::varyingFields(vary, empty);
    EXPECT_TRUE(HttpCacheRules::varyMatches(storedWithout, without));
    // The two mixed pairs would match if a missing field were stored as an empty string, so both
    // directions are checked.
    EXPECT_FALSE(HttpCacheRules::varyMatches(storedWithout, empty));
    EXPECT_TRUE(HttpCacheRules::varyMatches(storedEmpty, empty));
    EXPECT_FALSE(HttpCacheRules::varyMatches(storedEmpty, without));
}

} // namespace
} // namespace quoravel::platform
