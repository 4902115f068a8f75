#include "Cache/MergeWorker.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <unistd.h>

namespace quoravel {

namespace {

// Small enough that a release waits little for the block under way.
constexpr std::int64_t block = 4 * 1024 * 1024;

} // namespace

MergeWorker::MergeWorker(platform::RunLoop& loop) : loop_(loop) {}

MergeWorker::~MergeWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void MergeWorker::copy(Copy copy, Done done) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(copy), std::move(done)});
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { work(); });
    wake_.notify_one();
}

void MergeWorker::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::int64_t copied = copyNow(job.copy, &stopping_);
        if (stopping_)
            return;
        // The handles go with the job, here: the files close off the main loop.
        job.copy = {};
        loop_.post([done = std::move(job.done), copied] { done(copied); });
    }
}

std::int64_t MergeWorker::copyNow(const Copy& copy, const std::atomic<bool>* stop) {
    if (!copy.from || !copy.to || copy.count < 1)
        return 0;
    auto from = static_cast<off_t>(copy.fromOffset);
    auto to = static_cast<off_t>(copy.toOffset);
    std::int64_t copied = 0;
    auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
    while (copied < copy.count && !stopped()) {
        auto want = static_cast<std::size_t>(std::min(block, copy.count - copied));
        ssize_t n = ::copy_file_range(copy.from->descriptor(), &from, copy.to->descriptor(), &to, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        copied += n;
    }
    if (copied < copy.count && !stopped()) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(block, copy.count - copied)));
        while (copied < copy.count && !stopped()) {
            auto want = static_cast<std::size_t>(std::min<std::int64_t>(buffer.size(), copy.count - copied));
            std::size_t got = copy.from->readAt(buffer.data(), want, from);
            if (got == 0 || !copy.to->writeAt(std::span(buffer.data(), got), {}, to))
                break;
            from += static_cast<off_t>(got);
            to += static_cast<off_t>(got);
            copied += static_cast<std::int64_t>(got);
        }
    }
    return copied;
}

} // namespace quoravel
