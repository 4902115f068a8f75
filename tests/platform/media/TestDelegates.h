#pragma once

#include "platform/foundation/FileHandle.h"
#include "platform/media/AssetResourceLoader.h"
#include "platform/media/MediaItem.h"
#include "platform/media/ResourceLoadingRequest.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::test {

// The program's own rule (the test programs allow loopback plain HTTP) for
// as long as it lives; players made meanwhile keep it.
class SecureSourcesOnly {
public:
    SecureSourcesOnly() : saved_(platform::MediaItem::streamSources()) {
        platform::MediaItem::setStreamSourcesForTesting(platform::MediaItem::StreamSources::SecureOnly);
    }
    ~SecureSourcesOnly() { platform::MediaItem::setStreamSourcesForTesting(saved_); }

private:
    platform::MediaItem::StreamSources saved_;
};

// Pseudo-random bytes from a fixed seed, so a failure reproduces.
inline std::string patternBytes(std::size_t size, std::uint32_t seed = 0x2545F491u) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

// Serves an asset's bytes on the main loop, in pieces, from memory or read
// from a file per request, and keeps every request it saw. After `answered`
// requests it holds the rest unanswered, so a test can catch the engine
// waiting.
class ByteServingDelegate : public platform::AssetResourceLoaderDelegate {
public:
    explicit ByteServingDelegate(std::string bytes) : bytes(std::move(bytes)) {}
    explicit ByteServingDelegate(std::filesystem::path file)
        : file(std::move(file)), bytes(std::filesystem::file_size(this->file), '\0') {}

    bool shouldWaitForLoadingOfRequestedResource(
        platform::AssetResourceLoader&, const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        received.push_back(request);
        if (declines)
            return false;
        if (static_cast<int>(received.size()) > answered) {
            held.push_back(request);
            return true;
        }
        answer(*request);
        return true;
    }

    void didCancelLoadingRequest(platform::AssetResourceLoader&,
                                 const std::shared_ptr<platform::ResourceLoadingRequest>& request) override {
        cancelled.push_back(request);
    }

    void answer(platform::ResourceLoadingRequest& request) {
        if (auto* info = request.contentInformationRequest()) {
            info->contentType = "audio/wav";
            info->contentLength = static_cast<std::int64_t>(bytes.size());
            info->byteRangeAccessSupported = true;
        }
        auto* data = request.dataRequest();
        const auto size = static_cast<std::int64_t>(bytes.size());
        const std::int64_t end = std::min(size, data->requestedOffset() + data->requestedLength());
        // Several pieces, so the current offset has to advance between them.
        for (int i = 0; !request.isCancelled() && !request.isFinished() && data->currentOffset() < end; ++i) {
            const std::int64_t piece = std::min<std::int64_t>(64 * 1024, end - data->currentOffset());
            if (byReference && !file.empty() && i % 2 == 0)
                data->respondWithData(platform::FileBytes{platform::FileHandle::open(file, O_RDONLY),
                                                          data->currentOffset(), static_cast<std::size_t>(piece)});
            else
                data->respondWithData(bytesAt(data->currentOffset(), piece));
        }
        request.finishLoading();
    }

    std::string bytesAt(std::int64_t offset, std::int64_t length) const {
        if (file.empty())
            return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        std::ifstream in(file, std::ios::binary);
        in.seekg(offset);
        std::string out(static_cast<std::size_t>(length), '\0');
        in.read(out.data(), length);
        out.resize(static_cast<std::size_t>(in.gcount()));
        return out;
    }

    bool wasCancelled(const std::shared_ptr<platform::ResourceLoadingRequest>& request) const {
        return std::find(cancelled.begin(), cancelled.end(), request) != cancelled.end();
    }

    std::filesystem::path file;
    // The served bytes, or (serving a file) only as many zeros as its size.
    std::string bytes;
    // Serving a file: every other piece goes by reference to the file.
    bool byReference = false;
    bool declines = false;
    int answered = INT_MAX;
    std::vector<std::shared_ptr<platform::ResourceLoadingRequest>> received;
    std::vector<std::shared_ptr<platform::ResourceLoadingRequest>> held;
    std::vector<std::shared_ptr<platform::ResourceLoadingRequest>> cancelled;
};

} // namespace quoravel::test
