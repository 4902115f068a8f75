#include "platform/services/cast/CastEnvelope.h"

#include "src/platform/services/cast/CastWire.pb.h"

namespace quoravel::platform {

namespace {

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

Error makeCastError(CastErrorCode code, std::string description) {
    return Error(kCastErrorDomain, static_cast<long>(code), std::move(description));
}

namespace {

castwire::CastMessage wireMessage(const CastEnvelope& envelope) {
    castwire::CastMessage message;
    message.set_protocol_version(castwire::CastMessage::CASTV2_1_0);
    message.set_source_id(envelope.sourceId);
    message.set_destination_id(envelope.destinationId);
    message.set_namespace_(envelope.nameSpace);
    if (envelope.binary) {
        message.set_payload_type(castwire::CastMessage::BINARY);
        message.set_payload_binary(envelope.payload);
    } else {
        message.set_payload_type(castwire::CastMessage::STRING);
        message.set_payload_utf8(envelope.payload);
    }
    return message;
}

} // namespace

std::size_t CastEnvelope::frameSize() const {
    return 4 + wireMessage(*this).ByteSizeLong();
}

std::string CastEnvelope::encodeFrame() const {
    castwire::CastMessage message = wireMessage(*this);
    std::string body = message.SerializeAsString();
    auto size = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(body.size() + 4);
    frame.push_back(static_cast<char>((size >> 24) & 0xFF));
    frame.push_back(static_cast<char>((size >> 16) & 0xFF));
    frame.push_back(static_cast<char>((size >> 8) & 0xFF));
    frame.push_back(static_cast<char>(size & 0xFF));
    frame += body;
    return frame;
}

Result<CastEnvelope> CastEnvelope::decodeBody(std::string_view body) {
    if (body.size() > maxBodySize)
        return std::unexpected(makeCastError(CastErrorCode::MalformedFrame, "cast frame over 64 KiB"));
    castwire::CastMessage message;
    if (!message.ParseFromArray(body.data(), static_cast<int>(body.size())))
        return std::unexpected(makeCastError(CastErrorCode::MalformedFrame, "cast frame does not parse"));
    CastEnvelope envelope;
    envelope.sourceId = message.source_id();
    envelope.destinationId = message.destination_id();
    envelope.nameSpace = message.namespace_();
    if (message.payload_type() == castwire::CastMessage::BINARY) {
        if (!message.has_payload_binary())
            return std::unexpected(makeCastError(CastErrorCode::MalformedFrame, "binary cast frame without payload"));
        envelope.binary = true;
        envelope.payload = message.payload_binary();
    } else {
        if (!message.has_payload_utf8())
            return std::unexpected(makeCastError(CastErrorCode::MalformedFrame, "text cast frame without payload"));
        envelope.payload = message.payload_utf8();
    }
    // proto2 string fields are not checked for UTF-8 by the lite runtime.
    if (!isUtf8(envelope.sourceId) || !isUtf8(envelope.destinationId) || !isUtf8(envelope.nameSpace) ||
        (!envelope.binary && !isUtf8(envelope.payload)))
        return std::unexpected(makeCastError(CastErrorCode::MalformedFrame, "cast frame text is not UTF-8"));
    return envelope;
}

} // namespace quoravel::platform
