#include "client/ClientFixture.h"

#include "bridge/WebPageLoader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quoravel::test {
namespace {

using bridge::WebPageLoader;

class WebPageLoaderTest : public ServiceFixture {};

// A page reply past what a page may be fails the load, refused on its head's
// word (the server here never sends the body); a page at the limit loads.
TEST_F(WebPageLoaderTest, pagePastTheLimit_failsTheLoadNamingItTooLarge_oneAtTheLimitLoads) {
    server.route("GET", "/huge/",
                 LoopbackRoute{.body = std::string(WebPageLoader::maximumPageBytes + 1, ' '),
                               .contentType = "text/html",
                               .fault = LoopbackRoute::Fault::HoldBody});
    std::string atLimit = "<html><body>" + std::string(WebPageLoader::maximumPageBytes - 26, 'p') + "</body></html>";
    ASSERT_EQ(atLimit.size(), WebPageLoader::maximumPageBytes);
    // Not compressed by the server, so its head names the length that arrives.
    server.route("GET", "/whole/", LoopbackRoute{.body = atLimit, .contentType = "application/octet-stream"});

    WebPageLoader loader;
    std::optional<platform::Error> failed;
    loader.load(
        "https://" + host() + "/huge/", [](const platform::HttpResponse&, const std::string&, const std::string&) {},
        [&](const platform::Error& error) { failed = error; });
    ASSERT_TRUE(waitUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->code, WebPageLoader::FetchFailed);
    EXPECT_NE(failed->description.find("too large"), std::string::npos) << failed->description;

    std::optional<std::size_t> loaded;
    loader.load(
        "https://" + host() + "/whole/",
        [&](const platform::HttpResponse&, const std::string& body, const std::string&) { loaded = body.size(); },
        [&](const platform::Error& error) { ADD_FAILURE() << error.text(); });
    ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }));
    EXPECT_EQ(*loaded, WebPageLoader::maximumPageBytes);
}

} // namespace
} // namespace quoravel::test
