// Feeds arbitrary bytes to the cast frame reader, in pieces cut where the
// bytes say, and every decoded frame's text to the receiver-message parser;
// the whole input also goes to that parser as it is. A frame that decodes
// must encode to a frame that decodes to the same message.
#include "platform/services/cast/CastEnvelope.h"
#include "platform/services/cast/CastFrameReader.h"
#include "platform/services/cast/CastReceiverStatus.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace quoravel::platform;

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void parseReply(std::string_view text) {
    auto reply = CastReceiverReply::parse(text);
    if (!reply)
        return;
    if (reply->kind == CastReceiverReply::Kind::Status) {
        for (const auto& app : reply->status.applications)
            check(!app.sessionId.empty() && !app.transportId.empty());
        if (reply->status.volumeLevel)
            check(*reply->status.volumeLevel >= 0.0f && *reply->status.volumeLevel <= 1.0f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    parseReply(input);

    CastFrameReader reader;
    std::size_t offset = 0;
    std::size_t piece = 1;
    while (offset < input.size() && !reader.failed()) {
        // Piece sizes taken from the input itself: 1 to 256 bytes.
        piece = 1 + static_cast<unsigned char>(input[offset]);
        auto chunk = input.substr(offset, piece);
        offset += chunk.size();
        std::vector<CastEnvelope> frames;
        auto fed = reader.feed(chunk, frames);
        check(reader.buffered() <= CastEnvelope::maxBodySize + 4 + 256);
        for (const auto& frame : frames) {
            std::string encoded = frame.encodeFrame();
            auto again = CastEnvelope::decodeBody(std::string_view(encoded).substr(4));
            check(again.has_value());
            check(again->sourceId == frame.sourceId && again->destinationId == frame.destinationId &&
                  again->nameSpace == frame.nameSpace && again->binary == frame.binary &&
                  again->payload == frame.payload);
            if (!frame.binary)
                parseReply(frame.payload);
        }
        if (!fed)
            check(reader.failed());
    }
    return 0;
}
