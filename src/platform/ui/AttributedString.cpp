#include "platform/ui/AttributedString.h"

#include <algorithm>

namespace quoravel::platform::ui {

namespace {
constexpr const char* objectReplacement = "\xEF\xBF\xBC"; // U+FFFC
}

AttributedString::AttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
    if (!text_.empty())
        runs_.push_back({0, text_.size(), std::move(attributes), std::nullopt});
}

AttributedString AttributedString::attachment(TextAttachment attachment, TextAttributes attributes) {
    AttributedString s(objectReplacement, std::move(attributes));
    s.runs_.front().attachment = std::move(attachment);
    return s;
}

void AttributedString::append(const AttributedString& other) {
    std::size_t base = text_.size();
    text_ += other.text_;
    for (auto run : other.runs_) {
        run.start += base;
        runs_.push_back(std::move(run));
    }
}

void AttributedString::append(std::string text, TextAttributes attributes) {
    append(AttributedString(std::move(text), std::move(attributes)));
}

void AttributedString::splitAt(std::size_t offset) {
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        Run& run = runs_[i];
        if (offset > run.start && offset < run.start + run.length && !run.attachment) {
            Run second = run;
            second.start = offset;
            second.length = run.start + run.length - offset;
            run.length = offset - run.start;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(second));
            return;
        }
    }
}

void AttributedString::addAttributes(const TextAttributes& attributes, std::size_t start, std::size_t length) {
    std::size_t end = std::min(text_.size(), start + length);
    if (start >= end)
        return;
    splitAt(start);
    splitAt(end);
    for (auto& run : runs_) {
        if (run.start >= start && run.start + run.length <= end) {
            if (attributes.font)
                run.attributes.font = attributes.font;
            if (attributes.color)
                run.attributes.color = attributes.color;
            if (attributes.alignment)
                run.attributes.alignment = attributes.alignment;
        }
    }
}

AttributedString AttributedString::substring(std::size_t start, std::size_t length) const {
    AttributedString out;
    std::size_t end = std::min(text_.size(), start + length);
    if (start >= end)
        return out;
    out.text_ = text_.substr(start, end - start);
    for (const auto& run : runs_) {
        std::size_t a = std::max(run.start, start), b = std::min(run.start + run.length, end);
        if (a >= b)
            continue;
        if (run.attachment && (a != run.start || b != run.start + run.length))
            continue; // a cut attachment is no attachment
        Run r = run;
        r.start = a - start;
        r.length = b - a;
        out.runs_.push_back(std::move(r));
    }
    return out;
}

} // namespace quoravel::platform::ui
