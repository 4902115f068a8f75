#pragma once

#include "Cache/CacheTestSupport.h"
#include "Cache/DataCache.h"
#include "Cache/DownloadManager.h"
#include "Cache/URLDownloader.h"
#include "support/LoopbackServer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quoravel::test {

// The cache over the real URL session against a loopback server that serves
// one remote file, which the test may change or break between requests.
// Members go in reverse: manager (and its session), then server, then loop.
class LoopbackCacheTest : public CacheTest {
protected:
    using Shape = std::function<LoopbackRoute(const RecordedRequest&, LoopbackRoute)>;
    static constexpr const char* path = "/audio.bin";

    LoopbackCacheTest();

    // Serves a new remote file of `size` bytes from now on.
    void serveRemote(std::int64_t size, std::uint64_t seed = 7);
    // Serves `bytes` as the remote file from now on.
    void serveBytes(const std::string& bytes, std::string contentType = "audio/mpeg");
    // Bends each answer from now on (a fault, another status); none: plain answers.
    void shapeAnswers(Shape shape);
    std::string url() const { return loopback.url(path); }
    std::shared_ptr<URLDownloader> makeDownloader(const std::string& id = "/uploader/show/") {
        return URLDownloader::make(url(), id, manager);
    }
    std::shared_ptr<DataCache> openCache();
    std::string cacheDirectory() const { return (temp.path() / "Documents" / "DEFAULT_DATA_CACHE").string() + "/"; }
    // Runs the loop until no transfer of the session is left.
    bool waitForTransfers();

private:
    // What the server's threads read: it must outlive the server.
    std::mutex mutex_;
    std::string body_;
    std::string contentType_ = "audio/mpeg";
    Shape shape_;

protected:
    LoopbackServer loopback;
    std::shared_ptr<DownloadManager> manager =
        DownloadManager::make(platform::HttpSessionConfiguration{std::nullopt, platform::PlainHttp::LoopbackOnly, std::nullopt});

};

} // namespace quoravel::test
