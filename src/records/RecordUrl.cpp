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
    else
        r.cleared_ = true;
    return r;
}

std::optional<platform::Url> RecordUrl::url() const {
    if (cleared_)
        return std::nullopt;
    return platform::Url::parse(text_);
}

} // namespace quoravel
