#include "platform/media/MediaAsset.h"

#include "platform/foundation/RunLoop.h"
#include "platform/media/CustomSchemeStream.h"
#include "platform/media/MediaItem.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace quoravel::platform {

namespace {

// How long the header's reader waits for an answer of the asset's delegate.
constexpr Duration probeReadTimeout = std::chrono::seconds(30);

struct ProbeOutcome {
    AssetValueStatus status = AssetValueStatus::Failed;
    std::optional<double> duration;
    std::optional<Error> error;
};

// libavformat's reads and seeks, on the probe's thread, through the stream.
struct ProbeIo {
    CustomSchemeStream* stream = nullptr;
    std::int64_t position = 0;
};

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* io = static_cast<ProbeIo*>(opaque);
    std::int64_t read = io->stream->read(reinterpret_cast<char*>(buffer), static_cast<std::uint64_t>(size));
    if (read == 0)
        return AVERROR_EOF;
    if (read < 0)
        return AVERROR(EIO);
    io->position += read;
    return static_cast<int>(read);
}

std::int64_t seekStream(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<ProbeIo*>(opaque);
    if (whence & AVSEEK_SIZE) {
        std::int64_t size = io->stream->size();
        return size >= 0 ? size : AVERROR(ENOSYS);
    }
    std::int64_t target = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        target = io->position + offset;
        break;
    case SEEK_END: {
        std::int64_t size = io->stream->size();
        if (size < 0)
            return AVERROR(ENOSYS);
        target = size + offset;
        break;
    }
    default:
        return AVERROR(EINVAL);
    }
    if (io->stream->seek(target) != target)
        return AVERROR(EIO);
    io->position = target;
    return target;
}

std::string avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The container's duration: from its header where it says, else from what
// libavformat learns reading on (a stream without such a header).
std::optional<double> durationOf(AVFormatContext& format) {
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    std::optional<double> longest;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            longest = std::max(longest.value_or(0.0), static_cast<double>(stream->duration) * av_q2d(stream->time_base));
    }
    return longest;
}

ProbeOutcome probeDuration(CustomSchemeStream& stream, const std::string& url) {
    auto failed = [&](const std::string& why) {
        auto readFailure = stream.failure();
        return ProbeOutcome{AssetValueStatus::Failed, std::nullopt,
                            Error(MediaItem::ErrorDomain, MediaItem::LoadingFailed,
                                  "could not read the duration of " + url + ": " +
                                      (readFailure ? readFailure->text() : why))};
    };
    if (!stream.open())
        return failed("its stream did not open");
    constexpr int bufferSize = 64 * 1024;
    ProbeIo io{&stream, 0};
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    AVIOContext* avio = buffer ? avio_alloc_context(buffer, bufferSize, 0, &io, readPacket, nullptr, seekStream) : nullptr;
    AVFormatContext* format = avio ? avformat_alloc_context() : nullptr;
    if (!format) {
        if (avio)
            av_freep(&avio->buffer);
        else
            av_free(buffer);
        avio_context_free(&avio);
        return failed("out of memory");
    }
    format->pb = avio;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    ProbeOutcome outcome;
    // On failure it frees the context, not the I/O given to it.
    int opened = avformat_open_input(&format, "", nullptr, nullptr);
    if (opened < 0) {
        outcome = failed(avText(opened));
    } else {
        auto duration = durationOf(*format);
        if (!duration && avformat_find_stream_info(format, nullptr) >= 0)
            duration = durationOf(*format);
        // A live stream has none, and loads all the same.
        outcome = ProbeOutcome{AssetValueStatus::Loaded, duration, std::nullopt};
        avformat_close_input(&format);
    }
    av_freep(&avio->buffer);
    avio_context_free(&avio);
    return outcome;
}

} // namespace

// The header's reader: a stream of the asset read on a thread of its own.
// Made and released on the main thread; releasing it aborts the stream (which
// wakes a read that waits for the main loop) and joins the thread.
class MediaAsset::DurationProbe {
public:
    DurationProbe(const std::shared_ptr<MediaAsset>& asset, RunLoop& loop)
        : stream_(std::make_shared<CustomSchemeStream>(asset->url(), asset, loop, probeReadTimeout)) {
        std::weak_ptr<MediaAsset> weak = asset;
        thread_ = std::thread([stream = stream_, url = asset->url(), weak, &loop] {
            auto outcome = probeDuration(*stream, url);
            // Its request still queued with the delegate is cancelled.
            stream->abort();
            loop.post([weak, outcome = std::move(outcome)] {
                if (auto self = weak.lock())
                    self->finishLoading(outcome.status, outcome.duration, outcome.error);
            });
        });
    }
    ~DurationProbe() {
        stream_->abort();
        thread_.join();
    }
    DurationProbe(const DurationProbe&) = delete;
    DurationProbe& operator=(const DurationProbe&) = delete;

private:
    std::shared_ptr<CustomSchemeStream> stream_;
    std::thread thread_;
};

std::shared_ptr<MediaAsset> MediaAsset::withURL(std::string url) {
    return std::shared_ptr<MediaAsset>(new MediaAsset(std::move(url)));
}

MediaAsset::MediaAsset(std::string url) : url_(std::move(url)) {}

MediaAsset::~MediaAsset() = default;

AssetValueStatus MediaAsset::statusOfValue(const std::string& key) const {
    return key == DurationKey ? durationStatus_ : AssetValueStatus::Failed;
}

void MediaAsset::loadValuesAsynchronously(std::vector<std::string> keys, std::function<void()> completion) {
    const bool wantsDuration = std::find(keys.begin(), keys.end(), DurationKey) != keys.end();
    if (!wantsDuration || durationStatus_ == AssetValueStatus::Loaded ||
        durationStatus_ == AssetValueStatus::Failed) {
        if (completion)
            RunLoop::main().post(std::move(completion));
        return;
    }
    if (completion)
        completions_.push_back(std::move(completion));
    if (durationStatus_ == AssetValueStatus::Loading)
        return;

    durationStatus_ = AssetValueStatus::Loading;
    RunLoop& loop = RunLoop::main();
    probe_ = std::make_unique<DurationProbe>(shared_from_this(), loop);
    // The probe's thread posts to the loop: it ends before the loop does.
    probeTeardown_ = loop.onTeardown([this] { probe_.reset(); });
}

void MediaAsset::finishLoading(AssetValueStatus status, std::optional<double> duration, std::optional<Error> error) {
    durationStatus_ = status;
    duration_ = duration;
    loadError_ = std::move(error);
    // Its thread has posted this as its last act: joining it waits for nothing.
    probe_.reset();
    probeTeardown_ = TeardownHandle();
    // The completions may drop the asset.
    auto keepAlive = shared_from_this();
    auto completions = std::move(completions_);
    completions_.clear();
    for (auto& completion : completions)
        completion();
}

} // namespace quoravel::platform
