#include "platform/services/cast/CastFrameReader.h"

#include <cstdint>

namespace quoravel::platform {

Result<void> CastFrameReader::feed(std::string_view bytes, std::vector<CastEnvelope>& out) {
    if (failed_)
        return std::unexpected(*failed_);
    buffer_.append(bytes);
    std::size_t offset = 0;
    while (buffer_.size() - offset >= 4) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[offset + i])); };
        std::uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
        if (length > CastEnvelope::maxBodySize) {
            failed_ = makeCastError(CastErrorCode::MalformedFrame,
                                    "cast frame length " + std::to_string(length) + " over 64 KiB");
            buffer_.clear();
            return std::unexpected(*failed_);
        }
        if (buffer_.size() - offset - 4 < length)
            break;
        auto envelope = CastEnvelope::decodeBody(std::string_view(buffer_).substr(offset + 4, length));
        if (!envelope) {
            failed_ = envelope.error();
            buffer_.clear();
            return std::unexpected(*failed_);
        }
        out.push_back(std::move(*envelope));
        offset += 4 + length;
    }
    buffer_.erase(0, offset);
    return {};
}

} // namespace quoravel::platform
