#include "cast/CastMessenger.h"

#include "platform/foundation/Json.h"

#include <optional>

namespace quoravel {

using nlohmann::json;

CastMessenger::CastMessenger(std::string nameSpace) : platform::CastChannel(std::move(nameSpace)) {}

void CastMessenger::send(const json& message) {
    std::string text;
    try {
        text = message.dump();
    } catch (const json::exception&) {
        // Text that isn't valid UTF-8 (a situation value from elsewhere)
        // can't be written; the message is not sent.
        return;
    }
    // Undeliverable while detached; the receiver reports its state anew.
    (void)sendTextMessage(text);
}

void CastMessenger::resume() { send({{"type", "resume"}}); }

void CastMessenger::pause() { send({{"type", "pause"}}); }

void CastMessenger::seek(long long seconds) { send({{"type", "seek"}, {"data", seconds}}); }

void CastMessenger::load(long long startSeconds, const std::string& url, const json::object_t& situation,
                         const std::string& accessToken, const StreamInfo& streamInfo) {
    send({{"type", "load"},
          {"data",
           {{"start_seconds", startSeconds},
            {"url", url},
            {"situation", json(situation)},
            {"access_token", accessToken},
            {"stream_info", streamInfo.jsonObject()}}}});
}

void CastMessenger::request(const std::string& type, ReplyCallback callback) {
    std::string id = type + "-" + std::to_string(callbackCount_);
    callbacks_[id] = std::move(callback);
    ++callbackCount_;
    send({{"type", type}, {"callbackId", id}});
}

void CastMessenger::requestPosition(ReplyCallback callback) { request("getPosition", std::move(callback)); }

void CastMessenger::requestDuration(ReplyCallback callback) { request("getDuration", std::move(callback)); }

namespace {
std::optional<AudioState> playState(const json& data) {
    if (!data.is_string())
        return std::nullopt;
    const auto& text = data.get_ref<const std::string&>();
    if (text == "playing")
        return AudioState::Playing;
    if (text == "loading")
        return AudioState::PreparingToPlay;
    if (text == "stopped")
        return AudioState::Paused;
    return std::nullopt;
}
} // namespace

void CastMessenger::didReceiveTextMessage(const std::string& message) {
    auto parsed = platform::parseJson(message);
    if (!parsed || !parsed->is_object())
        return;
    const json& object = *parsed;
    auto responseId = object.find("responseId");
    auto responseData = object.find("responseData");
    if (responseId != object.end() && responseId->is_string() && responseData != object.end()) {
        auto waiting = callbacks_.find(responseId->get<std::string>());
        if (waiting != callbacks_.end()) {
            // Out of the table before it runs: a callback may send requests.
            ReplyCallback callback = std::move(waiting->second);
            callbacks_.erase(waiting);
            if (callback)
                callback(*responseData);
            return;
        }
    }
    auto type = object.find("type");
    if (type == object.end() || !type->is_string() || type->get_ref<const std::string&>() != "play_state")
        return;
    auto data = object.find("data");
    if (data == object.end())
        return;
    auto state = playState(*data);
    if (!state)
        return;
    if (auto delegate = delegate_.lock())
        delegate->receiverStateChanged(*state);
}

} // namespace quoravel
