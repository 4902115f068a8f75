#pragma once

#include "records/StreamScrambleKey.h"

#include "platform/foundation/Url.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quoravel {

// The two addresses a setwave's audio plays from, HLS and plain, either
// possibly missing. Plain URLs in memory; scrambled text in every JSON form.
// Value type, main thread; the overloads without a key use the installed one.
class StreamInfo {
public:
    StreamInfo() = default;
    StreamInfo(std::optional<platform::Url> hlsUrl, std::optional<platform::Url> url)
        : hlsUrl_(std::move(hlsUrl)), url_(std::move(url)) {}

    // Never fails: a member that is absent, not text, not base64 or no URL
    // once unscrambled leaves its field empty.
    static StreamInfo fromJson(const nlohmann::json& json);
    static StreamInfo fromJson(const nlohmann::json& json, const StreamScrambleKey& key);
    nlohmann::json jsonObject() const;
    nlohmann::json jsonObject(const StreamScrambleKey& key) const;

    const std::optional<platform::Url>& hlsUrl() const { return hlsUrl_; }
    const std::optional<platform::Url>& url() const { return url_; }

    // Standard base64 (padded, nothing outside the alphabet) of the bytes
    // combined by exclusive or with the key, cycling through it.
    static std::optional<std::string> unscramble(std::string_view text, const StreamScrambleKey& key);
    static std::string scramble(std::string_view text, const StreamScrambleKey& key);

    // Equal when the preferred URLs (HLS, else plain) are equal; two stream
    // infos without any URL are equal.
    friend bool operator==(const StreamInfo& a, const StreamInfo& b);

private:
    std::optional<platform::Url> hlsUrl_;
    std::optional<platform::Url> url_;
};

} // namespace quoravel
