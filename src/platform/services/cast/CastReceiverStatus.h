#pragma once

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// One application running on a receiver, as its status reports it.
struct CastApplicationMetadata {
    std::string applicationId;
    std::string displayName;
    std::string sessionId;
    // Where the application's own messages go (and come from).
    std::string transportId;
    std::string statusText;
    std::vector<std::string> namespaces;
};

// The receiver's status: what runs and how loud. A plain value.
struct CastReceiverStatus {
    std::vector<CastApplicationMetadata> applications;
    // Absent when the status carried no volume.
    std::optional<float> volumeLevel;
    std::optional<bool> muted;

    // The running application with this id, if any.
    const CastApplicationMetadata* application(std::string_view applicationId) const;
    // The running application with this session id, if any.
    const CastApplicationMetadata* session(std::string_view sessionId) const;

    // The "status" object of a receiver status message. Unknown keys are
    // ignored, and so are application entries that can't be read (no id,
    // session or transport id, fields of the wrong type); a list or volume
    // of the wrong shape, or a level that is not a number, is an error.
    // Levels are clamped to 0...1.
    static Result<CastReceiverStatus> fromJson(const nlohmann::json& status);
};

// A message on the receiver namespace, parsed as far as the sender needs.
struct CastReceiverReply {
    enum class Kind { Status, Availability, LaunchError, InvalidRequest, Other };
    Kind kind = Kind::Other;
    std::string type;
    std::optional<long long> requestId;
    CastReceiverStatus status;                                        // Kind::Status
    std::vector<std::pair<std::string, bool>> availability;           // Kind::Availability: app id, available
    std::string reason;                                               // LaunchError, InvalidRequest

    // Text that is not a JSON object, or a known type of the wrong shape,
    // is an error; unknown types parse as Kind::Other.
    static Result<CastReceiverReply> parse(std::string_view text);
};

} // namespace quoravel::platform
