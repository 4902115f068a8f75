#pragma once

#include "platform/media/CustomSchemeStream.h"
#include "support/RunLoopFixture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace quoravel::test {

// A custom-scheme stream read to its end on a thread of its own, as the
// media engine reads one, keeping every byte. With `pauseAt` it holds still
// once it has that many bytes, until `release`.
struct StreamReader {
    std::shared_ptr<platform::CustomSchemeStream> stream;
    std::thread thread;
    std::string bytes;
    std::int64_t last = 1; // the last read's result
    std::atomic<std::int64_t> count{0};
    std::atomic<bool> done{false};
    std::atomic<bool> resume{false};

    void start(std::shared_ptr<platform::CustomSchemeStream> opened, std::int64_t pauseAt = -1) {
        stream = std::move(opened);
        thread = std::thread([this, pauseAt] {
            if (stream->open()) {
                char buffer[64 * 1024];
                while (true) {
                    if (pauseAt >= 0 && static_cast<std::int64_t>(bytes.size()) >= pauseAt && !resume)
                        resume.wait(false);
                    if ((last = stream->read(buffer, sizeof buffer)) <= 0)
                        break;
                    bytes.append(buffer, static_cast<std::size_t>(last));
                    count = static_cast<std::int64_t>(bytes.size());
                }
            }
            done = true;
        });
    }
    void release() {
        resume = true;
        resume.notify_all();
    }
    // Lets it read to its end, running `fixture`'s loop meanwhile; a reader
    // still going after the deadline is aborted.
    void finish(RunLoopFixture& fixture) {
        release();
        if (!fixture.waitUntil([&] { return done.load(); }, std::chrono::seconds(30)))
            stream->abort();
        thread.join();
    }
    // A test that gave up early still ends its thread.
    ~StreamReader() {
        if (!thread.joinable())
            return;
        release();
        stream->abort();
        thread.join();
    }
};

} // namespace quoravel::test
