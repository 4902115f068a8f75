#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// An ordered list of header fields as they travelled: names compare without
// regard to case, the order and repeated names are kept. A plain value: any
// thread may own a copy.
class HttpHeaders {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields);

    // Appends; an earlier field of the same name stays.
    void add(std::string name, std::string value);
    // Replaces every field of that name with one at the first one's place
    // (at the end when there was none).
    void set(std::string name, std::string value);
    // Removes every field of that name; returns how many went.
    std::size_t remove(std::string_view name);

    bool contains(std::string_view name) const;
    // The first field's value.
    std::optional<std::string> value(std::string_view name) const;
    // Every value of that name, in order.
    std::vector<std::string> values(std::string_view name) const;

    const std::vector<Field>& fields() const { return fields_; }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }

    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

} // namespace quoravel::platform
