#pragma once

#include <cstdint>
#include <string>

namespace quoravel {

// A byte range of a remote file: first byte's offset and a byte count. A plain
// value, checked when made; a broken rule is the cache's own bug and ends the
// process. Any thread (it has no state beyond its two numbers).
class Span {
public:
    // Offset and length; both must not be negative.
    Span(std::int64_t offset, std::int64_t length);
    // From a first and a last byte, both inclusive (a one-byte span has them equal).
    static Span withEndOffset(std::int64_t startOffset, std::int64_t endOffset);
    // From a first byte up to an end that is not included; the end must lie beyond the start.
    static Span upToOffset(std::int64_t startOffset, std::int64_t upToOffset);

    std::int64_t offset() const { return offset_; }
    std::int64_t length() const { return length_; }
    // The last byte's offset; offset - 1 for an empty span.
    std::int64_t endOffset() const { return offset_ + length_ - 1; }
    // One past the last byte.
    std::int64_t upTo() const { return offset_ + length_; }
    bool contains(std::int64_t position) const { return position >= offset_ && position < offset_ + length_; }

    // "Span(offset: 1048576, length: 524288)"
    std::string description() const;

private:
    std::int64_t offset_;
    std::int64_t length_;
};

} // namespace quoravel
