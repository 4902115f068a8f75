#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/cast/CastEnvelope.h"

#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// Cuts a byte stream into cast frames. Bytes go in as they arrive; whole
// frames come out decoded. The first bad frame (length over the limit, a
// body that does not decode) puts the reader in a failed state for good:
// the stream cannot be resynchronised, so its connection must end.
// Not thread-safe; one owner.
class CastFrameReader {
public:
    // Appends `bytes` and decodes every frame now complete into `out`.
    // Returns the error once the stream is broken (and on every later call).
    Result<void> feed(std::string_view bytes, std::vector<CastEnvelope>& out);

    bool failed() const { return failed_.has_value(); }
    // Bytes held for a frame not yet complete.
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
    std::optional<Error> failed_;
};

} // namespace quoravel::platform
