#include "Cache/HttpRangeResponse.h"

#include <gtest/gtest.h>

namespace quoravel {
namespace {

HttpRangeResponse response(platform::HttpHeaders headers) {
    return HttpRangeResponse(platform::HttpResponse(206, std::move(headers), "https://example.test/a.mp3"));
}

TEST(HttpRangeResponse, headers_giveRangeSupportAndFileSize_whateverTheCaseOfTheirNames) {
    struct Case {
        const char* name;
        platform::HttpHeaders headers;
        bool acceptsByteRanges;
        std::int64_t fileSize;
    } cases[] = {
        {"accept ranges only", {{"Accept-Ranges", "bytes"}, {"Content-Length", "100"}}, true, 100},
        {"lower-case accept-ranges", {{"accept-ranges", "bytes"}, {"Content-Length", "100"}}, true, 100},
        {"accept ranges none", {{"Accept-Ranges", "none"}, {"Content-Length", "100"}}, false, 100},
        {"no range headers", {{"Content-Length", "100"}}, false, 100},
        {"no length at all", {}, false, -1},
        {"capitalised content range", {{"Content-Range", "bytes 0-99/500"}, {"Content-Length", "100"}}, true, 500},
        {"lower-case content range", {{"content-range", "bytes 0-99/500"}, {"Content-Length", "100"}}, true, 500},
        {"upper-case content range", {{"CONTENT-RANGE", "bytes 0-99/500"}, {"Content-Length", "100"}}, true, 500},
        {"two spaces after bytes", {{"Content-Range", "bytes  5-9/10"}, {"Content-Length", "5"}}, true, 10},
        {"no space after bytes", {{"Content-Range", "bytes5-9/10"}, {"Content-Length", "5"}}, true, 5},
        {"unknown total", {{"Content-Range", "bytes 0-99/*"}, {"Content-Length", "100"}}, true, 100},
        {"unsatisfied range", {{"Content-Range", "bytes */500"}, {"Content-Length", "0"}}, true, 0},
        {"total beyond 32 bits", {{"Content-Range", "bytes 0-99/8589934592"}, {"Content-Length", "100"}}, true,
         8589934592},
        {"total beyond 64 bits", {{"Content-Range", "bytes 0-99/99999999999999999999"}, {"Content-Length", "100"}},
         true, 100},
    };
    for (auto& c : cases) {
        auto r = response(c.headers);
        EXPECT_EQ(r.acceptsByteRanges(), c.acceptsByteRanges) << c.name;
        EXPECT_EQ(r.fileSize(), c.fileSize) << c.name;
    }
}

TEST(HttpRangeResponse, mimeType_isTheMediaTypeWithoutParameters) {
    EXPECT_EQ(response({{"content-type", "Audio/MPEG; charset=binary"}}).mimeType(), "audio/mpeg");
    EXPECT_EQ(response({}).mimeType(), std::nullopt);
}

} // namespace
} // namespace quoravel
