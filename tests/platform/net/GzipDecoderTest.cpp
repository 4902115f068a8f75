#include "platform/net/GzipDecoder.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quoravel::test {
namespace {

using platform::GzipDecoder;

// What `pieces` decode to, fed one after another, and whether the stream
// ended where it should; none when a piece did not decode.
struct Decoded {
    std::optional<std::string> text;
    bool endsShort = false;
};

Decoded decode(GzipDecoder::Format format, const std::vector<std::string>& pieces) {
    GzipDecoder decoder(format);
    std::string text;
    for (const auto& piece : pieces)
        if (!decoder.decode(piece, [&](std::string_view out) { return text.append(out), true; }))
            return {std::nullopt, decoder.endsShort()};
    return {text, decoder.endsShort()};
}

std::vector<std::string> byteByByte(const std::string& bytes) {
    std::vector<std::string> pieces;
    for (char c : bytes)
        pieces.emplace_back(1, c);
    return pieces;
}

// HTTP's "deflate" is one zlib stream: it decodes however it arrives, and
// is read by the gzip decoder's rules: a stream that stops inside ends
// short, and anything after it (another stream, junk), even in a later
// piece, does not decode. A gzip member is not zlib, nor zlib gzip.
TEST(GzipDecoderTest, zlibStream_decodedByTheSameRules) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "#EXTINF:1.0,\nsegment" + std::to_string(i) + ".ts\n";
    const std::string stream = deflated(text);
    using Format = GzipDecoder::Format;
    struct Case {
        const char* name;
        Format format;
        std::vector<std::string> pieces;
        // What it decodes to when whole; none: it does not decode.
        std::optional<std::string> text;
        // It decodes so far, and stops inside.
        bool endsShort = false;
    } cases[] = {
        {"whole", Format::Zlib, {stream}, text},
        {"a byte at a time", Format::Zlib, byteByByte(stream), text},
        {"empty", Format::Zlib, {deflated("")}, ""},
        {"stops inside", Format::Zlib, {stream.substr(0, stream.size() - 10)}, std::nullopt, true},
        {"junk after it", Format::Zlib, {stream + "junk"}, std::nullopt},
        {"junk after it, later", Format::Zlib, {stream, "junk"}, std::nullopt},
        {"a second stream after it", Format::Zlib, {stream + deflated("more")}, std::nullopt},
        {"gzip given as zlib", Format::Zlib, {gzipped(text)}, std::nullopt},
        {"zlib given as gzip", Format::Gzip, {stream}, std::nullopt},
        {"gzip, two members", Format::Gzip, {gzipped(text.substr(0, 100)) + gzipped(text.substr(100))}, text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode(c.format, c.pieces);
        if (decoded.text)
            EXPECT_EQ(decoded.endsShort, c.endsShort);
        if (c.endsShort) {
            ASSERT_TRUE(decoded.text);
            EXPECT_TRUE(text.starts_with(*decoded.text));
        } else if (!c.text) {
            EXPECT_FALSE(decoded.text) << decoded.text->size() << " bytes";
        } else {
            ASSERT_TRUE(decoded.text);
            EXPECT_TRUE(*decoded.text == *c.text) << decoded.text->size() << " bytes";
        }
    }
}

} // namespace
} // namespace quoravel::test
