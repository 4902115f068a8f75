#pragma once

#include <string>

namespace quoravel {

// A named part of a show, without an artist; read and written by its section.
// Value type, main thread.
class Chapter {
public:
    explicit Chapter(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

private:
    std::string name_;
};

} // namespace quoravel
