/*
 * Keeps a setwave's two stream addresses as parsed URLs in memory and as scrambled base64 in JSON.
 * Reading takes each member through base64 decoding, exclusive or with the key and URL parsing,
 * and a step that fails leaves that address empty. Writing goes the opposite way.
 */
#include "records/StreamInfo.h"

#include "records/FieldReader.h"

#include "platform/foundation/Base64.h"

namespace quoravel {

namespace {

std::optional<platform::Url> readMember(FieldReader& in, const char* name, const StreamScrambleKey& key) {
    auto text = in.tolerantText(name);
    if (!text)
        return std::nullopt;
    auto plain = StreamInfo::unscramble(*text, key);
    if (!plain)
        return std::nullopt;
    return platform::Url::parse(*plain);
}

// HLS wins, so two infos with the same HLS address are equal even when their plain ones differ.
// The pointer refers into s and must not outlive it.
const platform::Url* preferred(const StreamInfo& s) {
    if (s.hlsUrl())
        return &*s.hlsUrl();
    if (s.url())
        return &*s.url();
    return nullptr;
}

} // namespace

std::optional<std::string> StreamInfo::unscramble(std::string_view text, const StreamScrambleKey& key) {
    auto bytes = platform::Base64::decode(text);
    if (!bytes)
        return std::nullopt;
    // The key letter depends on the position alone: byte 53 uses the same one as byte 0. A second
    // pass restores the text: 'h' (0x68) with key letter 'A' (0x41) gives 0x29, and 0x29 with 0x41
    // gives 0x68 again.
    for (std::size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = static_cast<char>(static_cast<unsigned char>((*bytes)[i]) ^ key.codeFor(i));
    return bytes;
}

std::string StreamInfo::scramble(std::string_view text, const StreamScrambleKey& key) {
    std::string bytes(text);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ key.codeFor(i));
    return platform::Base64::encode(bytes);
}

StreamInfo StreamInfo::fromJson(const nlohmann::json& json) { return fromJson(json, StreamScrambleKey::installed()); }

StreamInfo StreamInfo::fromJson(const nlohmann::json& json, const StreamScrambleKey& key) {
    FieldReader in(json);
    StreamInfo info;
    info.hlsUrl_ = readMember(in, "hls_url", key);
    info.url_ = readMember(in, "url", key);
    return info;
}

nlohmann::json StreamInfo::jsonObject() const { return jsonObject(StreamScrambleKey::installed()); }

nlohmann::json StreamInfo::jsonObject(const StreamScrambleKey& key) const {
    nlohmann::json out = nlohmann::json::object();
    // A missing address is left out of the object, not written as null.
    if (hlsUrl_)
        out["hls_url"] = scramble(hlsUrl_->absoluteString(), key);
    if (url_)
        out["url"] = scramble(url_->absoluteString(), key);
    return out;
}

bool operator==(const StreamInfo& a, const StreamInfo& b) {
    const auto* pa = preferred(a);
    const auto* pb = preferred(b);
    if (!pa || !pb)
        return !pa && !pb;
    return pa->absoluteString() == pb->absoluteString();
}

} // namespace quoravel
