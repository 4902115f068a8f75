/*
 * Runs the blocking stream calls on a thread of their own while the test's thread waits in
 * waitUntil, and builds the server content, factories and files that the cache tests start from.
 * The logger is set for the whole cache, so the fixture installs its own and clears it at the end.
 */
#include "Cache/CacheTestSupport.h"

#include "platform/media/CustomSchemeStream.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace quoravel::test {

CacheTest::CacheTest(ClockKind kind) : RunLoopFixture(kind) {
    CacheSettings::setLogger(logger);
}

CacheTest::~CacheTest() {
    CacheSettings::setLogger(nullptr);
}

void CacheTest::serve(std::int64_t size, std::uint64_t seed) {
    server->content = remoteBytes(seed, size);
}

// Each factory gets its own DataWriter but shares the fixture's downloader and openSegments.
std::shared_ptr<DownloadDataSegment::Factory> CacheTest::makeFactory(const std::string& folderName, const std::string& id) {
    auto factory = std::make_shared<DownloadDataSegment::Factory>();
    factory->dataWriter = std::make_shared<DataWriter>(folder(folderName).string(), id);
    factory->urlDownloader = downloader;
    factory->openDataSegments = openSegments;
    return factory;
}

// The range must lie within the served content; nothing here checks it.
Bytes CacheTest::expected(std::int64_t offset, std::int64_t length) const {
    return Bytes(server->content.begin() + offset, server->content.begin() + offset + length);
}

bool CacheTest::openStream(platform::CustomSchemeStream& stream) {
    std::atomic<bool> opened{false};
    std::thread opener([&] { opened = stream.open(); });
    // A deadline for failure only: a machine full of instrumented test
    // processes can take many seconds.
    waitUntil([&] { return opened.load(); }, std::chrono::seconds(60));
    opener.join();
    return opened;
}

std::pair<std::int64_t, std::optional<platform::Error>> CacheTest::readAt(platform::CustomSchemeStream& stream,
                                                                          std::int64_t offset, std::string* bytes) {
    std::atomic<bool> done{false};
    // Needs no atomic: it is written before `done` is set and read after the join.
    std::int64_t result = 0;
    char buffer[4096];
    std::thread engine([&] {
        result = stream.seek(offset) == offset ? stream.read(buffer, sizeof buffer) : -2;
        done = true;
    });
    bool finished = waitUntil([&] { return done.load(); }, std::chrono::seconds(20));
    // A read still blocked at the deadline has to be ended, or the join below would never return.
    if (!finished)
        stream.abort();
    engine.join();
    if (bytes)
        *bytes = result > 0 ? std::string(buffer, static_cast<std::size_t>(result)) : std::string();
    return {result, stream.failure()};
}

void writeSegmentFile(const std::filesystem::path& path, std::int64_t headerOffset, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Shifts on the unsigned value also give the right bytes for a negative offset. 5000 is
    // 0x1388, so the file starts with 88 13 and six zero bytes.
    auto value = static_cast<std::uint64_t>(headerOffset);
    for (int i = 0; i < 8; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace quoravel::test
