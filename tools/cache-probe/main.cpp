// quoravel_cache_probe --origin http://127.0.0.1:PORT [--port N]
//
// Listens on 127.0.0.1 (port 0 by default: a free one, printed on the first
// line) and answers every request by sending it to the origin through an
// HttpSession and a URL cache made as the application makes its shared ones,
// in a fresh folder removed at exit. Redirects are handed back, not followed,
// as a proxy does. Stops on SIGINT or SIGTERM.

#include "platform/foundation/RunLoop.h"
#include "platform/net/HttpHeaders.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpSession.h"
#include "platform/net/UrlCache.h"

#include <httplib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

using namespace quoravel::platform;

// Fields of one connection, never forwarded either way; httplib also puts
// the peer's addresses among a request's fields.
bool isHopField(std::string_view name) {
    for (const char* hop : {"Connection", "Keep-Alive", "Proxy-Connection", "TE", "Transfer-Encoding", "Upgrade",
                            "Trailer", "Host", "Content-Length", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                            "LOCAL_PORT"})
        if (HttpHeaders::namesEqual(name, hop))
            return true;
    return false;
}

int stopPipe[2] = {-1, -1};

int usage() {
    std::cerr << "usage: quoravel_cache_probe --origin http://127.0.0.1:PORT [--port N]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string origin;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--origin")
            origin = argv[i + 1];
        else if (flag == "--port")
            port = std::atoi(argv[i + 1]);
        else
            return usage();
    }
    if (argc % 2 == 0 || origin.empty())
        return usage();
    while (origin.ends_with('/'))
        origin.pop_back();

    // A stop signal may land on any thread (the sanitizers run their own):
    // its handler only writes to a pipe that the stopping thread reads.
    if (::pipe(stopPipe) != 0) {
        std::cerr << "cannot make a pipe\n";
        return 1;
    }
    struct sigaction onStop {};
    onStop.sa_handler = [](int) {
        char byte = 0;
        [[maybe_unused]] auto written = ::write(stopPipe[1], &byte, 1);
    };
    ::sigaction(SIGINT, &onStop, nullptr);
    ::sigaction(SIGTERM, &onStop, nullptr);

    auto folderTemplate = (std::filesystem::temp_directory_path() / "quoravel-cache-probe-XXXXXX").string();
    if (!mkdtemp(folderTemplate.data())) {
        std::cerr << "cannot make a cache folder in " << std::filesystem::temp_directory_path() << "\n";
        return 1;
    }
    const std::filesystem::path folder = folderTemplate;

    auto& loop = RunLoop::main();
    // The application's shared cache and its login fields.
    UrlCache::setShared(std::make_shared<UrlCache>(104857600, 209715200, folder));
    UrlCache::registerCredentialField("X-QUORAVEL-ACCESSTOKEN");
    UrlCache::registerCredentialField("X-QUORAVEL-FB-ACCESSTOKEN");
    HttpSessionConfiguration configuration;
    configuration.plainHttp = PlainHttp::LoopbackOnly;
    auto session = std::make_unique<HttpSession>(configuration);

    httplib::Server server;
    // The suite sends a hundred requests at once, and each holds its thread
    // until the session answers.
    server.new_task_queue = [] { return new httplib::ThreadPool(128); };
    // One request a connection: a kept-alive one that the server closes as
    // the client sends its next request on it ends in a reset.
    server.set_keep_alive_max_count(1);
    auto forward = [&](const httplib::Request& in, httplib::Response& out) {
        // Only a path of the origin: a target such as "@host/" would name
        // another host once joined to it.
        if (!in.target.starts_with('/')) {
            out.status = 400;
            out.set_content("the target must be a path", "text/plain");
            return;
        }
        HttpRequest request(origin + in.target, in.method);
        request.setRedirects(Redirects::Refuse);
        request.setTimeout(std::chrono::seconds(30));
        // Repeated fields travel as one list, as a proxy may join them.
        for (auto it = in.headers.begin(); it != in.headers.end(); ++it) {
            if (isHopField(it->first))
                continue;
            auto value = request.headerValue(it->first);
            request.setHeader(it->first, value ? *value + ", " + it->second : it->second);
        }
        if (!in.body.empty())
            request.setBody(in.body);
        // Forwarded as they came, so httplib must not compress the answer
        // or cut a range out of it once more on its way back.
        auto& received = const_cast<httplib::Request&>(in);
        received.headers.erase("Accept-Encoding");
        received.ranges.clear();

        std::promise<HttpResult> answered;
        auto result = answered.get_future();
        loop.post([&session, &answered, request = std::move(request)]() mutable {
            session->send(std::move(request), [&answered](HttpResult done) { answered.set_value(std::move(done)); });
        });
        auto done = result.get();
        if (!done.response) {
            out.status = 502;
            out.set_content(done.error ? done.error->description : "no response", "text/plain");
            return;
        }
        out.status = done.response->statusCode();
        for (const auto& field : done.response->headers())
            if (!isHopField(field.name))
                out.headers.emplace(field.name, field.value);
        out.body = std::move(done.body);
    };
    // HEAD goes to the GET route with its own method.
    server.Get(".*", forward);
    server.Post(".*", forward);
    server.Put(".*", forward);
    server.Delete(".*", forward);
    server.Options(".*", forward);
    server.Patch(".*", forward);

    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                          : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::cout << "Listening on http://127.0.0.1:" << bound << "/" << std::endl;

    std::thread listener([&] { server.listen_after_bind(); });
    // The loop runs on until the listener has let its last request go: each
    // waits for an answer that only the loop can bring.
    std::thread stopper([&] {
        char byte = 0;
        while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        server.stop();
        listener.join();
        loop.post([&loop] { loop.quit(); });
    });
    loop.run();
    stopper.join();
    session.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
