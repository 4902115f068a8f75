/*
 * Turns the JSON text of receiver messages into plain values. CastReceiverReply::parse reads the
 * type and request id first, then the part that belongs to that type, and hands a status object on
 * to CastReceiverStatus::fromJson. Both build their result in a local value and return it at the
 * end, so a caller gets either a whole reply or an error. A bad application entry is skipped,
 * while a bad list, volume or envelope field fails the message. The lookups then search the parsed
 * list.
 */
#include "platform/services/cast/CastReceiverStatus.h"

#include "platform/foundation/Json.h"
#include "platform/services/cast/CastEnvelope.h"

#include <algorithm>

namespace quoravel::platform {

namespace {

std::unexpected<Error> shapeError(std::string what) {
    return std::unexpected(makeCastError(CastErrorCode::InvalidMessage, "receiver status: " + std::move(what)));
}

// Reads an optional text member; false when present with another type.
bool optionalText(const nlohmann::json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    // JSON null counts as missing: `out` keeps what it held, which for the callers here is an
    // empty string.
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

// The pointer goes into `applications`, so it is good only while this status lives and the list is
// unchanged. With duplicate ids the first entry wins.
const CastApplicationMetadata* CastReceiverStatus::application(std::string_view applicationId) const {
    auto it = std::find_if(applications.begin(), applications.end(),
                           [&](const CastApplicationMetadata& a) { return a.applicationId == applicationId; });
    return it == applications.end() ? nullptr : &*it;
}

const CastApplicationMetadata* CastReceiverStatus::session(std::string_view sessionId) const {
    auto it = std::find_if(applications.begin(), applications.end(),
                           [&](const CastApplicationMetadata& a) { return a.sessionId == sessionId; });
    return it == applications.end() ? nullptr : &*it;
}

Result<CastReceiverStatus> CastReceiverStatus::fromJson(const nlohmann::json& status) {
    if (!status.is_object())
        return shapeError("not an object");
    CastReceiverStatus result;
    // A missing or null list means nothing is running, which is a valid status and not an error.
    if (auto apps = status.find("applications"); apps != status.end() && !apps->is_null()) {
        if (!apps->is_array())
            return shapeError("applications is not a list");
        for (const auto& app : *apps) {
            // An entry we can't read names an application we can't talk to
            // (a receiver's own idle screen often lists no transport): it
            // is left out, and the rest of the status still counts.
            if (!app.is_object())
                continue;
            CastApplicationMetadata metadata;
            if (!optionalText(app, "appId", metadata.applicationId) ||
                !optionalText(app, "sessionId", metadata.sessionId) ||
                !optionalText(app, "transportId", metadata.transportId))
                continue;
            // Shown to nobody here; a wrong type only loses the text.
            if (!optionalText(app, "displayName", metadata.displayName))
                metadata.displayName.clear();
            if (!optionalText(app, "statusText", metadata.statusText))
                metadata.statusText.clear();
            // optionalText accepts a missing member, so absence is caught here: an entry with
            // appId "A" and sessionId "s1" but no transportId passes the type checks above and is
            // dropped at this point.
            if (metadata.applicationId.empty() || metadata.sessionId.empty() || metadata.transportId.empty())
                continue;
            // Namespaces are optional: with a missing or misshapen list the application is still
            // kept, with no namespaces. Unnamed or unreadable items are skipped one by one.
            if (auto spaces = app.find("namespaces"); spaces != app.end() && spaces->is_array()) {
                for (const auto& space : *spaces) {
                    std::string name;
                    if (space.is_object() && optionalText(space, "name", name) && !name.empty())
                        metadata.namespaces.push_back(std::move(name));
                }
            }
            result.applications.push_back(std::move(metadata));
        }
    }
    if (auto volume = status.find("volume"); volume != status.end() && !volume->is_null()) {
        if (!volume->is_object())
            return shapeError("volume is not an object");
        if (auto level = volume->find("level"); level != volume->end() && !level->is_null()) {
            if (!level->is_number())
                return shapeError("volume level is not a number");
            // The clamp keeps volumeLevel within range for every caller: 1.4 becomes 1.0 and -0.2
            // becomes 0.0.
            result.volumeLevel = std::clamp(level->get<float>(), 0.0f, 1.0f);
        }
        if (auto muted = volume->find("muted"); muted != volume->end() && !muted->is_null()) {
            if (!muted->is_boolean())
                return shapeError("muted is not a flag");
            result.muted = muted->get<bool>();
        }
    }
    return result;
}

Result<CastReceiverReply> CastReceiverReply::parse(std::string_view text) {
    // Parse failure is folded into a discarded value, so bad text and valid JSON that is not an
    // object, such as a bare list, end in the same error.
    nlohmann::json message = parseJson(text).value_or(nlohmann::json::value_t::discarded);
    if (message.is_discarded() || !message.is_object())
        return shapeError("message is not a JSON object");
    CastReceiverReply reply;
    // "responseType" is consulted only when "type" is missing altogether. A "type" that is present
    // but not text is an error and does not fall back.
    auto type = message.find("type");
    if (type == message.end())
        type = message.find("responseType");
    if (type == message.end() || !type->is_string())
        return shapeError("message without a type");
    reply.type = type->get<std::string>();
    if (auto id = message.find("requestId"); id != message.end() && !id->is_null()) {
        // Only a JSON integer will do: 7 is taken, while 7.0 and "7" are refused. A missing or
        // null id leaves requestId unset.
        if (!id->is_number_integer())
            return shapeError("requestId is not an integer");
        reply.requestId = id->get<long long>();
    }
    if (reply.type == "RECEIVER_STATUS") {
        auto status = message.find("status");
        if (status == message.end())
            return shapeError("status message without status");
        auto parsed = CastReceiverStatus::fromJson(*status);
        if (!parsed)
            return std::unexpected(parsed.error());
        reply.kind = Kind::Status;
        reply.status = std::move(*parsed);
    } else if (reply.type == "GET_APP_AVAILABILITY") {
        auto availability = message.find("availability");
        if (availability == message.end() || !availability->is_object())
            return shapeError("availability is not an object");
        for (auto it = availability->begin(); it != availability->end(); ++it) {
            if (!it.value().is_string())
                return shapeError("availability value is not text");
            // Only the exact text counts as available: {"A": "APP_AVAILABLE", "B":
            // "APP_UNAVAILABLE"} gives (A, true) and (B, false), and an unknown word also gives
            // false.
            reply.availability.emplace_back(it.key(), it.value().get<std::string>() == "APP_AVAILABLE");
        }
        reply.kind = Kind::Availability;
    } else if (reply.type == "LAUNCH_ERROR" || reply.type == "INVALID_REQUEST") {
        if (!optionalText(message, "reason", reply.reason))
            return shapeError("reason is not text");
        reply.kind = reply.type == "LAUNCH_ERROR" ? Kind::LaunchError : Kind::InvalidRequest;
    }
    // A type matched by no branch arrives here with Kind::Other, its type text and request id
    // still filled in.
    return reply;
}

} // namespace quoravel::platform
