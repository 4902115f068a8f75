/*
 * Feeds one remote file from memory to the cache under test. The route builds every answer afresh
 * from the current body and type, so a change made between requests shows in the next one.
 */
#include "Cache/LoopbackCacheTest.h"

namespace quoravel::test {

LoopbackCacheTest::LoopbackCacheTest() : CacheTest(ClockKind::Real) {
    loopback.route("GET", path, [this](const RecordedRequest& request) {
        std::lock_guard lock(mutex_);
        LoopbackRoute answer{.headers = {{"Accept-Ranges", "bytes"}}, .body = body_, .contentType = contentType_};
        // Runs with the mutex held, so a shape must not call shapeAnswers or the serve functions,
        // which lock it too.
        return shape_ ? shape_(request, std::move(answer)) : answer;
    });
}

void LoopbackCacheTest::serveRemote(std::int64_t size, std::uint64_t seed) {
    serve(size, seed);
    // Tests compare with server->content, while body_ is what goes out, so both must hold the same
    // bytes.
    std::lock_guard lock(mutex_);
    body_.assign(server->content.begin(), server->content.end());
}

void LoopbackCacheTest::serveBytes(const std::string& bytes, std::string contentType) {
    server->content.assign(bytes.begin(), bytes.end());
    std::lock_guard lock(mutex_);
    body_ = bytes;
    contentType_ = std::move(contentType);
}

void LoopbackCacheTest::shapeAnswers(Shape shape) {
    std::lock_guard lock(mutex_);
    shape_ = std::move(shape);
}

std::shared_ptr<DataCache> LoopbackCacheTest::openCache() {
    auto cache = DataCache::make(cacheDirectory(), std::make_shared<DownloadData::Factory>(), openSegments, manager);
    EXPECT_TRUE(cache);
    return cache ? *cache : nullptr;
}

bool LoopbackCacheTest::waitForTransfers() {
    return waitUntil([&] { return manager->urlSession().runningTaskCount() == 0; });
}

} // namespace quoravel::test
