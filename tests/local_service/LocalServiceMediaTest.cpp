#include "TestCatalogue.h"

#include "devsupport/ChildProcess.h"
#include "support/LocalServiceProcess.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace quoravel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A file as it was: its inode and when it was last written.
struct Identity {
    ino_t inode = 0;
    std::int64_t written = 0;
    bool operator==(const Identity&) const = default;
};
Identity identityOf(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return {};
    return {status.st_ino, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
}

// What is under `folder` (its audio and HLS folders) being made: the partial
// files and folders of a make under way or stopped.
std::vector<fs::path> partials(const fs::path& media) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const char* sub : {"audio", "hls", "pictures"})
        for (const auto& entry : fs::directory_iterator(media / sub, ec))
            if (entry.path().filename().string().rfind(".partial-", 0) == 0)
                found.push_back(entry.path());
    return found;
}

// The processes still running whose command line names `path`: the
// service's ffmpeg runs write under its data folder.
std::vector<std::string> processesNaming(const fs::path& path) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string command = fileText(entry.path() / "cmdline");
        for (auto& c : command)
            if (c == '\0')
                c = ' ';
        if (command.find(path.string()) != std::string::npos)
            found.push_back(name + ": " + command);
    }
    return found;
}

// The service's media-making on its own (--make-media-only) over a data
// folder of the test's, and the shared media the test programs copy from.
class LocalServiceMediaTest : public test::RealRunLoopFixture {
protected:
    test::TempDirectory folder;
    fs::path data = folder / "data";
    fs::path media = data / "media";

    fs::path writeCatalogue(const std::string& name, const json& catalogue, int indent = -1) {
        auto file = folder / (name + ".json");
        std::ofstream(file) << catalogue.dump(indent);
        return file;
    }

    // A catalogue of one short tone, `more` setwaves after it.
    static json catalogueWith(std::vector<json> more = {}) {
        auto catalogue = test::smallCatalogue();
        catalogue["setwaves"] = json::array({catalogue["setwaves"][0]});
        catalogue["browse"][0]["setwaves"] = json::array({"/maker/first-tone/"});
        for (auto& setwave : more)
            catalogue["setwaves"].push_back(std::move(setwave));
        return catalogue;
    }
    static json tone(int seconds) {
        return {{"id", 13},      {"key", "/maker/long-tone/"}, {"name", "Long Tone"},  {"user", "/maker/"},
                {"seconds", seconds}, {"audio", "sine"},     {"frequency", 330}, {"color", "#3300aa"}};
    }

    pid_t startMaking(const fs::path& catalogue) {
        output = folder / "making.out";
        fs::remove(output);
        return devsupport::startProgram({test::LocalServiceProcess::binary().string(), "--make-media-only", "--data",
                                         data.string(), "--catalogue", catalogue.string(), "--stop-with-parent"},
                                        {}, output.string());
    }
    // The exit status of the service started by startMaking; -2 when it
    // did not end in time.
    int ended(pid_t pid) {
        int status = -2;
        if (!waitUntil([&] { return devsupport::programEnded(pid, status); }, std::chrono::seconds(120))) {
            ::kill(pid, SIGKILL);
            devsupport::waitForProgram(pid);
            return -2;
        }
        return status;
    }
    int make(const fs::path& catalogue) { return ended(startMaking(catalogue)); }

    fs::path output;
};

// Stopped while its ffmpeg runs are under way, the service ends them and
// itself at once, leaving nothing half made in place and what it had
// finished as it was; the next start clears what was left half made and
// makes the rest.
TEST_F(LocalServiceMediaTest, stoppedWhileMaking_endsItsRuns_keepsWhatWasWhole_andTheNextStartMakesTheRest) {
    ASSERT_EQ(make(writeCatalogue("short", catalogueWith())), 0) << fileText(output);
    const auto audio = identityOf(media / "audio" / "11.mp3");
    const auto segment = identityOf(media / "hls" / "11" / "segment000.ts");
    ASSERT_NE(audio.inode, 0u);
    ASSERT_NE(segment.inode, 0u);

    // An hour of tone: a minute of ffmpeg's work, were it not stopped.
    pid_t pid = startMaking(writeCatalogue("hour", catalogueWith({tone(3600)})));
    ASSERT_TRUE(waitUntil([&] { return !partials(media).empty(); }, std::chrono::seconds(60)))
        << "the hour's ffmpeg runs began";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(ended(pid), 1) << fileText(output);
    EXPECT_NE(fileText(output).find("stopped"), std::string::npos) << fileText(output);
    EXPECT_EQ(processesNaming(data), std::vector<std::string>{}) << "its ffmpeg runs ended with it";
    // Cut short, not run to their end before the service ended: what they
    // left is far from an hour (its MP3 some 28.8 MB, its HLS 360 parts).
    for (const auto& partial : partials(media)) {
        if (partial.parent_path().filename() == "audio") {
            EXPECT_LT(fs::file_size(partial), 20'000'000u) << partial;
        } else if (partial.parent_path().filename() == "hls") {
            EXPECT_LT(std::distance(fs::directory_iterator(partial), fs::directory_iterator()), 250) << partial;
        }
    }
    EXPECT_FALSE(fs::exists(media / "audio" / "13.mp3"));
    EXPECT_FALSE(fs::exists(media / "hls" / "13"));
    EXPECT_EQ(identityOf(media / "audio" / "11.mp3"), audio);
    EXPECT_EQ(identityOf(media / "hls" / "11" / "segment000.ts"), segment);

    ASSERT_EQ(make(writeCatalogue("ten-seconds", catalogueWith({tone(10)}))), 0) << fileText(output);
    EXPECT_TRUE(fs::exists(media / "audio" / "13.mp3.done"));
    EXPECT_TRUE(fs::exists(media / "hls" / "13" / "done"));
    EXPECT_GT(fs::file_size(media / "audio" / "13.mp3"), 10'000u);
    EXPECT_EQ(partials(media), std::vector<fs::path>{}) << "what the stopped start left half made is gone";
    EXPECT_EQ(identityOf(media / "audio" / "11.mp3"), audio);
    EXPECT_EQ(identityOf(media / "hls" / "11" / "segment000.ts"), segment);
}

// A file that is there without its completion mark (a start of an older
// version stopped halfway) is made again under a name of its own and put in
// its place: what else shares its inode, as a clone or a link of shared
// media would, is never written.
TEST_F(LocalServiceMediaTest, filesThereWithoutTheirMark_areReplaced_neverWrittenThrough) {
    fs::create_directories(media / "audio");
    fs::create_directories(media / "hls" / "11");
    std::ofstream(folder / "outside.mp3") << "not to be written";
    std::ofstream(folder / "outside.ts") << "not to be written";
    fs::create_hard_link(folder / "outside.mp3", media / "audio" / "11.mp3");
    fs::create_hard_link(folder / "outside.ts", media / "hls" / "11" / "segment000.ts");

    ASSERT_EQ(make(writeCatalogue("short", catalogueWith())), 0) << fileText(output);
    EXPECT_EQ(fileText(folder / "outside.mp3"), "not to be written");
    EXPECT_EQ(fileText(folder / "outside.ts"), "not to be written");
    EXPECT_TRUE(fs::exists(media / "audio" / "11.mp3.done"));
    EXPECT_GT(fs::file_size(media / "audio" / "11.mp3"), 10'000u);
    EXPECT_TRUE(fs::exists(media / "hls" / "11" / "done"));
    EXPECT_GT(fs::file_size(media / "hls" / "11" / "segment000.ts"), 1'000u);
}

// The shared media: keyed by what the catalogue says, not how it is spelt;
// made by one of two programs asking at once, the other finding them made;
// and copied into each start's data folder as a file of its own, which
// the service, or a test, may change without changing them.
class SharedMediaTest : public LocalServiceMediaTest {
protected:
    void SetUp() override {
        LocalServiceMediaTest::SetUp();
        if (const char* given = std::getenv("QUORAVEL_TEST_MEDIA_CACHE"))
            saved = given;
        ::setenv("QUORAVEL_TEST_MEDIA_CACHE", (folder / "shared").c_str(), 1);
    }
    void TearDown() override {
        if (saved)
            ::setenv("QUORAVEL_TEST_MEDIA_CACHE", saved->c_str(), 1);
        else
            ::unsetenv("QUORAVEL_TEST_MEDIA_CACHE");
        LocalServiceMediaTest::TearDown();
    }
    std::optional<std::string> saved;
};

TEST_F(SharedMediaTest, madeByOneOfTwoAtOnce_keyedByContent_andEachStartHasACopyOfItsOwn) {
    const auto compact = writeCatalogue("compact", catalogueWith());
    const auto indented = writeCatalogue("indented", catalogueWith(), 1);
    std::ofstream(folder / "broken.json") << "{\"setwaves\": [";
    const auto shared = test::LocalServiceProcess::sharedMedia(compact);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->parent_path(), folder / "shared");
    EXPECT_EQ(test::LocalServiceProcess::sharedMedia(indented), shared);
    EXPECT_NE(test::LocalServiceProcess::sharedMedia(writeCatalogue("other", catalogueWith({tone(10)}))), shared);
    EXPECT_FALSE(test::LocalServiceProcess::sharedMedia(folder / "broken.json"));

    const auto deadline = std::chrono::steady_clock::now() + test::scaledDeadline(std::chrono::seconds(120));
    std::vector<std::expected<test::LocalServiceProcess::MediaMade, std::string>> results(2);
    {
        std::jthread first([&] { results[0] = test::LocalServiceProcess::makeSharedMedia(compact, deadline); });
        std::jthread second([&] { results[1] = test::LocalServiceProcess::makeSharedMedia(indented, deadline); });
    }
    ASSERT_TRUE(results[0]) << results[0].error();
    ASSERT_TRUE(results[1]) << results[1].error();
    EXPECT_NE(*results[0], *results[1]) << "one made them, the other found them";
    EXPECT_TRUE(fs::exists(*shared / "audio" / "11.mp3.done"));
    EXPECT_TRUE(fs::exists(*shared / "hls" / "11" / "done"));
    EXPECT_FALSE(fs::exists(shared->string() + ".making")) << "the folder they were made in is gone";

    test::LocalServiceProcess service({data, indented});
    ASSERT_TRUE(service.start()) << service.failure();
    EXPECT_EQ(service.output().find("Preparing the audio"), std::string::npos) << "it made nothing";
    for (const auto& file : {fs::path("audio") / "11.mp3", fs::path("hls") / "11" / "segment000.ts"}) {
        SCOPED_TRACE(file.string());
        const auto copy = media / file;
        const auto original = *shared / file;
        const std::string bytes = fileText(original);
        ASSERT_EQ(fileText(copy), bytes);
        EXPECT_NE(identityOf(copy).inode, identityOf(original).inode);
        fs::resize_file(copy, 0);
        EXPECT_EQ(fileText(original), bytes);
    }
}

} // namespace
} // namespace quoravel
