#pragma once

#include <sys/types.h>

#include <string>

namespace quoravel::test {

// An X server of the test's own (Xvfb, never reset), for a test that ends
// the server under a program: it takes a free display number and says which
// once it takes connections (-displayfd), and is ended (and reaped) when it
// goes. `display()` is ":N", empty when the server could not start, and
// `failure()` then says why.
class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }
    const std::string& failure() const { return failure_; }

    // Ends the server now (SIGTERM), as a session's end or a crash takes
    // it, and waits for it to go.
    void end();

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string failure_;
};

} // namespace quoravel::test
