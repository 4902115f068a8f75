#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/ServiceLog.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// Stand-in for the hosted crash reporter: a breadcrumb log that takes one
// formatted line at a time, and non-fatal error reports. Nothing is sent
// anywhere; every line and report is kept in memory (for tests) and appended
// to the local file "CrashReporter.log". The API key is configuration given
// at start; it is kept only to tell that the reporter was started and is
// never written out.
// Any thread may call it (it locks internally); one shared instance.
class CrashReporter {
public:
    struct NonFatalError {
        std::string domain;
        long code = 0;
        nlohmann::json userInfo;                          // the error's own user info
        std::optional<nlohmann::json> additionalUserInfo; // absent when none was given
    };

    static CrashReporter& shared();

    void start(std::string apiKey);
    bool isStarted() const;

    // Appends one breadcrumb line exactly as given; it is never read as a format.
    void log(const std::string& line);
    void recordError(const Error& error, std::optional<nlohmann::json> additionalUserInfo = std::nullopt);

    std::vector<std::string> breadcrumbs() const;
    std::vector<NonFatalError> nonFatalErrors() const;
    std::filesystem::path logFile() const { return file_.path(); }
    // Forgets the key and everything recorded in memory; for tests.
    void reset();

private:
    CrashReporter();
    void append(const nlohmann::json& entry) const;

    mutable std::mutex mutex_;
    std::optional<std::string> apiKey_;
    std::vector<std::string> breadcrumbs_;
    std::vector<NonFatalError> errors_;
    ServiceLog file_;
};

} // namespace quoravel::platform
