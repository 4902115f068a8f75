#include "Cache/Span.h"

#include "platform/foundation/Error.h"

namespace quoravel {

Span::Span(std::int64_t offset, std::int64_t length) : offset_(offset), length_(length) {
    if (offset < 0)
        platform::fatalError("Range Error: offset must not be negative");
    if (length < 0)
        platform::fatalError("Range Error: length must not be negative");
}

Span Span::withEndOffset(std::int64_t startOffset, std::int64_t endOffset) {
    if (endOffset < startOffset)
        platform::fatalError("Range Error: endOffset must be more than startOffset");
    if (startOffset < 0)
        platform::fatalError("Range Error: startOffset must not be negative");
    return Span(startOffset, endOffset - startOffset + 1);
}

Span Span::upToOffset(std::int64_t startOffset, std::int64_t upToOffset) {
    if (upToOffset <= startOffset)
        platform::fatalError("Range Error: endOffset must be more than startOffset");
    if (startOffset < 0)
        platform::fatalError("Range Error: startOffset must not be negative");
    return Span(startOffset, upToOffset - startOffset);
}

std::string Span::description() const {
    return "Span(offset: " + std::to_string(offset_) + ", length: " + std::to_string(length_) + ")";
}

} // namespace quoravel
