#pragma once

#include "Cache/CacheSettings.h"
#include "Cache/DataWriter.h"
#include "Cache/DownloadDataSegment.h"
#include "Cache/OpenDataSegments.h"
#include "Cache/ResourceLoader.h"
#include "Cache/ScriptedDownloader.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "platform/media/AssetResourceLoader.h"
#include "platform/media/ResourceLoadingRequest.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace quoravel::platform {
class CustomSchemeStream;
}

namespace quoravel::test {

// Stands between the asset and the loader, keeping every request it passes on.
class RequestRecorder final : public platform::AssetResourceLoaderDelegate {
public:
    explicit RequestRecorder(std::shared_ptr<ResourceLoader> loader) : loader(std::move(loader)) {}
    bool shouldWaitForLoadingOfRequestedResource(platform::AssetResourceLoader& owner,
                                                 const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        received.push_back(request);
        return loader->shouldWaitForLoadingOfRequestedResource(owner, request);
    }
    void didCancelLoadingRequest(platform::AssetResourceLoader& owner,
                                 const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        loader->didCancelLoadingRequest(owner, request);
    }
    std::shared_ptr<ResourceLoader> loader;
    std::vector<std::shared_ptr<platform::ResourceLoadingRequest>> received;
};

// Keeps what the cache logs, so tests can see what was reported.
class RecordingLogger final : public Logger {
public:
    std::vector<platform::Error> errors;
    std::vector<std::string> messages;
    void recordError(const platform::Error& error) override { errors.push_back(error); }
    void recordError(const platform::Error& error, const std::optional<UserInfo>&) override { errors.push_back(error); }
    void logMessage(const std::string& message) override { messages.push_back(message); }
};

// A fresh temp folder, a scripted server with a deterministic remote file,
// and the collaborators of one item's segments. Installs a recording logger.
class CacheTest : public RunLoopFixture {
protected:
    explicit CacheTest(ClockKind kind = ClockKind::Virtual);
    ~CacheTest() override;

    // Serves a new remote file of `size` bytes.
    void serve(std::int64_t size, std::uint64_t seed = 7);
    std::shared_ptr<DownloadDataSegment::Factory> makeFactory(const std::string& folderName = "item",
                                                              const std::string& id = "/uploader/show/");
    std::filesystem::path folder(const std::string& name = "item") const { return temp.path() / name; }
    // The remote bytes [offset, offset + length).
    Bytes expected(std::int64_t offset, std::int64_t length) const;
    // Opens `stream` on an engine thread while the main loop runs; whether it opened.
    bool openStream(platform::CustomSchemeStream& stream);
    // One seek and read of up to 4096 bytes on an engine thread while the
    // main loop runs: what the read returned (-1 failed, -2 seek failed), why
    // it failed, and the bytes read into `bytes` when given.
    std::pair<std::int64_t, std::optional<platform::Error>> readAt(platform::CustomSchemeStream& stream,
                                                                   std::int64_t offset, std::string* bytes = nullptr);

    TempDirectory temp;
    std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
    std::shared_ptr<ScriptedDownloader> downloader =
        std::make_shared<ScriptedDownloader>("https://example.test/audio.mp3", server);
    std::shared_ptr<OpenDataSegments> openSegments = std::make_shared<OpenDataSegments>();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

// A segment file as the cache writes it: the 8-byte little-endian offset, then `bytes`.
void writeSegmentFile(const std::filesystem::path& path, std::int64_t headerOffset, const Bytes& bytes);

} // namespace quoravel::test
