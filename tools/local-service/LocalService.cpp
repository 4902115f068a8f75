/*
 * Answers HTTPS requests for a catalogue of setwaves and users with JSON records, pages, pictures,
 * audio and HLS parts. The connection stage reads a request whole, and a worker passes it to
 * Router::answer, which plays it through httplib's routing in memory. Handlers registered by
 * addRoutes consult the catalogue, the saved state and the media maker, then fill httplib's
 * response. File bodies take another path: sendFile leaves a path and slices in the reply that
 * replyMade points at, and the stage reads them from disk. bind must come before any link is
 * built, because links carry the port.
 */
#include "LocalService.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"

#include <openssl/evp.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <strings.h>
#include <thread>

namespace quoravel::localservice {

using nlohmann::json;

namespace {

// Given both to httplib and to the connection stage, so the two agree on the largest body.
constexpr std::size_t maxRequestBytes = 4 * 1024 * 1024;
// Carries the token handed out by /device/authenticate/; state_.userFor turns it back into a user
// key.
constexpr const char* tokenHeader = "X-QUORAVEL-ACCESSTOKEN";
// More parts than this in one Range header is a client gone wrong or one
// multiplying the reply; RFC 9110 lets a server refuse such a request.
constexpr std::size_t maxRanges = 16;
// The stage in front reads each request whole before a worker answers it;
// workers never wait on a client.
constexpr std::size_t workerThreads = 8;
// Set by the connection stage on a request whose Range header could not be
// read; any such header a client sends itself is dropped.
constexpr const char* unreadableRangeHeader = "X-Quoravel-Unreadable-Range";

// The reply being made on this worker thread, for a handler to give it a
// body read from disk (sendFile); none outside Router::answer.
thread_local ConnectionStage::Reply* replyMade = nullptr;

// Clears any file slices first: the stage would otherwise send them after the JSON, past the
// length httplib wrote in the head.
void sendJson(httplib::Response& res, const json& body, int status = 200) {
    // A reply of its own replaces a file's body given before.
    if (replyMade) {
        replyMade->file.clear();
        replyMade->slices.clear();
    }
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The common error shape is {"error": {"type", "message"}}. The sign-in and account routes also
// answer with a "details" object, which they build themselves.
void sendError(httplib::Response& res, int status, const std::string& type, const std::string& message) {
    sendJson(res, {{"error", {{"type", type}, {"message", message}}}}, status);
}

// A page: a regular file only, never waited on (a FIFO is refused).
std::optional<std::string> readFile(const std::filesystem::path& path) {
    constexpr std::uint64_t maxPageBytes = 16ull * 1024 * 1024;
    auto text = quoravel::platform::Files::read(path, maxPageBytes, quoravel::platform::Files::Links::Followed);
    if (!text)
        return std::nullopt;
    // Moved out rather than copied, since a page may be megabytes long.
    return std::move(*text);
}

// The ranges httplib slices the reply by after the handler. The library
// keeps them in the request it hands handlers as const; the request itself
// is its own, writable object, and this is the one place that settles them.
httplib::Ranges& replyRanges(const httplib::Request& req) { return const_cast<httplib::Request&>(req).ranges; }

// Every handler: a thrown error becomes a 400 (a client's bad input reached
// something that refused it) and never ends the server. Only a file that
// offers byte ranges is sliced by the Range header (sendFile); any other
// reply ignores it, as RFC 9110 allows.
httplib::Server::Handler guarded(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    // The handler is moved into the returned function, so it lives as long as the route does and
    // not just as long as this call.
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        try {
            handler(req, res);
        } catch (const std::exception& e) {
            sendError(res, 400, "BadRequest", std::string("the request could not be read: ") + e.what());
        } catch (...) {
            sendError(res, 400, "BadRequest", "the request could not be read");
        }
        // Reached after a normal return and after a caught error alike. httplib cuts the response
        // body by whatever ranges are left here, so without this a request with a Range header
        // would get a piece of a JSON or HTML reply.
        replyRanges(req).clear();
    };
}

// Serves the file at `path`, whole or (`ranged`) by the request's byte
// ranges; false when there is no such file. Ranges are resolved against the
// file's size; those beyond its end are dropped, overlapping and adjacent
// ones merged, so a reply never holds a byte twice. No satisfiable range, an
// unreadable Range header or more ranges than `maxRanges` is a 416. httplib
// writes the head; the body is read from disk by the connection stage as
// the client takes it.
bool sendFile(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& path,
              const char* type, bool ranged) {
    // The error_code overloads make a missing or unreadable file a plain false, which callers turn
    // into a 404, instead of an exception that guarded would report as a 400.
    std::error_code error;
    if (!replyMade || !std::filesystem::is_regular_file(path, error))
        return false;
    // Signed, to compare directly with httplib's ranges, which use negative numbers for an absent
    // end. The value means nothing until the error check below has passed.
    const auto size = static_cast<ssize_t>(std::filesystem::file_size(path, error));
    if (error)
        return false;
    // Takes the ranges out of the request before anything can be refused, so httplib slices
    // neither the 416 body nor a reply whose slices are already worked out here.
    httplib::Ranges ranges = ranged ? std::exchange(replyRanges(req), {}) : httplib::Ranges{};
    // Returns true because a reply has been made: on false the caller would write its 404 over the
    // 416. The "*" form of Content-Range gives the client the file's size to try again with.
    auto refuse = [&](const std::string& why) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        sendError(res, 416, "RangeNotSatisfiable", why);
        return true;
    };
    if (ranged) {
        res.set_header("Accept-Ranges", "bytes");
        if (req.has_header(unreadableRangeHeader))
            return refuse("the Range header could not be read");
        // Counts the ranges as sent, before those past the end are dropped or any are merged.
        if (ranges.size() > maxRanges)
            return refuse("at most " + std::to_string(maxRanges) + " ranges in one request");
    }
    httplib::Ranges merged;
    if (!ranges.empty()) {
        httplib::Ranges resolved;
        // Turns each range into inclusive first and last offsets within the file. With a size of
        // 1000, "-500" becomes 500-999, "900-" becomes 900-999 and "0-4999" becomes 0-999.
        for (auto [first, last] : ranges) {
            if (first < 0) {
                // A suffix: the last `last` bytes.
                if (last <= 0)
                    continue;
                // A suffix longer than the file means the whole file: with size 1000 and last
                // 5000, first is max(0, -4000), so the range is 0-999.
                first = std::max<ssize_t>(0, size - last);
                last = size - 1;
            } else if (last < 0 || last >= size) {
                // An open end or one past the file stops at the last byte.
                last = size - 1;
            }
            // Tested after the ends are settled, so this also covers an empty file: there last
            // becomes -1 and no range can be met, while a request without ranges still gets a 200
            // of length 0.
            if (first >= size || first > last)
                continue;
            resolved.emplace_back(first, last);
        }
        // One range that can be met is enough for a 206; the refusal needs all of them to have
        // been dropped.
        if (resolved.empty())
            return refuse("no range lies within the file");
        // Sorted by first offset, so the merge below need only compare a range with the last one
        // kept. Parts therefore go out in file order, not in the order asked for.
        std::sort(resolved.begin(), resolved.end());
        merged = {resolved.front()};
        for (std::size_t i = 1; i < resolved.size(); ++i) {
            // The + 1 joins ranges that merely touch: 0-99 and 100-199 become 0-199, while 0-99
            // and 101-199 stay apart. Taking the larger end matters when one range lies inside
            // another: 0-499 followed by 100-199 must still end at 499.
            if (resolved[i].first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, resolved[i].second);
            else
                merged.push_back(resolved[i]);
        }
    }
    // Both offsets are inclusive and the total follows the slash, as in "bytes 0-99/1000".
    auto rangeText = [&](const std::pair<ssize_t, ssize_t>& range) {
        return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.second) + "/" + std::to_string(size);
    };
    // A slice is some text to send first, then a run of file bytes given by offset and length.
    // Either may be empty, so plain and multipart replies share one form.
    std::vector<ConnectionStage::FileSlice> slices;
    // Empty here means that no range applies, as ranges that could not be met were refused above.
    // The whole file is one slice.
    if (merged.empty()) {
        res.status = 200;
        res.set_header("Content-Type", type);
        slices.push_back({"", 0, static_cast<std::uint64_t>(size)});
    } else if (merged.size() == 1) {
        res.status = 206;
        res.set_header("Content-Type", type);
        res.set_header("Content-Range", rangeText(merged.front()));
        // Inclusive ends make the length last - first + 1: 500-999 is 500 bytes.
        slices.push_back({"", static_cast<std::uint64_t>(merged.front().first),
                          static_cast<std::uint64_t>(merged.front().second - merged.front().first + 1)});
    } else {
        // One generator per worker thread, seeded on first use, so workers draw boundaries without
        // a lock.
        static thread_local std::mt19937_64 random{std::random_device{}()};
        // Room for 16 hex digits and the closing NUL.
        char boundary[24];
        std::snprintf(boundary, sizeof boundary, "%016llx", static_cast<unsigned long long>(random()));
        res.status = 206;
        res.set_header("Content-Type", std::string("multipart/byteranges; boundary=") + boundary);
        // Each part opens with the boundary and its own type and range. The line break before the
        // boundary belongs to the multipart framing and is left out for the first part, which is
        // the one built while slices is still empty.
        for (const auto& range : merged)
            slices.push_back({std::string(slices.empty() ? "" : "\r\n") + "--" + boundary + "\r\nContent-Type: " + type +
                                  "\r\nContent-Range: " + rangeText(range) + "\r\n\r\n",
                              static_cast<std::uint64_t>(range.first),
                              static_cast<std::uint64_t>(range.second - range.first + 1)});
        // The closing boundary is text alone, so its slice reads no file bytes.
        slices.push_back({std::string("\r\n--") + boundary + "--\r\n", 0, 0});
    }
    // httplib has no body to measure, so the length is added up here. It must count the text
    // between parts as well as the file bytes, or the client would lose its place on a kept
    // connection.
    std::uint64_t length = 0;
    for (const auto& slice : slices)
        length += slice.before.size() + slice.length;
    res.set_header("Content-Length", std::to_string(length));
    // Set last, once nothing can be refused any more. Only the path is kept, not an open file, so
    // the file must still be there when the stage comes to read it.
    replyMade->file = path.string();
    replyMade->slices = std::move(slices);
    return true;
}

// Parses a JSON request body, refusing anything else.
std::optional<json> jsonBody(const httplib::Request& req) {
    if (req.body.empty())
        return std::nullopt;
    // A failed parse becomes the discarded value and ends as nullopt. The literal null is valid
    // JSON and does come back as a value, so callers must check the type they need.
    json body = quoravel::platform::parseJson(req.body).value_or(json::value_t::discarded);
    if (body.is_discarded())
        return std::nullopt;
    return body;
}

std::string scriptSafe(const json& value) {
    // Inside <script>: no "</" can close the element early.
    std::string text = value.dump();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<')
            out += "\\u003c";
        else
            out += text[i];
    }
    return out;
}

} // namespace

namespace {

// The request a worker hands httplib's routing: the whole of it in memory,
// read by the connection stage; the reply is gathered the same way.
class BufferedStream : public httplib::Stream {
public:
    // The request text is taken over by move; the peer's address is copied from the stage's
    // request, as there is no socket here to ask.
    BufferedStream(std::string request, const ConnectionStage::Request& from)
        : request_(std::move(request)), address_(from.peerAddress), port_(from.peerPort) {}

    bool is_readable() const override { return offset_ < request_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        // Never copies past the end of the request. Once all is read the size is 0, which httplib
        // takes as the end of the stream, so a body shorter than announced ends the read instead
        // of blocking it.
        size = std::min(size, request_.size() - offset_);
        std::memcpy(ptr, request_.data() + offset_, size);
        offset_ += size;
        return static_cast<ssize_t>(size);
    }
    // Takes everything it is given, so httplib never sees a short write.
    ssize_t write(const char* ptr, size_t size) override {
        reply.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = address_;
        port = port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        // A fixed answer, since no connection stands behind this stream.
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    // Public so that Router::answer can move the finished bytes out after httplib is done.
    std::string reply;

private:
    std::string request_;
    // Never exceeds request_.size(), which keeps the subtraction in read from wrapping round.
    std::size_t offset_ = 0;
    std::string address_;
    int port_;
};

} // namespace

// httplib's routing, range slicing and reply writing, over requests the
// connection stage has read whole.
class LocalService::Router : public httplib::Server {
public:
    // httplib reads only the request line (one line: the stage refused any
    // CR, LF or NUL in it); the headers are the ones the stage read and
    // checked, put in place before routing reads the body by them. Written
    // out as text for httplib to read again, a header could mean something
    // to it the stage never saw.
    ConnectionStage::Reply answer(const ConnectionStage::Request& request) {
        // Worked out from the stage's headers, because httplib's own reading of the text below
        // finds none. A "close" among the Connection values is enough.
        bool close = false;
        for (const auto& [name, value] : request.headers)
            if (strcasecmp(name.c_str(), "Connection") == 0 && hasToken(value, "close"))
                close = true;
        // HTTP/1.0 closes after a reply unless the client lists "keep-alive"; later versions stay
        // open unless told otherwise.
        if (request.requestLine.ends_with(" HTTP/1.0") &&
            std::none_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
                return strcasecmp(header.first.c_str(), "Connection") == 0 && hasToken(header.second, "keep-alive");
            }))
            close = true;
        // The first line break ends the request line and the second ends an empty header block, so
        // the body starts where httplib expects it.
        BufferedStream stream(request.requestLine + "\r\n\r\n" + request.body, request);
        ConnectionStage::Reply reply;
        // Handlers run inside process_request on this same thread, which is how sendFile and
        // sendJson reach this reply. It is a local object, so the pointer has to be reset before
        // the function returns.
        replyMade = &reply;
        bool closed = false;
        // This callback runs after httplib has read the empty header block and before it routes,
        // so body reading and handlers see the headers added here.
        bool ok = process_request(stream, close, closed, [&request](httplib::Request& req) {
            for (const auto& [name, value] : request.headers) {
                if (strcasecmp(name.c_str(), unreadableRangeHeader) == 0)
                    continue;
                // httplib answers a Range it can't read with a 416 of its
                // own, before routing; it is marked instead, and the
                // handler's 416 names the file's length.
                if (strcasecmp(name.c_str(), "Range") == 0) {
                    // Cleared before parsing so that a second Range header replaces the ranges of
                    // the first instead of adding to them, and again on failure so that no
                    // half-read list remains.
                    req.ranges.clear();
                    if (!httplib::detail::parse_range_header(value, req.ranges)) {
                        req.ranges.clear();
                        // Tells sendFile to answer 416. The continue keeps the bad Range itself
                        // out of the request; routes that don't serve ranges simply ignore the
                        // mark.
                        req.headers.emplace(unreadableRangeHeader, "1");
                        continue;
                    }
                }
                req.headers.emplace(name, value);
            }
        });
        replyMade = nullptr;
        // Holds the head and any JSON or page body. For a file it is the head alone, with the
        // slices to follow.
        reply.bytes = std::move(stream.reply);
        // Closes when the client asked for it, when httplib decided on it, or when processing
        // failed and the state of the exchange is uncertain.
        reply.closeConnection = close || closed || !ok;
        // A HEAD request's reply is its head alone.
        if (!ok || request.requestLine.starts_with("HEAD ")) {
            // httplib answers HEAD through the GET handlers, so sendFile may have left slices.
            // Dropping them keeps the Content-Length in the head while sending no body.
            reply.file.clear();
            reply.slices.clear();
        }
        return reply;
    }

private:
    // Whether a comma-separated header value lists `token`, in any case.
    static bool hasToken(std::string_view value, std::string_view token) {
        // Walks the list item by item, trims spaces and tabs, and compares whole items:
        // "Keep-Alive, close" lists "close", but "closed" does not.
        while (!value.empty()) {
            auto comma = value.find(',');
            // Without a comma the count is npos, so the item is all that remains.
            auto item = value.substr(0, comma);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
                item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
                item.remove_suffix(1);
            // The lengths are compared first because these views need not end in a NUL; the
            // comparison must not run past either of them.
            if (item.size() == token.size() && strncasecmp(item.data(), token.data(), token.size()) == 0)
                return true;
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
        return false;
    }
};

LocalService::LocalService(const Catalogue& catalogue, const MediaMaker& media, ServiceState& state, Options options)
    : catalogue_(catalogue), media_(media), state_(state), options_(std::move(options)) {
    router_ = std::make_unique<Router>();
    router_->set_payload_max_length(maxRequestBytes);
    // Every route is wrapped in guarded, so this is left with errors thrown outside that wrapper
    // or while it writes its own error reply.
    router_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "ServerError", "the service failed on this request");
    });
    ConnectionStage::Limits limits;
    limits.maxBodyBytes = maxRequestBytes;
    limits.workers = workerThreads;
    limits.requestDeadline = options_.requestDeadline;
    // The stage calls back through a plain pointer, so the router is created first and must
    // outlive any call the stage can make.
    stage_ = std::make_unique<ConnectionStage>(options_.certificateChain, options_.privateKey, limits,
                                               [router = router_.get()](const ConnectionStage::Request& request) {
                                                   return router->answer(request);
                                               });
    // All routes are in place before the constructor returns, so serve() never runs with a partly
    // filled table.
    addRoutes();
}

// Defined here because Router is a complete type only in this file, and deleting it needs the
// complete type.
LocalService::~LocalService() = default;

bool LocalService::valid() const { return stage_ && stage_->valid(); }

int LocalService::bind(int port) {
    // Keeps the port the stage reports. apiBase, webBase, isPageHost and the pages' content policy
    // all read it, so requests should not be answered before this has run.
    port_ = stage_->bind(port, bindError_);
    return port_;
}

void LocalService::serve() { stage_->serve(); }
void LocalService::stop() { stage_->stop(); }

// The API and the web pages share one port and differ only by host name. For keyed records that
// name decides between JSON and a page (isPageHost).
std::string LocalService::apiBase() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string LocalService::webBase() const { return "https://localhost:" + std::to_string(port_); }

bool LocalService::isPageHost(const httplib::Request& req) const {
    return strcasecmp(req.get_header_value("Host").c_str(), ("localhost:" + std::to_string(port_)).c_str()) == 0;
}

std::string LocalService::scramble(const std::string& text) const {
    // XORs the text with the key, repeated as often as needed, then writes the result as base64.
    // Decoding and applying the same XOR gives the text back. The key must not be empty, as its
    // length is the divisor of the index.
    const auto& key = catalogue_.streamScrambleKey();
    std::string bytes = text;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ static_cast<unsigned char>(key[i % key.size()]));
    // Base64 takes four characters for every three bytes begun, and EVP_EncodeBlock adds a NUL.
    // For 10 bytes that is 4 * 4 + 1 = 17; the call returns 16, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

json LocalService::picturesJson(const std::string& colour) const {
    // The colour is "#" and six hex digits, and the first character is cut off for the URL:
    // "#1a2b3c" gives /pictures/1a2b3c.png. The picture route puts the "#" back. Every size name
    // below points at this one image.
    std::string url = apiBase() + "/pictures/" + colour.substr(1) + ".png";
    json out = json::object();
    for (const char* size :
         {"small", "thumbnail", "medium_mobile", "medium", "large", "320wx320h", "extra_large", "640wx640h"})
        out[size] = url;
    return out;
}

json LocalService::streamInfo(const Catalogue::Setwave& s) const {
    // Both paths must keep matching the /hls/ and /audio/ routes in addRoutes, which read the id
    // back out of them.
    return {{"hls_url", scramble(apiBase() + "/hls/" + std::to_string(s.id) + "/index.m3u8")},
            {"url", scramble(apiBase() + "/audio/" + std::to_string(s.id) + ".mp3")}};
}

json LocalService::userJson(const Catalogue::User& u, const std::optional<std::string>& viewer) const {
    // Without a viewer the flag is not looked up and counts as false. The lookup takes only the
    // flag and the key, so the viewer decides whether the flag is shown, not whose it is.
    bool following = viewer && state_.flag(ServiceState::Flag::Follow, u.key);
    // The viewer's own follow is added to the catalogue's count, so 120 followers show as 121 once
    // followed, and as 120 again when the flag is cleared.
    return {{"url", webBase() + u.key},
            {"username", u.username},
            {"name", u.name},
            {"key", u.key},
            {"pictures", picturesJson(u.color)},
            {"following", following},
            {"follower_count", u.followers + (following ? 1 : 0)},
            {"city", u.city},
            {"country", u.country},
            {"biog", u.biography},
            {"is_current_user", viewer && *viewer == u.key}};
}

json LocalService::setwaveJson(const Catalogue::Setwave& s, const std::optional<std::string>& viewer) const {
    json sections = json::array();
    // Counts chapters and tracks together, in catalogue order.
    long position = 0;
    for (const auto& section : s.sections) {
        json x = {{"position", position++}, {"start_time", section.startSeconds}};
        if (section.chapter) {
            x["section_type"] = "chapter";
            x["chapter"] = *section.chapter;
        } else {
            // Works byte by byte and keeps the length: letters and digits are lowercased and
            // anything else becomes a dash, so "Big Fun!" gives "big-fun-". The cast matters
            // because isalnum is undefined for negative values.
            auto slug = [](std::string text) {
                for (auto& c : text)
                    c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
                return text;
            };
            std::string artistSlug = slug(section.artistName), trackSlug = slug(section.trackName);
            x["section_type"] = "track";
            x["track"] = {{"artist",
                           {{"url", webBase() + "/artist/" + artistSlug + "/"},
                            {"name", section.artistName},
                            {"slug", artistSlug},
                            {"key", "/artist/" + artistSlug + "/"}}},
                          {"url", webBase() + "/track/" + artistSlug + "/" + trackSlug + "/"},
                          {"name", section.trackName},
                          {"key", "/track/" + artistSlug + "/" + trackSlug + "/"},
                          {"slug", trackSlug}};
        }
        sections.push_back(std::move(x));
    }
    json tags = json::array();
    for (const auto& tag : s.tags)
        tags.push_back({{"url", webBase() + "/discover/" + tag + "/"}, {"name", tag}, {"key", "/discover/" + tag + "/"}});
    const auto* user = catalogue_.user(s.userKey);
    // The user is null when the catalogue has none for userKey. The three flags are false for a
    // viewer who isn't signed in, and the primary colour goes out without its "#".
    return {{"id", s.id},
            {"description", s.description},
            {"play_count", s.playCount},
            {"key", s.key},
            {"created_time", s.createdTime},
            {"audio_length", s.seconds},
            {"name", s.name},
            {"url", webBase() + s.key},
            {"tags", tags},
            {"sections", sections},
            {"pictures", picturesJson(s.color)},
            {"favorited", viewer && state_.flag(ServiceState::Flag::Favorite, s.key)},
            {"reposted", viewer && state_.flag(ServiceState::Flag::Repost, s.key)},
            {"is_listen_later", viewer && state_.flag(ServiceState::Flag::ListenLater, s.key)},
            {"picture_primary_color", s.color.substr(1)},
            {"user", user ? userJson(*user, viewer) : json(nullptr)},
            {"stream_info", streamInfo(s)},
            {"seek_restriction", "none"}};
}

json LocalService::listItem(const Catalogue::Setwave& s, const json& situation) const {
    const auto* user = catalogue_.user(s.userKey);
    // The short form used by the queue, the next item and the list pages. A situation that isn't
    // an object becomes {}, and a missing user becomes an empty name, so these fields keep their
    // types.
    return {{"key", s.key},
            {"id", s.id},
            {"situation", situation.is_object() ? situation : json::object()},
            {"stream_info", streamInfo(s)},
            {"pictures", picturesJson(s.color)},
            {"name", s.name},
            {"user_name", user ? user->name : ""},
            {"seek_restriction", "none"}};
}

json LocalService::browseItem(const Catalogue::Setwave& s) const {
    const auto* user = catalogue_.user(s.userKey);
    // A leaf of the browse tree: playable and not a container, the reverse of the entries
    // /carplay-app/ lists.
    return {{"key", s.key},
            {"container", false},
            {"playable", true},
            {"title", s.name},
            {"subtitle", user ? user->name : ""},
            {"image", apiBase() + "/pictures/" + s.color.substr(1) + ".png"},
            {"id", s.id},
            {"situation", {{"p_ref", "carplay"}}},
            {"stream_info", streamInfo(s)},
            {"seek_restriction", "none"},
            {"duration", s.seconds}};
}

// httplib tries patterns in the order they are added. The record route near the end matches any
// GET path of one or two segments, /me/ among them, so fixed paths of that form must be added
// before it.
void LocalService::addRoutes() {
    auto& svr = *router_;
    // Captures only `this` and is copied into the handlers, which run long after this function has
    // returned.
    auto viewerOf = [this](const httplib::Request& req) { return state_.userFor(req.get_header_value(tokenHeader)); };
    // Runs `then` with the signed-in user's key, or answers 401.
    auto signedIn = [viewerOf](std::function<void(const httplib::Request&, httplib::Response&, const std::string&)> then) {
        // Wrapped in guarded here, so routes built with signedIn must not be wrapped again.
        return guarded([viewerOf, then](const httplib::Request& req, httplib::Response& res) {
            auto viewer = viewerOf(req);
            if (!viewer) {
                sendError(res, 401, "AuthorizationError", "sign in first");
                return;
            }
            then(req, res, *viewer);
        });
    };

    svr.Get("/config/mobile/", guarded([this](const httplib::Request&, httplib::Response& res) {
        sendJson(res, catalogue_.configuration());
    }));

    svr.Post("/device/authenticate/", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // Checked before the username and password, so a social sign-in gets its own message
        // rather than a complaint about missing fields.
        if (req.has_param("fb_access_token")) {
            sendJson(res, {{"details", {{"__all__", {"Social sign-in is not offered by the local service."}}}}}, 400);
            return;
        }
        if (!req.has_param("username") || !req.has_param("password")) {
            sendError(res, 400, "BadRequest", "username and password are required");
            return;
        }
        const auto* user = catalogue_.userByLogin(req.get_param_value("username"));
        // An unknown login and a wrong password get the same reply. The password is that of the
        // catalogue's one account, whichever user the login found.
        if (!user || req.get_param_value("password") != catalogue_.account().password) {
            sendJson(res, {{"details", {{"__all__", {"The e-mail address or password is not right."}}}}}, 400);
            return;
        }
        // Without a saved token the client gets a 503 and no token, so it never holds one that the
        // state didn't accept.
        auto token = state_.signIn(user->key);
        if (!token) {
            sendError(res, 503, "ServerError", "the sign-in could not be saved");
            return;
        }
        sendJson(res, {{"access_token", *token}});
    }));

    svr.Post("/device/account/register/", guarded([](const httplib::Request& req, httplib::Response& res) {
        // Both outcomes are a 400: missing fields are named first, and a complete registration is
        // turned down with a message on its email field.
        if (!req.has_param("email") || !req.has_param("username") || !req.has_param("password")) {
            sendError(res, 400, "BadRequest", "email, username and password are required");
            return;
        }
        sendJson(res, {{"details", {{"email", {"The local service has one account: sign in with the demo account."}}}}},
                 400);
    }));

    svr.Get("/me/", signedIn([this](const httplib::Request&, httplib::Response& res, const std::string& viewer) {
        // A token can name a user the catalogue doesn't have, so a signed-in request may still end
        // in a 404.
        const auto* user = catalogue_.user(viewer);
        if (!user) {
            sendError(res, 404, "NotFound", "no such user");
            return;
        }
        sendJson(res, userJson(*user, viewer));
    }));

    svr.Post("/device/register/", guarded([this](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req);
        // Fields come from a JSON object, or from form parameters when the body is not JSON at
        // all. JSON of another type, such as an array, leaves this empty and is refused below
        // without looking at the parameters.
        json registration = body && body->is_object() ? *body : json::object();
        if (!body)
            for (const auto& [name, value] : req.params)
                registration[name] = value;
        if (registration.empty()) {
            sendError(res, 400, "BadRequest", "a registration needs its device fields");
            return;
        }
        if (!state_.registerDevice(registration)) {
            sendError(res, 400, "BadRequest", "a registration is device fields of at most 1024 bytes each");
            return;
        }
        sendJson(res, json::object());
    }));

    svr.Post("/device/log/", guarded([this](const httplib::Request& req, httplib::Response& res) {
        auto body = jsonBody(req);
        if (!body || !(body->is_array() || body->is_object())) {
            sendError(res, 400, "BadRequest", "the log is a JSON array of records");
            return;
        }
        // A single record is wrapped, so {"a": 1} is appended as [{"a": 1}] and appendEvents is
        // always given an array.
        json records = body->is_array() ? *body : json::array({*body});
        if (!state_.appendEvents(records)) {
            sendError(res, 500, "ServerError", "the log could not be written");
            return;
        }
        sendJson(res, json::object());
    }));

    svr.Get("/carplay-app/", signedIn([this](const httplib::Request&, httplib::Response& res, const std::string&) {
        json lists = json::array();
        for (const auto& list : catalogue_.browseLists()) {
            json item = {{"key", "/carplay-app/" + list.slug + "/"},
                         {"container", true},
                         {"title", list.title},
                         {"subtitle", list.subtitle},
                         {"url", "carplay-app/" + list.slug + "/"}};
            // The list borrows the picture of its first setwave; when the list is empty or that
            // setwave is unknown, the item goes out without an image field.
            if (!list.setwaveKeys.empty())
                if (const auto* first = catalogue_.setwave(list.setwaveKeys.front()))
                    item["image"] = apiBase() + "/pictures/" + first->color.substr(1) + ".png";
            lists.push_back(std::move(item));
        }
        sendJson(res, lists);
    }));
    svr.Get(R"(/carplay-app/([a-z0-9-]+)/)",
            signedIn([this](const httplib::Request& req, httplib::Response& res, const std::string&) {
                for (const auto& list : catalogue_.browseLists()) {
                    if (list.slug != req.matches[1].str())
                        continue;
                    json items = json::array();
                    // Keys the catalogue doesn't know are skipped, so a list may come out shorter
                    // than its definition, or as an empty array.
                    for (const auto& key : list.setwaveKeys)
                        if (const auto* s = catalogue_.setwave(key))
                            items.push_back(browseItem(*s));
                    sendJson(res, items);
                    return;
                }
                sendError(res, 404, "NotFound", "no such list");
            }));

    svr.Get("/player/queue/", signedIn([this](const httplib::Request&, httplib::Response& res, const std::string&) {
        auto queue = state_.queue();
        json items = json::array();
        for (const auto& entry : queue.entries) {
            // Entries whose setwave left the catalogue are dropped; the index
            // follows the entries before it.
            const Catalogue::Setwave* s = nullptr;
            // An id may be text or an integer, the two forms the update route accepts. An entry of
            // another shape leaves s null and is passed over.
            if (entry.is_array() && !entry.empty() && entry[0].is_string()) {
                const auto& text = entry[0].get_ref<const std::string&>();
                char* end = nullptr;
                long long id = std::strtoll(text.c_str(), &end, 10);
                // The number must run to the end of the text: "12" is looked up, "12a" is not.
                if (end && *end == '\0')
                    s = catalogue_.setwaveById(id);
            } else if (entry.is_array() && !entry.empty() && entry[0].is_number_integer()) {
                s = catalogue_.setwaveById(entry[0].get<long long>());
            }
            if (s)
                items.push_back(listItem(*s, entry.size() > 1 ? entry[1] : json::object()));
        }
        // Keeps the index within the items sent: a stored 5 with three items becomes 2. With no
        // items, size() - 1 wraps but turns into -1 as a long long, and the max brings it to 0.
        long long index = std::clamp<long long>(queue.currentIndex, 0, std::max<long long>(0, items.size() - 1));
        sendJson(res, {{"current_index", index}, {"last_modified", queue.lastModified}, {"items", items}});
    }));

    svr.Post("/player/queue/update/",
             signedIn([this](const httplib::Request& req, httplib::Response& res, const std::string&) {
                 auto body = jsonBody(req);
                 // Presence and type are tested before the values are used, in this order, because
                 // indexing a JSON value that isn't an object throws.
                 if (!body || !body->is_object() || !body->contains("setwaves") || !(*body)["setwaves"].is_array() ||
                     !body->contains("current_index") || !(*body)["current_index"].is_number_integer()) {
                     sendError(res, 400, "BadRequest", "a queue is {\"setwaves\": [[id, situation]...], \"current_index\"}");
                     return;
                 }
                 const auto& entries = (*body)["setwaves"];
                 if (entries.size() > 1000) {
                     sendError(res, 400, "BadRequest", "a queue holds at most 1000 entries");
                     return;
                 }
                 // The whole list is checked before replaceQueue is called, so one bad entry
                 // leaves the stored queue untouched.
                 for (const auto& entry : entries)
                     if (!entry.is_array() || entry.size() != 2 || !(entry[0].is_string() || entry[0].is_number_integer()) ||
                         !entry[1].is_object()) {
                         sendError(res, 400, "BadRequest", "each queue entry is [id, situation]");
                         return;
                     }
                 long long index = (*body)["current_index"].get<long long>();
                 // With three entries the index may be 0 to 2. An empty queue has no valid
                 // position, so any index that isn't negative is let through.
                 if (index < 0 || (index >= static_cast<long long>(entries.size()) && !entries.empty())) {
                     sendError(res, 400, "BadRequest", "the current index lies outside the queue");
                     return;
                 }
                 auto stamp = state_.replaceQueue(entries, index);
                 if (!stamp) {
                     sendError(res, 503, "ServerError", "the queue could not be saved");
                     return;
                 }
                 // Returns the stamp of the new queue, under the same name that /player/queue/
                 // uses for it.
                 sendJson(res, {{"last_modified", *stamp}});
             }));

    svr.Get("/player/next/", signedIn([this](const httplib::Request& req, httplib::Response& res, const std::string&) {
        if (!req.has_param("key")) {
            sendError(res, 400, "BadRequest", "the key of the setwave playing is required");
            return;
        }
        const auto& all = catalogue_.setwaves();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].key == req.get_param_value("key")) {
                // The next setwave is the following one in catalogue order, and the last leads
                // back to the first: with five, index 4 gives 5 % 5 = 0.
                const auto& next = all[(i + 1) % all.size()];
                // A lone setwave would be its own successor, so nothing is up next.
                if (all.size() < 2) {
                    sendJson(res, {{"up_next", false}});
                    return;
                }
                // The wrapped form: the entry's situation sits beside
                // "setwave", where the client reads it; inside, it is not read.
                json setwave = listItem(next, json::object());
                setwave.erase("situation");
                sendJson(res, {{"up_next", true},
                               {"promoted", false},
                               {"situation", {{"p_ref", "up_next"}}},
                               {"setwave", std::move(setwave)}});
                return;
            }
        // A key that isn't in the catalogue is no error here: the player is simply told that
        // nothing follows.
        sendJson(res, {{"up_next", false}});
    }));

    svr.Get(R"(/pictures/([0-9a-fA-F]{6})\.png)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "max-age=86400");
        // Not offered by ranges, so a Range header is ignored and the picture goes out whole.
        if (!sendFile(req, res, media_.picture("#" + req.matches[1].str()), "image/png", false))
            sendError(res, 404, "NotFound", "no such picture");
    }));
    // Plain files, whole or by byte ranges.
    svr.Get(R"(/audio/([0-9]{1,18})\.mp3)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // At most 18 digits are matched, and the largest such number is below the limit of long
        // long, so stoll cannot overflow.
        if (!sendFile(req, res, media_.audioFile(std::stoll(req.matches[1].str())), "audio/mpeg", true))
            sendError(res, 404, "NotFound", "no such audio");
    }));
    svr.Get(R"(/hls/([0-9]{1,18})/(index\.m3u8|segment[0-9]{3}\.ts))",
            guarded([this](const httplib::Request& req, httplib::Response& res) {
                auto name = req.matches[2].str();
                const auto id = std::stoll(req.matches[1].str());
                // Holds back segments by the setwave's own delay, but never the playlist. The
                // sleep occupies this worker, one of workerThreads, for its whole length.
                if (const auto* setwave = catalogue_.setwaveById(id);
                    setwave && name != "index.m3u8" && setwave->partDelay.count() > 0)
                    std::this_thread::sleep_for(setwave->partDelay);
                // The pattern lets through only index.m3u8 or "segment" with three digits, so the
                // name joined to the folder holds no slash.
                if (!sendFile(req, res, media_.hlsFolder(id) / name,
                              name == "index.m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t", true))
                    sendError(res, 404, "NotFound", "no such stream part");
            }));

    svr.Get(R"(/pages/([a-z-]{1,40})/)", guarded([this](const httplib::Request& req, httplib::Response& res) {
        // The name consists of lowercase letters and dashes, so it cannot hold a dot or a slash,
        // and the extension is always added here.
        auto page = readFile(options_.pagesFolder / (req.matches[1].str() + ".html"));
        if (!page) {
            sendError(res, 404, "NotFound", "no such page");
            return;
        }
        json items = json::array();
        for (const auto& s : catalogue_.setwaves()) {
            json item = listItem(s, {{"p_ref", "web_page"}});
            // The key doubles as a link relative to the page's own host, where the record route
            // answers it with a page.
            item["url"] = s.key;
            item["picture"] = apiBase() + "/pictures/" + s.color.substr(1) + ".png";
            items.push_back(std::move(item));
        }
        std::string marker = "{{SETWAVES}}";
        // Only the first marker is replaced, and a page without one is sent as it stands.
        // scriptSafe is needed because the list lands inside a script element.
        if (auto at = page->find(marker); at != std::string::npos)
            page->replace(at, marker.size(), scriptSafe(items));
        // Pictures come from the API host, which the browser counts as another origin than
        // localhost, so it is named for images. Inline script must be allowed for the list placed
        // in the page to run.
        res.set_header("Content-Security-Policy", "default-src 'self'; img-src 'self' https://127.0.0.1:" +
                                                      std::to_string(port_) + "; script-src 'unsafe-inline'; style-src 'unsafe-inline'");
        res.set_content(*page, "text/html; charset=utf-8");
    }));

    // Flags on setwaves and users: POST sets, DELETE clears.
    auto flagRoute = [&](const std::string& pattern, ServiceState::Flag flag, bool userFlag) {
        auto handler = [this, flag, userFlag](bool on) {
            // Flag, kind and direction are captured by value, because the handler outlives the
            // call to flagRoute.
            return guarded([this, flag, userFlag, on](const httplib::Request& req, httplib::Response& res) {
                if (!state_.userFor(req.get_header_value(tokenHeader))) {
                    sendError(res, 401, "AuthorizationError", "sign in first");
                    return;
                }
                // The captured part of the path is the key itself, slashes included:
                // "/anna/evening/favorite/" gives "/anna/evening/".
                std::string key = req.matches[1].str();
                // Checked before saving, so no flag is stored for a key the catalogue doesn't
                // have.
                bool known = userFlag ? catalogue_.user(key) != nullptr : catalogue_.setwave(key) != nullptr;
                if (!known) {
                    sendError(res, 404, "NotFound", "no such " + std::string(userFlag ? "user" : "setwave"));
                    return;
                }
                if (!state_.setFlag(flag, key, on)) {
                    sendError(res, 503, "ServerError", "the change could not be saved");
                    return;
                }
                sendJson(res, {{"success", true}});
            });
        };
        svr.Post(pattern, handler(true));
        svr.Delete(pattern, handler(false));
    };
    flagRoute(R"((/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/)favorite/)", ServiceState::Flag::Favorite, false);
    flagRoute(R"((/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/)repost/)", ServiceState::Flag::Repost, false);
    flagRoute(R"((/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/)listen-later/)", ServiceState::Flag::ListenLater, false);
    // User keys have one segment and setwave keys two, which is why this pattern is shorter and
    // the last argument is true.
    flagRoute(R"((/[A-Za-z0-9_-]+/)follow/)", ServiceState::Flag::Follow, true);

    // Records by key on the API host; the same paths on the web host are the
    // pages of the setwave and the user.
    svr.Get(R"((/[A-Za-z0-9_-]+/)([A-Za-z0-9_-]+/)?)",
            guarded([this, viewerOf](const httplib::Request& req, httplib::Response& res) {
                // The second segment is optional and reads as an empty string when absent, so the
                // key has one or two segments.
                std::string key = req.matches[1].str() + req.matches[2].str();
                auto viewer = viewerOf(req);
                // A setwave wins over a user, and the user is looked up only when no setwave has
                // the key. Past the check below exactly one of the two pointers is set, which the
                // later choices between them rely on.
                const auto* setwave = catalogue_.setwave(key);
                const auto* user = setwave ? nullptr : catalogue_.user(key);
                if (!setwave && !user) {
                    sendError(res, 404, "NotFound", "nothing has the key " + key);
                    return;
                }
                // The Host header decides the form: a page for the web host, JSON for any other
                // name. Signing in is optional for both; without it the viewer's flags are false.
                if (isPageHost(req)) {
                    auto page = readFile(options_.pagesFolder / (setwave ? "setwave.html" : "user.html"));
                    if (!page) {
                        sendError(res, 404, "NotFound", "no page for this key");
                        return;
                    }
                    std::string marker = "{{RECORD}}";
                    json record = setwave ? setwaveJson(*setwave, viewer) : userJson(*user, viewer);
                    // The record goes into the page at the first marker only, escaped for the
                    // script element as in the /pages/ route.
                    if (auto at = page->find(marker); at != std::string::npos)
                        page->replace(at, marker.size(), scriptSafe(record));
                    res.set_content(*page, "text/html; charset=utf-8");
                    return;
                }
                sendJson(res, setwave ? setwaveJson(*setwave, viewer) : userJson(*user, viewer));
            }));

    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // httplib calls this for error replies in general, including those the handlers wrote.
        // Only an empty body is filled in, such as for a path without a route, so the handlers'
        // own messages stay.
        if (res.body.empty())
            sendError(res, res.status, res.status == 404 ? "NotFound" : "BadRequest",
                      res.status == 404 ? "no such endpoint" : "the request was refused");
    });
}

} // namespace quoravel::localservice
