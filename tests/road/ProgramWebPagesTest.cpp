#include "road/ProgramFixture.h"

#include "bridge/PageStack.h"
#include "support/gtk/XWindowClose.h"

#include "platform/services/ChildProcesses.h"

#include <sstream>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

using platform::ChildProcesses;

std::size_t webProcessesOf(pid_t root) {
    std::size_t count = 0;
    // The name as the kernel keeps it: its first 15 characters.
    for (const auto& process : ChildProcesses::descendantsOf(root))
        count += process.name == "WebKitWebProces";
    return count;
}

// Those of `processes` still running: the same process (started when it
// was), not ended.
std::vector<ChildProcesses::Process> stillRunning(const std::vector<ChildProcesses::Process>& processes) {
    std::vector<ChildProcesses::Process> running;
    for (const auto& process : processes) {
        // One line; getline turns a process ended mid-read into no line
        // where an iterator would throw.
        std::ifstream in("/proc/" + std::to_string(process.pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 0; i < 20 && fields >> field; ++i) {
        }
        if (field == std::to_string(process.startTime))
            running.push_back(process);
    }
    return running;
}

std::string described(const std::vector<ChildProcesses::Process>& processes) {
    std::string text;
    for (const auto& process : processes)
        text += " " + std::to_string(process.pid) + " (" + process.name + ")";
    return text;
}

// Web pages opened by links from outside, by the real program.
class ProgramWebPagesTest : public ProgramFixture {
protected:
    void TearDown() override {
        // Whatever the program left behind goes now, so no other test meets it.
        for (const auto& process : stillRunning(programTree))
            ::kill(process.pid, SIGKILL);
        ProgramFixture::TearDown();
    }

    // Hands `link` to the running program as a later start does; whether
    // it was opened there.
    bool handOver(const std::string& link) {
        pid_t later = startProgram({link});
        if (later <= 0)
            return false;
        auto status = waitForEnd(later, 30s);
        return status && *status == 0;
    }

    // The program's processes as it was asked to end.
    std::vector<ChildProcesses::Process> programTree;
};

enum class Closing { Terminate, Interrupt, CloseWindow };

class ProgramWebPagesEndTest : public ProgramWebPagesTest, public ::testing::WithParamInterface<Closing> {};

// Many links handed over keep a few web pages and their processes, and
// however the program ends, none of its processes (the web engine's web,
// network and sandbox processes) outlives it.
TEST_P(ProgramWebPagesEndTest, handedOverLinks_keepAFewWebPages_andNoProcessOutlivesTheProgram) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is built with the road's tests";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    pid_t pid = startProgram();
    ASSERT_GT(pid, 0);
    if (!waitUntilActive(pid))
        return;

    // Each page is shown (it logs its view) before the next link comes.
    constexpr std::size_t links = bridge::PageStack::maximumDepth + 4;
    for (std::size_t i = 0; i < links; ++i) {
        SCOPED_TRACE("link " + std::to_string(i));
        ASSERT_TRUE(handOver("qv://pages/help/?page=" + std::to_string(i))) << programOutput();
        ASSERT_TRUE(waitUntil([&] { return recordsWith("\"url_name\":\"help\"") > i; }, 60s))
            << recordsWith("\"url_name\":\"help\"") << " views and " << recordsWith("\"type\":\"app_launch\"")
            << " launches logged, " << webProcessesOf(pid) << " web processes; the program "
            << [&] {
                   auto ended = programEnd(pid);
                   return ended ? ended->describe() : std::string("still runs");
               }() << "\n"
            << programOutput();
        // A view is logged to the second, and the next page can be shown
        // within the same one: two views alike, one sent and the other
        // still kept, count as one until the program sends the second. Kept
        // to a later second, each view's record is its own.
        const auto logged = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        loop().runUntil([&] { return std::chrono::system_clock::now() >= logged + 1s; }, 2s);
    }
    // The same address as the page on top opens nothing more.
    ASSERT_TRUE(handOver("qv://pages/help/?page=" + std::to_string(links - 1)));
    // The pages let go end their processes; a few stay, one a page (and
    // one the engine keeps warm).
    const std::size_t bound = bridge::PageStack::maximumDepth + 1;
    std::size_t now = 0;
    EXPECT_TRUE(waitUntil([&] { return (now = webProcessesOf(pid)) <= bound; }, 60s))
        << now << " web processes for " << links << " links";
    runFor(1s);
    EXPECT_EQ(recordsWith("\"url_name\":\"help\""), links) << "the page on top was not opened again";

    programTree = ChildProcesses::descendantsOf(pid);
    ASSERT_GT(webProcessesOf(pid), 0u) << "the web engine's processes are the program's:" << described(programTree);
    switch (GetParam()) {
    case Closing::Terminate:
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        break;
    case Closing::Interrupt:
        ASSERT_EQ(::kill(pid, SIGINT), 0);
        break;
    case Closing::CloseWindow:
        ASSERT_GT(xCloseWindowsOf(pid), 0);
        break;
    }
    auto status = waitForEnd(pid);
    ASSERT_TRUE(status.has_value()) << "the program ended";
    EXPECT_EQ(*status, 0) << sanitizerReports();
    auto left = stillRunning(programTree);
    EXPECT_TRUE(left.empty()) << "left running after the program ended:" << described(left) << "\nof"
                              << described(programTree);
}

// The files under `root` whose bytes hold `text`.
std::vector<std::string> filesHolding(const std::filesystem::path& root, const std::string& text) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.find(text) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

// A user name and password in a link, its own, carried over from the app's
// scheme, or in a link in its fragment: the page opens without them, and
// no file the web engine (or anything else of the program) keeps holds them.
TEST_F(ProgramWebPagesTest, linksHoldingALogin_openTheirPagesWithoutIt_andNoFileHoldsIt) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    auto cache = home / "xdg-cache", data = home / "xdg-data";
    const std::vector<std::string> folders{"XDG_CACHE_HOME=" + cache.string(), "XDG_DATA_HOME=" + data.string()};
    std::string start = service->webUrl("/pages/help/?first");
    ASSERT_EQ(start.rfind("https://", 0), 0u) << start;
    start.insert(std::string("https://").size(), "user:Pw-one@");
    pid_t pid = startProgram({start}, folders);
    ASSERT_GT(pid, 0);
    if (!waitUntilActive(pid))
        return;
    // Pages that the root page sends to the app's browser (those whose
    // address holds a login are not taken for the service's) and service
    // pages alike.
    auto loadedWithout = [&](std::size_t count) {
        return waitUntil([&] {
            const std::string said = programOutput();
            std::size_t found = 0;
            for (auto at = said.find("without the user name or password"); at != std::string::npos;
                 at = said.find("without the user name or password", at + 1))
                ++found;
            return found >= count;
        }, 60s);
    };
    EXPECT_TRUE(loadedWithout(1)) << "the start link's page" << programOutput();
    EXPECT_TRUE(handOver("qv://user:Pw-two@pages/help/?second")) << programOutput();
    EXPECT_TRUE(loadedWithout(2)) << programOutput();
    EXPECT_TRUE(handOver(service->webUrl("/pages/help/?third#https://c:Pw-three@x"))) << programOutput();
    EXPECT_TRUE(waitUntil([&] { return recordsWith("\"url_name\":\"help\"") >= 1; }, 60s))
        << "the service's page" << programOutput();
    // What the pages' loads write meanwhile.
    runFor(2s);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto status = waitForEnd(pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << sanitizerReports();
    EXPECT_FALSE(filesHolding(cache, "pages/help/").empty()) << "the web engine keeps its pages' records";
    for (const auto& folder : {cache, data, programHome})
        EXPECT_EQ(filesHolding(folder, "Pw-"), std::vector<std::string>{}) << folder;
    EXPECT_EQ(programOutput().find("Pw-"), std::string::npos) << programOutput();
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramWebPagesEndTest,
                         ::testing::Values(Closing::Terminate, Closing::Interrupt, Closing::CloseWindow),
                         [](const ::testing::TestParamInfo<Closing>& info) {
                             switch (info.param) {
                             case Closing::Terminate:
                                 return std::string("SIGTERM");
                             case Closing::Interrupt:
                                 return std::string("SIGINT");
                             case Closing::CloseWindow:
                                 return std::string("WindowClose");
                             }
                             return std::string();
                         });

} // namespace
} // namespace quoravel::test
