#pragma once

#include "platform/foundation/FileHandle.h"
#include "platform/foundation/RunLoop.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quoravel {

// Copies stored bytes from one segment file into another on a thread of its
// own, so a merge of large segments never holds up the main loop. While a
// copy is queued or under way the worker owns the bytes it writes: nobody
// else reads or writes that part of the target file, and the source bytes
// it reads are ones already written, which never change in place.
//
// Made, fed and released on the main thread; shared by the segments of one
// item through their factory. Its thread starts with the first copy. Results
// are posted to the loop it was made for, in the order the copies were asked.
// Releasing it stops the copy under way at its next block and drops the
// queued ones; their results are never delivered.
class MergeWorker {
public:
    struct Copy {
        std::shared_ptr<platform::FileHandle> from;
        std::int64_t fromOffset = 0; // in the file, header included
        std::shared_ptr<platform::FileHandle> to;
        std::int64_t toOffset = 0;
        std::int64_t count = 0;
    };
    // Main thread; hears how many bytes landed (fewer than asked on a failure).
    using Done = std::function<void(std::int64_t copied)>;

    explicit MergeWorker(platform::RunLoop& loop);
    ~MergeWorker();
    MergeWorker(const MergeWorker&) = delete;
    MergeWorker& operator=(const MergeWorker&) = delete;

    // Main thread; never blocks on the files.
    void copy(Copy copy, Done done);

    // Copies at once, on the calling thread, in the kernel where it can and
    // through a bounded buffer where it can't; returns how many bytes landed.
    // Stops early between blocks once `stop` is set.
    static std::int64_t copyNow(const Copy& copy, const std::atomic<bool>* stop = nullptr);

private:
    struct Job {
        Copy copy;
        Done done;
    };
    void work();

    platform::RunLoop& loop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace quoravel
