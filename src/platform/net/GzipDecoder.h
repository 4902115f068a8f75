#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace quoravel::platform {

// Inflates a gzip body piece by piece as it arrives, one member after
// another as gunzip reads them, and knows whether the bytes so far end where
// a member ends. libcurl's own decoder hands on a stream that stops short
// as if it were whole, so a reply cut inside its compressed body (its
// framing intact) read as a shorter one. Made for zlib's format, it reads
// HTTP's "deflate" coding the same way: one stream, and nothing after it.
// One thread; not copyable.
class GzipDecoder {
public:
    enum class Format {
        // gzip members (RFC 1952), one after another.
        Gzip,
        // One zlib stream (RFC 1950), which is what HTTP's "deflate" names.
        Zlib,
    };

    explicit GzipDecoder(Format format = Format::Gzip);
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Gives `sink` what `bytes` decode to, in pieces. False when the bytes
    // are no gzip (a bad header, data or checksum; for zlib, anything after
    // its stream) or the sink returned false; nothing more is decoded after
    // that.
    bool decode(std::string_view bytes, const std::function<bool(std::string_view)>& sink);
    // Whether bytes were given and they stop inside a member.
    bool endsShort() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quoravel::platform
