// The range-response headers the streaming cache reads ("Content-Range",
// "Content-Length", "Accept-Ranges", "Content-Type", "ETag",
// "Last-Modified"), from the input's lines "name: value", under a status
// from the first byte. Properties: a file size is never below -1, a first
// byte never negative; a part's range written back canonically reads back the
// same; a validator is printable and safe to send back as a header.
#include "Cache/HttpRangeResponse.h"
#include "platform/net/HttpResponse.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace quoravel;

[[noreturn]] void broken(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

platform::HttpResponse responseOf(int status, std::vector<std::pair<std::string, std::string>> headers) {
    platform::HttpHeaders fields;
    for (auto& [name, value] : headers)
        fields.add(name, value);
    return platform::HttpResponse(status, std::move(fields), "https://example.test/a.mp3");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const int statuses[] = {200, 206, 416, 404};
    int status = statuses[data[0] % 4];
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::pair<std::string, std::string>> headers;
    while (!input.empty()) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    HttpRangeResponse response(responseOf(status, headers));
    auto fileSize = response.fileSize();
    if (fileSize < -1)
        broken("file size below -1", std::to_string(fileSize));
    auto first = response.firstByte();
    if (first && *first < 0)
        broken("negative first byte", std::to_string(*first));
    (void)response.acceptsByteRanges();
    if (auto mime = response.mimeType())
        for (char c : *mime)
            if (c >= 'A' && c <= 'Z')
                broken("media type not in lower case", *mime);
    if (auto validator = response.validator()) {
        if (validator->empty())
            broken("empty validator", "");
        for (unsigned char c : *validator)
            if (c < 0x20 || c == 0x7f)
                broken("validator with a control character", *validator);
    }

    // A part as a server writes it reads back as written.
    if (status == 206 && first && fileSize > *first) {
        std::int64_t length = response.expectedContentLength();
        if (length > 0 && length <= fileSize - *first) {
            std::string canonical = "bytes " + std::to_string(*first) + "-" + std::to_string(*first + length - 1) +
                                    "/" + std::to_string(fileSize);
            HttpRangeResponse again(
                responseOf(206, {{"Content-Range", canonical}, {"Content-Length", std::to_string(length)}}));
            if (again.firstByte() != first || again.fileSize() != fileSize)
                broken("canonical Content-Range reads back differently", canonical);
        }
    }
    return 0;
}
