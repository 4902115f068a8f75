#pragma once

#include <string>

namespace quoravel {

// Breadcrumb lines for the crash reporter's log, so the lines leading up to a
// crash arrive with its report. A line names the level's own method and a
// fixed line number, never the caller; the message is written as it stands
// (a "%" in it stays a "%"), except that no link in it keeps a user name or
// password (`platform::loggableText`). Any thread; never blocks for long.
class Log {
public:
    static void error(const std::string& message);
    static void info(const std::string& message);
    static void warning(const std::string& message);

    // The line each level writes, for callers that need to match it.
    static std::string errorLine(const std::string& message);
    static std::string infoLine(const std::string& message);
    static std::string warningLine(const std::string& message);
};

} // namespace quoravel
