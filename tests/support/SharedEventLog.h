#pragma once

#include "logging/AppLogger.h"
#include "platform/foundation/RunLoop.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quoravel::test {

// The shared event log keeps the run loop current when it is first made;
// made here over one that lives as long as the process, since every test
// has a loop of its own. Its flush timer never runs there. Call it before
// anything under test reaches the shared log.
inline void makeSharedEventLogOnProcessLoop() {
    static platform::RunLoop* processLoop = [] {
        auto* loop = new platform::RunLoop();
        platform::MainRunLoopScope scope(*loop);
        AppLogger::sharedInstance();
        return loop;
    }();
    (void)processLoop;
}

// The shared event log's "pageview" records whose "url" is `path`, oldest
// first. The log outlives the test (it is the app's own, kept on disk):
// compare counts before and after.
inline std::vector<nlohmann::json> pageViewRecords(const std::string& path) {
    std::vector<nlohmann::json> out;
    AppLogger::sharedInstance()->requestLogs([&](const nlohmann::json& records) {
        for (const auto& r : records)
            if (r.value("type", "") == "pageview" && r.value("url", "") == path)
                out.push_back(r);
    });
    return out;
}

} // namespace quoravel::test
