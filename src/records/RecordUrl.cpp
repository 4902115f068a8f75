#include "records/RecordUrl.h"

namespace quoravel {

RecordUrl RecordUrl::fromText(std::string text) {
    RecordUrl r;
    r.text_ = std::move(text);
    return r;
}

RecordUrl RecordUrl::fromUrl(std::optional<platform::Url> url) {
    RecordUrl r;
    if (url)
        r.text_ = url->absoluteString();
    r.url_ = std::move(url);
    r.parsed_ = true;
    return r;
}

const std::optional<platform::Url>& RecordUrl::url() const {
    if (!parsed_) {
        url_ = platform::Url::parse(text_);
        parsed_ = true;
    }
    return url_;
}

} // namespace quoravel
