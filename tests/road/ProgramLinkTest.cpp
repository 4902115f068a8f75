#include "road/ProgramFixture.h"
#include "support/QueryValue.h"

#include "platform/foundation/Bundle.h"

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;

// A link opened while the program runs (the desktop's opener starts
// `quoravel <link>` again): the second start hands it to the running
// program and leaves, and the running program's page acts on it.
class ProgramLinkTest : public ProgramFixture {};

TEST_F(ProgramLinkTest, secondStartWithALink_reachesTheRunningProgramsPage_andLeaves) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is built with the road's tests";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    auto record = serviceRecord("/maker/some-noise/");
    ASSERT_TRUE(record.is_object() && record.contains("stream_info")) << record.dump();

    pid_t first = startProgram();
    ASSERT_GT(first, 0);
    if (!waitUntilActive(first))
        return;

    // The service's "Queue" link, as a web page would carry it, in the app's
    // own scheme: the root page queues the setwave it names.
    json setwave = {{"id", record["id"]},
                    {"url", "/maker/some-noise/"},
                    {"stream_info", record["stream_info"]},
                    {"seek_restriction", "none"},
                    {"situation", {{"p_ref", "link"}}}};
    std::string link = "qv://pages/queue/?setwave=" + queryValue(setwave.dump()) + "&utm_source=desktop-opener";
    pid_t second = startProgram({link});
    ASSERT_GT(second, 0);
    auto secondStatus = waitForEnd(second, 30s);
    ASSERT_TRUE(secondStatus.has_value()) << "the second start left" << sanitizerReports();
    EXPECT_EQ(*secondStatus, 0) << sanitizerReports();

    // The opened link is logged as an app launch from its source; that record
    // reaches the service with the logger's next batch, which may come after
    // the queue is stored.
    bool queued = false;
    std::size_t launches = 0;
    auto deadline = std::chrono::steady_clock::now() + scaledDeadline(30s);
    while ((!queued || launches == 0) && std::chrono::steady_clock::now() < deadline) {
        auto queue = serviceQueue();
        queued = queue && std::find(queue->begin(), queue->end(), "12") != queue->end();
        launches = recordsWith("\"source\":\"desktop-opener\"");
        if (!queued || launches == 0)
            runFor(100ms);
    }
    EXPECT_TRUE(queued) << "the running program's page queued the setwave the link named";
    EXPECT_EQ(launches, 1u);

    EXPECT_EQ(endedYet(first), std::nullopt) << "the first program runs on";
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    auto firstStatus = waitForEnd(first);
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_EQ(*firstStatus, 0);
}

// A link given as the program starts: the root page acts on it as on one
// handed over later (it once only reached the page, unread).
TEST_F(ProgramLinkTest, startWithALink_theRootPageActsOnIt) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is built with the road's tests";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    auto record = serviceRecord("/maker/third-wave/");
    ASSERT_TRUE(record.is_object() && record.contains("stream_info")) << record.dump();
    json setwave = {{"id", record["id"]},
                    {"url", "/maker/third-wave/"},
                    {"stream_info", record["stream_info"]},
                    {"seek_restriction", "none"},
                    {"situation", {{"p_ref", "link"}}}};
    pid_t started = startProgram({"qv://pages/queue/?setwave=" + queryValue(setwave.dump())});
    ASSERT_GT(started, 0);
    bool queued = false;
    auto deadline = std::chrono::steady_clock::now() + scaledDeadline(60s);
    while (!queued && std::chrono::steady_clock::now() < deadline) {
        auto queue = serviceQueue();
        queued = queue && std::find(queue->begin(), queue->end(), "13") != queue->end();
        if (!queued)
            runFor(100ms);
    }
    EXPECT_TRUE(queued) << "the root page queued the setwave its start link named" << sanitizerReports();
    ASSERT_EQ(::kill(started, SIGTERM), 0);
    auto status = waitForEnd(started);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// A start with text that can be no link: said in one line, and the
// program starts without it.
TEST_F(ProgramLinkTest, startWithTextThatIsNoLink_saysSo_andStartsWithoutIt) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    pid_t pid = startProgram({"qv://pages/help/\nqv://pages/welcome/"});
    ASSERT_GT(pid, 0);
    if (!waitUntilActive(pid))
        return;
    EXPECT_NE(programOutput().find("quoravel: the link was refused: it is not a valid link; starting without it\n"),
              std::string::npos)
        << programOutput();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto status = waitForEnd(pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// What later starts are told, each in one plain line, and that a start
// while the program is closing does not become a second program.
TEST_F(ProgramLinkTest, laterStarts_sayWhatBecameOfTheirLink_andNoneRunsBesideAClosingProgram) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    pid_t first = startProgram();
    ASSERT_GT(first, 0);
    if (!waitUntilActive(first))
        return;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string said;
        std::vector<std::string> environment = {};
    };
    const Case cases[] = {
        {{}, 0, "quoravel: already running; its window was brought forward\n"},
        {{"qv://pages/welcome/"}, 0, "quoravel: already running; the link was opened there\n"},
        // Over the web page the one before opened.
        {{"qv://pages/help/"}, 0, "quoravel: already running; the link was opened there\n"},
        {{"https://elsewhere.example/pages/help/"}, 1,
         "quoravel: already running; the link was not opened: it does not lead to the service\n"},
        {{std::string("qv://pages/\xff\xfe/")}, 1, "quoravel: the link was refused: it is not text (UTF-8)\n"},
        {{"qv://pages/help/\nqv://pages/welcome/"}, 1,
         "quoravel: already running; the link was not opened: it is not a valid link\n"},
        // As long as one argument may be; a web page for it could only fail.
        {{"qv://pages/help/?q=" + std::string(100 * 1024, 'a')}, 1,
         "quoravel: already running; the link was not opened: it is longer than any link to the service (more than "
         "16384 bytes)\n"},
        // From a terminal with no display of its own: handing a link over
        // needs only the session bus.
        {{"qv://pages/welcome/"}, 0, "quoravel: already running; the link was opened there\n",
         {"DISPLAY=", "WAYLAND_DISPLAY="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.arguments.empty() ? "no link" : c.arguments[0]) + (c.environment.empty() ? "" : " (no display)"));
        std::filesystem::remove(home / "program-output.txt");
        pid_t later = startProgram(c.arguments, c.environment);
        ASSERT_GT(later, 0);
        auto status = waitForEnd(later, 30s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.status);
        // The running program writes to the same place: only the later
        // start's line is looked for, and no complaint of GLib's.
        auto said = programOutput();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("GLib"), std::string::npos) << said;
    }

    // Closing: the name stays the closing program's until it has finished
    // with its files. Held still once it has begun to close, it cannot
    // answer, and a start meanwhile must leave rather than run beside it.
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return recordsWith("application_will_terminate") > 0; }, 60s));
    ASSERT_EQ(::kill(first, SIGSTOP), 0);
    std::filesystem::remove(home / "program-output.txt");
    pid_t during = startProgram({"qv://pages/welcome/"});
    ASSERT_GT(during, 0);
    auto duringStatus = waitForEnd(during, 60s);
    ::kill(first, SIGCONT);
    auto said = programOutput();
    ASSERT_TRUE(duringStatus.has_value()) << "a second program ran beside the closing one: " << said;
    EXPECT_EQ(*duringStatus, 1) << said;
    // Said plainly, and at once rather than after the wait for an answer
    // (which a stopped program can never give).
    EXPECT_NE(said.find("quoravel: the running program (process " + std::to_string(first) +
                        ") is stopped and does not answer"),
              std::string::npos)
        << said;
    auto firstStatus = waitForEnd(first);
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_EQ(*firstStatus, 0);
}

TEST_F(ProgramLinkTest, withoutASessionBus_theProgramSaysSo_andRunsOnItsOwn) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    busAddress = "unix:path=" + (home / "no-bus-here").string();
    pid_t pid = startProgram();
    ASSERT_GT(pid, 0);
    if (!waitUntilActive(pid))
        return;
    EXPECT_NE(programOutput().find("this program runs on its own"), std::string::npos) << programOutput();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto status = waitForEnd(pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// The folders under `root` (and `root` itself) that others than the owner
// may enter or read. Files need no look of their own: no one else reaches
// a file in a closed folder (WebKit makes one read-only for all on purpose).
std::vector<std::string> foldersOpenToOthers(const std::filesystem::path& root) {
    std::vector<std::string> open;
    auto check = [&](const std::filesystem::path& path, const std::filesystem::file_status& status) {
        using std::filesystem::perms;
        if (std::filesystem::is_directory(status) &&
            (status.permissions() & (perms::group_all | perms::others_all)) != perms::none)
            open.push_back(path.string());
    };
    check(root, std::filesystem::symlink_status(root));
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        check(it->path(), it->symlink_status());
    return open;
}

TEST_F(ProgramLinkTest, aWebPageShown_leavesTheWebEnginesDataOwnerOnly) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    auto cache = home / "xdg-cache", data = home / "xdg-data";
    const std::vector<std::string> folders{"XDG_CACHE_HOME=" + cache.string(), "XDG_DATA_HOME=" + data.string()};
    // The web engine keeps its data under the program's name, the
    // application id, not in the folders every unnamed WebKit program shares.
    auto info = platform::Bundle::infoDictionary();
    ASSERT_TRUE(info) << info.error().text();
    const std::string engine = (*info)["CFBundleIdentifier"].get<std::string>();
    pid_t pid = startProgram({}, folders);
    ASSERT_GT(pid, 0);
    if (!waitUntilActive(pid))
        return;
    // The welcome page, opened as a web page in the app.
    pid_t second = startProgram({"qv://pages/welcome/"}, folders);
    ASSERT_GT(second, 0);
    auto secondStatus = waitForEnd(second, 30s);
    EXPECT_TRUE(secondStatus && *secondStatus == 0);
    bool made = false;
    auto deadline = std::chrono::steady_clock::now() + scaledDeadline(30s);
    while (!made && std::chrono::steady_clock::now() < deadline) {
        made = std::filesystem::exists(cache / engine) && std::filesystem::exists(data / engine);
        runFor(100ms);
    }
    // What the page's load writes meanwhile.
    runFor(2s);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto status = waitForEnd(pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << sanitizerReports();
    ASSERT_TRUE(made) << "the web engine made its folders";
    EXPECT_EQ(foldersOpenToOthers(cache / engine), std::vector<std::string>{});
    EXPECT_EQ(foldersOpenToOthers(data / engine), std::vector<std::string>{});
    // What it keeps for its processes alone (its sandbox's accessibility
    // bus) goes under its own name, as ever.
    EXPECT_EQ(foldersOpenToOthers(cache / "webkitgtk"), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(data / "webkitgtk")) << "the pages' data is the program's own";
}

} // namespace
} // namespace quoravel::test
