/*
 * Keeps header fields in one vector in arrival order and answers each lookup with a linear scan.
 * Name comparisons all go through namesEqual, so lookup, replacement and removal agree on what
 * counts as the same name. add lets a name repeat, while set folds the repeats into one.
 */
#include "platform/net/HttpHeaders.h"

#include <algorithm>
#include <cctype>

namespace quoravel::platform {

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

bool HttpHeaders::namesEqual(std::string_view a, std::string_view b) {
    // The size check comes first because this form of std::equal reads b for as long as a runs.
    // The parameters are unsigned char since std::tolower is undefined for negative values other
    // than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

void HttpHeaders::add(std::string name, std::string value) {
    fields_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::set(std::string name, std::string value) {
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.name, name); });
    if (first == fields_.end()) {
        add(std::move(name), std::move(value));
        return;
    }
    first->value = std::move(value);
    // Later fields of the name go; nothing before the first one matches.
    auto tail = std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return namesEqual(f.name, name); });
    fields_.erase(tail, fields_.end());
    // Moved last, since the comparison above still reads name through its reference capture.
    first->name = std::move(name);
}

std::size_t HttpHeaders::remove(std::string_view name) {
    return std::erase_if(fields_, [&](const Field& f) { return namesEqual(f.name, name); });
}

bool HttpHeaders::contains(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.name, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto& f : fields_)
        if (namesEqual(f.name, name))
            return f.value;
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : fields_)
        if (namesEqual(f.name, name))
            out.push_back(f.value);
    return out;
}

} // namespace quoravel::platform
