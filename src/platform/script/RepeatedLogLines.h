#pragma once

#include "platform/foundation/Clock.h"
#include "platform/script/ScriptRuntime.h"

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>

namespace quoravel::platform::detail {

// Keeps a page that fails, or logs, the same way at every turn from filling
// the log. A line is written whole the first time; the same line (level and
// text) again is only counted, and the count is written once, as
// "repeated N more times: <the line's head>", when a line not seen lately
// comes, when `interval` has passed since the first repeat counted, or on
// `flush`. The last `remembered` distinct lines are known, so two errors
// that take turns are counted too. Not thread-safe: one owner (the runtime
// thread).
class RepeatedLogLines {
public:
    using Sink = std::function<void(ScriptLogLevel, const std::string&)>;

    // What of a line a count names: its first line, cut to this many bytes.
    static constexpr std::size_t headLength = 200;

    explicit RepeatedLogLines(Sink sink, Duration interval = std::chrono::seconds(10), std::size_t remembered = 16);
    ~RepeatedLogLines();
    RepeatedLogLines(const RepeatedLogLines&) = delete;
    RepeatedLogLines& operator=(const RepeatedLogLines&) = delete;

    void write(ScriptLogLevel level, const std::string& text, TimePoint now);
    // Writes the counts due by `now`.
    void flushDue(TimePoint now);
    // Writes every count held.
    void flush();
    // When the earliest count held falls due; none when none is held.
    std::optional<TimePoint> nextDue() const;

private:
    struct Line {
        ScriptLogLevel level;
        std::string text;
        std::size_t repeats = 0;
        TimePoint firstRepeat{};
    };
    void writeCount(Line& line);

    Sink sink_;
    Duration interval_;
    std::size_t remembered_;
    // Most recently seen first.
    std::list<Line> lines_;
};

} // namespace quoravel::platform::detail
