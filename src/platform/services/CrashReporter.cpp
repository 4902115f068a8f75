/*
 * Records breadcrumbs and non-fatal errors in memory and writes each as a JSON entry to a log
 * file. One mutex guards all the memory state. `append` does not lock: its callers hold the mutex
 * already, which also keeps the file in the order of the memory. Nothing here requires `start` to
 * come first.
 */
#include "platform/services/CrashReporter.h"

#include <cstdio>

namespace quoravel::platform {

CrashReporter::CrashReporter() : file_("CrashReporter.log") {}

CrashReporter& CrashReporter::shared() {
    static CrashReporter instance;
    return instance;
}

// A failed write is only told on stderr; the record in memory stays.
void CrashReporter::append(const nlohmann::json& entry) const {
    if (auto written = file_.append(entry); !written)
        std::fprintf(stderr, "CrashReporter: %s\n", written.error().text().c_str());
}

void CrashReporter::start(std::string apiKey) {
    std::lock_guard lock(mutex_);
    apiKey_ = std::move(apiKey);
    append({{"kind", "start"}});
}

bool CrashReporter::isStarted() const {
    std::lock_guard lock(mutex_);
    return apiKey_.has_value();
}

void CrashReporter::log(const std::string& line) {
    std::lock_guard lock(mutex_);
    breadcrumbs_.push_back(line);
    append({{"kind", "log"}, {"line", line}});
}

void CrashReporter::recordError(const Error& error, std::optional<nlohmann::json> additionalUserInfo) {
    std::lock_guard lock(mutex_);
    NonFatalError recorded{error.domain, error.code, error.userInfo, std::move(additionalUserInfo)};
    // Built before `recorded` is moved into `errors_`, which would leave its fields emptied. The
    // additional info gets a key only when some was given.
    nlohmann::json entry{{"kind", "non_fatal_error"},
                         {"domain", recorded.domain},
                         {"code", recorded.code},
                         {"user_info", recorded.userInfo}};
    if (recorded.additionalUserInfo)
        entry["additional_user_info"] = *recorded.additionalUserInfo;
    errors_.push_back(std::move(recorded));
    append(entry);
}

std::vector<std::string> CrashReporter::breadcrumbs() const {
    std::lock_guard lock(mutex_);
    return breadcrumbs_;
}

std::vector<CrashReporter::NonFatalError> CrashReporter::nonFatalErrors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

// The log file keeps its entries.
void CrashReporter::reset() {
    std::lock_guard lock(mutex_);
    apiKey_.reset();
    breadcrumbs_.clear();
    errors_.clear();
}

} // namespace quoravel::platform
