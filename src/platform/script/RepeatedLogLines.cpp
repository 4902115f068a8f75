/*
 * Thins out a log by holding back repeats of recent lines and passing on a count instead. write
 * looks the line up in a short list ordered by last use; a known line only raises its counter, a
 * new one first pushes out the held counts and then goes to the sink. The owner is expected to ask
 * nextDue when to wake and then call flushDue, as nothing here runs by itself.
 */
#include "platform/script/RepeatedLogLines.h"

#include <algorithm>
#include <utility>

namespace quoravel::platform::detail {

namespace {

// The first line of `text`, at most `limit` bytes of it, never cutting a
// UTF-8 sequence in half.
std::string headOf(const std::string& text, std::size_t limit) {
    std::size_t end = std::min(text.find('\n'), text.size());
    bool cut = end > limit;
    if (cut) {
        end = limit;
        // Byte `end` is the first one dropped; while it continues a character, the cut moves back
        // to that character's start. With a limit of 200 and a two-byte character at 199 and 200,
        // 199 bytes are kept.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    }
    std::string head = text.substr(0, end);
    if (cut || end < text.size())
        head += "...";
    return head;
}

} // namespace

RepeatedLogLines::RepeatedLogLines(Sink sink, Duration interval, std::size_t remembered)
    : sink_(std::move(sink)), interval_(interval), remembered_(std::max<std::size_t>(1, remembered)) {}

RepeatedLogLines::~RepeatedLogLines() { flush(); }

void RepeatedLogLines::write(ScriptLogLevel level, const std::string& text, TimePoint now) {
    // Comes before the search, so a count already due is written and this repeat opens a new one.
    flushDue(now);
    auto seen = std::find_if(lines_.begin(), lines_.end(),
                             [&](const Line& line) { return line.level == level && line.text == text; });
    if (seen != lines_.end()) {
        if (seen->repeats++ == 0)
            seen->firstRepeat = now;
        lines_.splice(lines_.begin(), lines_, seen);
        return;
    }
    // Something new: what was counted is said first, so the log keeps its
    // order.
    flush();
    sink_(level, text);
    lines_.push_front(Line{level, text});
    // The flush above has emptied all counters, so the line dropped here takes no unwritten count
    // with it.
    if (lines_.size() > remembered_)
        lines_.pop_back();
}

void RepeatedLogLines::writeCount(Line& line) {
    std::size_t repeats = std::exchange(line.repeats, 0);
    sink_(line.level, "repeated " + std::to_string(repeats) + (repeats == 1 ? " more time: " : " more times: ") +
                          headOf(line.text, headLength));
}

void RepeatedLogLines::flushDue(TimePoint now) {
    // Oldest first, as they were seen.
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
        if (line->repeats > 0 && line->firstRepeat + interval_ <= now)
            writeCount(*line);
}

void RepeatedLogLines::flush() {
    for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
        if (line->repeats > 0)
            writeCount(*line);
}

std::optional<TimePoint> RepeatedLogLines::nextDue() const {
    std::optional<TimePoint> due;
    for (const auto& line : lines_)
        if (line.repeats > 0 && (!due || line.firstRepeat + interval_ < *due))
            due = line.firstRepeat + interval_;
    return due;
}

} // namespace quoravel::platform::detail
