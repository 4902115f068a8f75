#include "platform/net/GzipDecoder.h"

#include <zlib.h>

#include <algorithm>

namespace quoravel::platform {

struct GzipDecoder::State {
    z_stream stream{};
    GzipDecoder::Format format = GzipDecoder::Format::Gzip;
    bool open = false;
    bool failed = false;
    // Bytes of a member were taken and its end has not come.
    bool inMember = false;
    // A zlib stream came to its end: nothing may follow.
    bool ended = false;
};

GzipDecoder::GzipDecoder(Format format) : state_(std::make_unique<State>()) {
    state_->format = format;
    // 16 added to the window size: gzip's header and trailer, not zlib's.
    state_->open = inflateInit2(&state_->stream, format == Format::Gzip ? 16 + MAX_WBITS : MAX_WBITS) == Z_OK;
    state_->failed = !state_->open;
}

GzipDecoder::~GzipDecoder() {
    if (state_->open)
        inflateEnd(&state_->stream);
}

bool GzipDecoder::decode(std::string_view bytes, const std::function<bool(std::string_view)>& sink) {
    State& s = *state_;
    if (s.failed)
        return false;
    char out[16384];
    while (!bytes.empty()) {
        if (s.ended) {
            // Trailing junk after the one zlib stream.
            s.failed = true;
            return false;
        }
        const auto piece = std::min<std::size_t>(bytes.size(), 1u << 30);
        s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        s.stream.avail_in = static_cast<uInt>(piece);
        s.inMember = true;
        // Until this piece is taken and nothing more waits to come out.
        do {
            s.stream.next_out = reinterpret_cast<Bytef*>(out);
            s.stream.avail_out = sizeof out;
            int result = inflate(&s.stream, Z_NO_FLUSH);
            std::size_t produced = sizeof out - s.stream.avail_out;
            if (produced > 0 && !sink(std::string_view(out, produced))) {
                s.failed = true;
                return false;
            }
            if (result == Z_STREAM_END && s.format == Format::Zlib) {
                s.inMember = false;
                s.ended = true;
                if (s.stream.avail_in > 0) {
                    s.failed = true;
                    return false;
                }
                break;
            }
            if (result == Z_STREAM_END) {
                // Another member may follow, as gunzip reads them.
                s.inMember = false;
                if (inflateReset(&s.stream) != Z_OK) {
                    s.failed = true;
                    return false;
                }
                if (s.stream.avail_in > 0)
                    s.inMember = true;
                continue;
            }
            if (result == Z_BUF_ERROR)
                break; // wants more input
            if (result != Z_OK) {
                s.failed = true;
                return false;
            }
        } while (s.stream.avail_in > 0 || s.stream.avail_out == 0);
        bytes.remove_prefix(piece);
    }
    return true;
}

bool GzipDecoder::endsShort() const { return state_->inMember; }

} // namespace quoravel::platform
