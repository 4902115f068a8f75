/*
 * Checks how an answer's headers are read into range support, file size, first byte and media
 * type. One helper builds a 206 answer from a set of headers. The table pairs headers with what
 * each accessor must give, including malformed and overflowing numbers, which must fall back
 * rather than fail.
 */
#include "Cache/HttpRangeResponse.h"

#include <gtest/gtest.h>

namespace quoravel {
namespace {

// The status is fixed at 206, so in the table firstByte() depends on Content-Range alone.
HttpRangeResponse response(platform::HttpHeaders headers) {
    return HttpRangeResponse(platform::HttpResponse(206, std::move(headers), "https://example.test/a.mp3"));
}

// The total in Content-Range wins over Content-Length, which counts just the part sent: 0-99/500
// with length 100 gives 500. A total of * or one beyond 64 bits falls back to Content-Length, and
// without either header the size is -1.
TEST(HttpRangeResponse, headers_giveRangeSupportAndFileSize_whateverTheCaseOfTheirNames) {
    struct Case {
        const char* name;
        platform::HttpHeaders headers;
        bool acceptsByteRanges;
        std::int64_t fileSize;
        std::optional<std::int64_t> firstByte; // of a 206 answer
    } cases[] = {
        {"accept ranges only", {{"Accept-Ranges", "bytes"}, {"Content-Length", "100"}}, true, 100, std::nullopt},
        {"lower-case accept-ranges", {{"accept-ranges", "bytes"}, {"Content-Length", "100"}}, true, 100, std::nullopt},
        {"accept ranges none", {{"Accept-Ranges", "none"}, {"Content-Length", "100"}}, false, 100, std::nullopt},
        {"no range headers", {{"Content-Length", "100"}}, false, 100, std::nullopt},
        {"no length at all", {}, false, -1, std::nullopt},
        {"capitalised content range", {{"Content-Range", "bytes 0-99/500"}, {"Content-Length", "100"}}, true, 500, 0},
        {"lower-case content range", {{"content-range", "bytes 300-399/500"}, {"Content-Length", "100"}}, true, 500, 300},
        {"upper-case content range", {{"CONTENT-RANGE", "bytes 0-99/500"}, {"Content-Length", "100"}}, true, 500, 0},
        {"two spaces after bytes", {{"Content-Range", "bytes  5-9/10"}, {"Content-Length", "5"}}, true, 10, 5},
        {"no space after bytes", {{"Content-Range", "bytes5-9/10"}, {"Content-Length", "5"}}, true, 5, std::nullopt},
        {"unknown total", {{"Content-Range", "bytes 7-106/*"}, {"Content-Length", "100"}}, true, 100, 7},
        {"unsatisfied range", {{"Content-Range", "bytes */500"}, {"Content-Length", "0"}}, true, 0, std::nullopt},
        {"total beyond 32 bits", {{"Content-Range", "bytes 0-99/8589934592"}, {"Content-Length", "100"}}, true,
         8589934592, 0},
        {"total beyond 64 bits", {{"Content-Range", "bytes 0-99/99999999999999999999"}, {"Content-Length", "100"}},
         true, 100, 0},
        {"first byte beyond 64 bits",
         {{"Content-Range", "bytes 99999999999999999999-99999999999999999999/500"}, {"Content-Length", "1"}}, true, 500,
         std::nullopt},
    };
    for (auto& c : cases) {
        auto r = response(c.headers);
        // A Content-Range header is enough for true, even a malformed one such as bytes5-9/10.
        EXPECT_EQ(r.acceptsByteRanges(), c.acceptsByteRanges) << c.name;
        EXPECT_EQ(r.fileSize(), c.fileSize) << c.name;
        // Read apart from the total: a first byte beyond 64 bits gives nullopt while the size is
        // still 500.
        EXPECT_EQ(r.firstByte(), c.firstByte) << c.name;
    }
    // A whole file starts at its first byte, whatever it says of ranges.
    EXPECT_EQ(HttpRangeResponse(platform::HttpResponse(200, {{"Content-Range", "bytes 5-9/10"}}, "https://example.test/a"))
                  .firstByte(),
              0);
}

TEST(HttpRangeResponse, mimeType_isTheMediaTypeWithoutParameters) {
    // The type is lower-cased and cut before the semicolon; a missing header gives nullopt, not an
    // empty string.
    EXPECT_EQ(response({{"content-type", "Audio/MPEG; charset=binary"}}).mimeType(), "audio/mpeg");
    EXPECT_EQ(response({}).mimeType(), std::nullopt);
}

} // namespace
} // namespace quoravel
