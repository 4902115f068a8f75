#pragma once

#include "support/LoopbackServer.h"
#include "support/ScriptedWebViews.h"
#include "support/SharedEventLog.h"

#include <string>
#include <utility>
#include <vector>

namespace quoravel::test {

// Service web pages over the scripted web view, their text fetched for real
// from the loopback HTTPS server of `Base`, a service fixture that points
// the service's hosts at `server` (reached as `host()`) and waits with
// `waitUntil`. The shared event log is made on the process's loop first.
template <class Base>
class ServicePagesFixture : public Base {
protected:
    ServicePagesFixture() { makeSharedEventLogOnProcessLoop(); }

    std::string serviceUrl(const std::string& path) const { return "https://" + this->host() + path; }

    void servePage(const std::string& path, const std::string& html,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
        LoopbackRoute route;
        route.body = html;
        route.contentType = "text/html; charset=utf-8";
        route.headers = std::move(headers);
        this->server.route("GET", path, route);
    }

    // Waits until the web view made `engine`-th was given `loads` texts; the
    // last load then finishes as the engine would.
    bool waitForShownText(std::size_t engine, std::size_t loads = 1) {
        bool ok = this->waitUntil(
            [&] { return webViews.count() > engine && webViews.engine(engine).loads().size() >= loads; });
        if (ok && webViews.engine(engine).isLoading())
            webViews.engine(engine).finishLoad();
        return ok;
    }

    // The page handler calls named `name` that the `engine`-th page received.
    std::vector<platform::web::ScriptedWebViewEngine::PageHandlerCall> pageCalls(std::size_t engine,
                                                                                 const std::string& name) {
        std::vector<platform::web::ScriptedWebViewEngine::PageHandlerCall> out;
        for (const auto& call : webViews.engine(engine).pageHandlerCalls())
            if (call.name == name)
                out.push_back(call);
        return out;
    }

    ScriptedWebViews webViews;
};

} // namespace quoravel::test
