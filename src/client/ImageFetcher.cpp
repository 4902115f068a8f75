/*
 * Downloads a picture with a GET, decodes it and passes the result to a completion. startFetch is
 * the virtual entry and baseFetch the shared work, so a subclass can wrap the completion and still
 * use the same download. The completion runs only for a 2xx reply whose body decodes.
 */
#include "client/ImageFetcher.h"

#include "client/RestClient.h"
#include "logging/Log.h"

#include "platform/graphics/Image.h"
#include "platform/net/HttpError.h"

namespace quoravel {

ImageFetcher::ImageFetcher(std::shared_ptr<platform::HttpSession> session) : session_(std::move(session)) {}

ImageFetcher::~ImageFetcher() = default;

std::shared_ptr<platform::HttpTask> ImageFetcher::startFetch(const platform::Url& url, Completion completion) {
    return baseFetch(url, std::move(completion));
}

std::shared_ptr<platform::HttpTask> ImageFetcher::baseFetch(const platform::Url& url, Completion completion) {
    // Made on the first fetch unless the constructor was given a session; later fetches share it.
    if (!session_)
        session_ = std::make_shared<platform::HttpSession>(RestClient::sessionConfiguration());
    platform::HttpRequest request(url.absoluteString(), "GET");
    // Has to be set before send, which takes the request away.
    request.setMaximumResponseBytes(maximumPictureBytes);
    return session_->send(std::move(request), [completion = std::move(completion)](platform::HttpResult result) {
        // Failures call nothing; one refused for its size is worth a line,
        // since no network trouble explains a picture that never shows.
        if (result.error && platform::isHttpError(*result.error, platform::HttpErrorCode::ResponseTooLarge))
            Log::warning("A picture was not loaded: " + result.error->description);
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
