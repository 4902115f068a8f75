#include "logging/Log.h"

#include "platform/foundation/LoggableText.h"
#include "platform/services/CrashReporter.h"

namespace quoravel {

namespace {
// Mirrors "%s line %d $ <level>: %@" with the level's fixed method name and
// line. The crash reporter's log leaves the machine with a report, so a link
// in the message loses its user name and password first.
std::string line(const char* method, int lineNumber, const char* level, const std::string& message) {
    return std::string(method) + " line " + std::to_string(lineNumber) + " $ " + level + ": " +
           platform::loggableText(message);
}
} // namespace

std::string Log::errorLine(const std::string& message) { return line("+[Log error:]", 15, "error", message); }
std::string Log::infoLine(const std::string& message) { return line("+[Log info:]", 19, "info", message); }
std::string Log::warningLine(const std::string& message) { return line("+[Log warning:]", 23, "warning", message); }

void Log::error(const std::string& message) { platform::CrashReporter::shared().log(errorLine(message)); }
void Log::info(const std::string& message) { platform::CrashReporter::shared().log(infoLine(message)); }
void Log::warning(const std::string& message) { platform::CrashReporter::shared().log(warningLine(message)); }

} // namespace quoravel
