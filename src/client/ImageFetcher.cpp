#include "client/ImageFetcher.h"

#include "client/RestClient.h"

#include "platform/graphics/Image.h"

namespace quoravel {

ImageFetcher::ImageFetcher(std::shared_ptr<platform::HttpSession> session) : session_(std::move(session)) {}

ImageFetcher::~ImageFetcher() = default;

std::shared_ptr<platform::HttpTask> ImageFetcher::startFetch(const platform::Url& url, Completion completion) {
    return baseFetch(url, std::move(completion));
}

std::shared_ptr<platform::HttpTask> ImageFetcher::baseFetch(const platform::Url& url, Completion completion) {
    if (!session_)
        session_ = std::make_shared<platform::HttpSession>(RestClient::sessionConfiguration());
    platform::HttpRequest request(url.absoluteString(), "GET");
    return session_->send(std::move(request), [completion = std::move(completion)](platform::HttpResult result) {
        if (result.error || !result.response || result.response->statusCode() < 200 ||
            result.response->statusCode() >= 300)
            return;
        auto image = platform::Image::decode(result.body);
        if (!image || !completion)
            return;
        completion(std::make_shared<platform::Image>(std::move(*image)));
    });
}

} // namespace quoravel
