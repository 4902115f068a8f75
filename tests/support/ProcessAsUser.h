#pragma once

#include <sys/mman.h>
#include <sys/types.h>

#include <functional>
#include <new>
#include <string>

namespace quoravel::test {

// A child process that runs a function as a user of the test's choosing,
// for what another local process can do to the program: as `nobody`, to be
// a process of another user (only root can make one; the tests run as root
// here and in CI), or as the tests' own user.
//
// The function runs in a fork of a process with threads: it may only make
// system calls and use memory made before the fork (`Shared`), never
// allocate or lock. Its result is the child's exit status. The child is
// killed when the test's process ends, and by the destructor.
class ProcessAsUser {
public:
    enum class User { Nobody, Same };

    // Memory the tests and a child forked after it was made see alike: for
    // plain data and lock-free atomics.
    template <class T>
    class Shared {
    public:
        Shared()
            : memory_(::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)),
              value_(memory_ == MAP_FAILED ? nullptr : new (memory_) T()) {
            if (!value_)
                throw std::bad_alloc();
        }
        ~Shared() {
            value_->~T();
            ::munmap(memory_, sizeof(T));
        }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        T* operator->() const { return value_; }
        T& operator*() const { return *value_; }

    private:
        void* memory_;
        T* value_;
    };

    // Why no child can run as `user` here; empty when one can.
    static std::string unavailable(User user);

    ProcessAsUser(User user, std::function<int()> body);
    // Kills the child if it still runs, and reaps it.
    ~ProcessAsUser();
    ProcessAsUser(const ProcessAsUser&) = delete;
    ProcessAsUser& operator=(const ProcessAsUser&) = delete;

    // Whether the child has ended, never waiting.
    bool ended();
    // Once ended: its exit status, or -1 when a signal ended it.
    int exitStatus() const { return status_; }

    // What the child's exit status tells when it could not become the user.
    static constexpr int CouldNotBecomeUser = 120;

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

} // namespace quoravel::test
