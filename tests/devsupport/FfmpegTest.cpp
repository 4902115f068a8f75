#include "devsupport/ChildProcess.h"
#include "devsupport/Ffmpeg.h"

#include "support/GeneratedAudio.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

namespace quoravel::devsupport {
namespace {

namespace fs = std::filesystem;

int runToEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    pid_t pid = startProgram(arguments, environment);
    return pid < 0 ? -1 : waitForProgram(pid);
}

TEST(ChildProcessTest, startProgram_givesTheEnvironmentAndArgumentsAsTheyAre) {
    ::setenv("QUORAVEL_CHILD_TEST", "inherited", 1);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
    };
    const Case cases[] = {
        {"inherited", {"sh", "-c", "[ \"$QUORAVEL_CHILD_TEST\" = inherited ]"}, {}, 0},
        {"replaced", {"sh", "-c", "[ \"$QUORAVEL_CHILD_TEST\" = given ]"}, {"QUORAVEL_CHILD_TEST=given"}, 0},
        {"added", {"printenv", "QUORAVEL_CHILD_ADDED"}, {"QUORAVEL_CHILD_ADDED=1"}, 0},
        {"not set", {"printenv", "QUORAVEL_CHILD_ADDED"}, {}, 1},
        // An argument is one argument, never shell syntax.
        {"argument with shell syntax", {"test", "$(false); exit 3", "=", "$(false); exit 3"}, {}, 0},
        {"exit status", {"sh", "-c", "exit 7"}, {}, 7},
        {"no such program", {"quoravel-no-such-program"}, {}, -1},
        {"nothing to run", {}, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runToEnd(c.arguments, c.environment), c.status);
    }
    ::unsetenv("QUORAVEL_CHILD_TEST");
}

class FfmpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Ffmpeg::available())
            GTEST_SKIP() << "ffmpeg is not installed";
        wav = temp / "tone.wav";
        ASSERT_TRUE(test::GeneratedAudio::writeFile(wav, test::GeneratedAudio::sineWav({.seconds = 2.5})));
    }
    test::TempDirectory temp;
    fs::path wav;
};

TEST_F(FfmpegTest, hls_makesAPlaylistWhoseSegmentsAreThere_evenUnderANameWithShellSyntax) {
    // Were the arguments ever read by a shell, this name would run `touch`.
    auto directory = temp / "set $(touch pwned); `touch pwned2` 'x'";
    auto playlist = Ffmpeg::hls({"-i", wav.string()}, directory, 1.0);
    ASSERT_TRUE(playlist) << playlist.error();
    EXPECT_EQ(*playlist, directory / "index.m3u8");
    std::ifstream in(*playlist);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("#EXT-X-ENDLIST"), std::string::npos);
    int segments = 0;
    std::string line;
    while (std::getline(text, line))
        if (!line.empty() && line[0] != '#') {
            ++segments;
            EXPECT_TRUE(fs::is_regular_file(directory / line)) << line;
        }
    EXPECT_GE(segments, 2);
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(temp / "pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST_F(FfmpegTest, failures_giveAnErrorText) {
    auto missing = Ffmpeg::hls({"-i", (temp / "missing.wav").string()}, temp / "hls", 1.0);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("index.m3u8"), std::string::npos) << missing.error();
    auto unknown = Ffmpeg::run({"-f", "lavfi", "-i", "no-such-filter", (temp / "x.mp3").string()});
    ASSERT_FALSE(unknown);
    EXPECT_FALSE(fs::exists(temp / "x.mp3"));
}

// A stop asked from another thread ends the run under way, as a service
// stopped while it makes its media must end at once rather than when the
// longest of its ffmpeg runs would have ended; asked before, the run ends
// as it starts.
TEST_F(FfmpegTest, run_stopped_endsFfmpegAndFails) {
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "stopped before the run" : "stopped during the run");
        const auto output = temp / (before ? "before.mp3" : "during.mp3");
        std::stop_source stop;
        if (before)
            stop.request_stop();
        // Ten hours of a tone: minutes of encoding, were it not stopped.
        std::jthread stopper([&](std::stop_token finished) {
            while (!finished.stop_requested() && !fs::exists(output))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop.request_stop();
        });
        auto made = Ffmpeg::run({"-f", "lavfi", "-i", "sine=frequency=440:duration=36000", "-c:a", "libmp3lame",
                                 output.string()},
                                stop.get_token());
        stopper.request_stop();
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().find("stopped"), std::string::npos) << made.error();
    }
}

} // namespace
} // namespace quoravel::devsupport
