#include "road/ProgramFixture.h"

#include "support/MainThreadBreakpoint.h"
#include "support/PrivateXServer.h"
#include "support/gtk/XWindowClose.h"

#include "platform/services/ChildProcesses.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace quoravel::test {
namespace {

// The program started and ended, with what a test of its ending looks at:
// the service's event log, the web engine's processes it started and the
// folders their sandboxes leave.
class ProgramEndFixture : public ProgramFixture {
protected:
    std::filesystem::path runtime = home / "runtime";

    void SetUp() override {
        ProgramFixture::SetUp();
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }

    // The program, with a runtime folder of the test's, where the web
    // engine's sandboxes leave their folders.
    pid_t startEndingProgram(std::vector<std::string> environment = {}) {
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        return startProgram({}, environment);
    }

    // Signed in as the catalogue's listener, `queue` (when given) in their
    // queue, the program up on its root page: its id, or -1 when it did not
    // come up (the test has then failed).
    pid_t startOnTheRootPage(const json& queue = nullptr, std::vector<std::string> environment = {}) {
        storeProgramLogin();
        if (!HasFatalFailure() && !queue.is_null())
            setServiceQueue(queue, 0);
        if (HasFatalFailure())
            return -1;
        pid_t pid = startEndingProgram(std::move(environment));
        if (pid <= 0) {
            ADD_FAILURE() << "the program did not start";
            return -1;
        }
        return waitUntilActive(pid) ? pid : -1;
    }

    // Waits (on the real clock) until the service's event log holds `count`
    // records naming `state`.
    bool waitUntilServiceHears(const std::string& state, std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + scaledDeadline(std::chrono::seconds(60));
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t heard = 0;
            for (const auto& record : eventRecords())
                heard += record.dump().find(state) != std::string::npos;
            if (heard >= count)
                return true;
            runFor(std::chrono::milliseconds(100));
        }
        return false;
    }

    // The web engine's processes below `pid` now.
    static std::vector<platform::ChildProcesses::Process> webEngineProcessesOf(pid_t pid) {
        std::vector<platform::ChildProcesses::Process> found;
        for (const auto& process : platform::ChildProcesses::descendantsOf(pid))
            if (platform::ChildProcesses::isWebEngineProcess(process))
                found.push_back(process);
        return found;
    }
    static std::string stillRunning(const std::vector<platform::ChildProcesses::Process>& processes) {
        std::string running;
        for (const auto& process : processes)
            if (platform::ChildProcesses::isRunning(process))
                running += " " + process.name + " (" + std::to_string(process.pid) + ")";
        return running;
    }

    // The folders the sandboxes of program `pid` left in the runtime folder.
    std::vector<std::string> sandboxFoldersOf(pid_t pid) {
        std::vector<std::string> found;
        std::error_code error;
        const std::string prefix = "webkit-" + std::to_string(pid) + "-";
        for (auto it = std::filesystem::directory_iterator(runtime / ".flatpak", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            if (it->path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(it->path().filename().string());
        return found;
    }
    // Waits until the web engine's web process is up for the first page and,
    // where the engine runs it in a sandbox, until that sandbox's folder is
    // there. Inside a container (/.dockerenv) the engine runs it bare, and
    // no folder comes.
    struct WebProcess {
        bool ready = false;
        bool sandboxed = false;
    };
    WebProcess waitForWebProcess(pid_t pid) {
        WebProcess found;
        found.ready = waitUntil(
            [&] {
                bool web = false;
                found.sandboxed = false;
                for (const auto& process : webEngineProcessesOf(pid)) {
                    web = web || process.name.rfind("WebKitWebProc", 0) == 0;
                    found.sandboxed = found.sandboxed || process.name == "bwrap";
                }
                return web && (!found.sandboxed || !sandboxFoldersOf(pid).empty());
            },
            std::chrono::seconds(60));
        return found;
    }
    // A folder as a sandbox of another's leaves, naming `sandbox` its process.
    void plantSandboxFolder(const std::string& name, pid_t sandbox) {
        std::filesystem::create_directories(runtime / ".flatpak" / name);
        std::ofstream(runtime / ".flatpak" / name / "bwrapinfo.json") << "{\"child-pid\": " << sandbox << "}";
    }

    // The listen reports the program logged, sent or kept.
    std::vector<json> listenReports() {
        std::vector<json> reports;
        for (const auto& text : loggedRecords())
            if (auto record = json::parse(text, nullptr, false);
                record.is_object() && record.value("type", "") == "reporting")
                reports.push_back(record);
        return reports;
    }
};

// How a person ends the program: Ctrl+C in its terminal, a SIGTERM from the
// session, the terminal it runs in closed (SIGHUP), the window's close
// button, another X client destroying the window outright (`xdotool
// windowclose`), which GTK alone does not survive, or destroying GDK's
// hidden leader of the program's windows that way (the first window
// `xdotool search --pid` finds), which GTK alone does not survive either.
enum class Ending { Terminate, Interrupt, Hangup, CloseWindow, DestroyWindow, DestroyLeaderWindow };

// The program itself on its root page, ended each way: it leaves cleanly
// through the application's termination, and its sanitizers find nothing
// on the way out (the whole object graph goes down at exit).
class ProgramEndTest : public ProgramEndFixture, public ::testing::WithParamInterface<Ending> {
protected:
    bool end(pid_t pid) {
        switch (GetParam()) {
        case Ending::Terminate:
            return ::kill(pid, SIGTERM) == 0;
        case Ending::Interrupt:
            return ::kill(pid, SIGINT) == 0;
        case Ending::Hangup:
            return ::kill(pid, SIGHUP) == 0;
        case Ending::CloseWindow:
            return xCloseWindowsOf(pid) > 0;
        case Ending::DestroyWindow:
            return xDestroyWindowsOf(pid) > 0;
        case Ending::DestroyLeaderWindow:
            return xDestroyLeaderWindowOf(pid) > 0;
        }
        return false;
    }
};

// The web engine's sandboxes each leave a folder in the runtime folder,
// named after the program, which the engine never removes (57 after nine
// runs): those of the processes the program ended go with them, and no
// other: not another program's, not one naming a process that runs on.
TEST_P(ProgramEndTest, endingOnTheRootPage_isClean_logsTheTermination_andLeavesNoSandboxFolder) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is built with the road's tests";
    pid_t pid = startOnTheRootPage();
    if (pid < 0)
        return;
    EXPECT_EQ(recordsWith("application_will_terminate"), 0u);
    // The web process made ready for the first page, in its sandbox where
    // the engine makes one.
    const auto web = waitForWebProcess(pid);
    const pid_t other = pid + 100000;
    plantSandboxFolder("webkit-" + std::to_string(other) + "-4", other);
    plantSandboxFolder("webkit-" + std::to_string(pid) + "-1000", ::getpid());
    // One of the program's own whose process has gone, as a sandbox ended
    // earlier leaves it, whether or not the engine sandboxes here.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    plantSandboxFolder("webkit-" + std::to_string(pid) + "-1001", ended);
    plantSandboxFolder("1234567", ::getpid());
    auto engine = webEngineProcessesOf(pid);

    bool asked = end(pid);
    if (!asked)
        ::kill(pid, SIGKILL);
    auto status = waitForEnd(pid);
    ASSERT_TRUE(asked) << "the program was asked to end";
    ASSERT_TRUE(status.has_value()) << "the program ended" << sanitizerReports();
    EXPECT_EQ(*status, 0) << "a clean exit, not death by a signal or a sanitizer" << sanitizerReports();
    // Kept on disk for the next start, or already sent to the service.
    EXPECT_EQ(recordsWith("application_will_terminate"), 1u) << "the termination was logged";
    EXPECT_EQ(stillRunning(engine), "") << "the web engine's processes ended with the program";

    ASSERT_TRUE(web.ready) << "the web process came up" << (web.sandboxed ? ", its sandbox leaving a folder" : "")
                           << programOutput();
    EXPECT_EQ(sandboxFoldersOf(pid), std::vector<std::string>{"webkit-" + std::to_string(pid) + "-1000"})
        << "those of the sandboxes it ended went, the one naming a process that runs on stayed";
    EXPECT_TRUE(std::filesystem::exists(runtime / ".flatpak" / ("webkit-" + std::to_string(other) + "-4")));
    EXPECT_TRUE(std::filesystem::exists(runtime / ".flatpak" / "1234567"));
}

// The life cycle's states as the service's event log has them, in order.
std::vector<std::string> statesIn(const std::vector<json>& records) {
    std::vector<std::string> states;
    for (const auto& record : records) {
        std::string text = record.dump();
        for (const char* state : {"application_did_become_active", "application_will_resign_active",
                                  "application_did_enter_background", "application_will_enter_foreground",
                                  "application_will_terminate"})
            if (text.find(state) != std::string::npos)
                states.push_back(state);
    }
    return states;
}

TEST_P(ProgramEndTest, twoRunsEndedSo_theServiceHearsEachStateOnce_inTheLifeCyclesOrder) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    for (std::size_t run = 0; run < 2; ++run) {
        pid_t pid = startEndingProgram();
        ASSERT_GT(pid, 0);
        if (!waitUntilActive(pid, run))
            return;
        // The start went up in an upload of its own, which may still be on
        // its way: uploads run side by side, and the ending's could overtake it.
        bool heard = waitUntilServiceHears("application_did_become_active", run + 1);
        bool asked = end(pid);
        if (!asked)
            ::kill(pid, SIGKILL);
        auto status = waitForEnd(pid);
        ASSERT_TRUE(heard) << "run " << run << ": the service heard the start" << eventLog();
        ASSERT_TRUE(asked) << "run " << run;
        ASSERT_TRUE(status.has_value()) << "run " << run << ": the program ended";
        ASSERT_EQ(*status, 0) << "run " << run << sanitizerReports();
    }
    const std::vector<std::string> oneRun{"application_did_become_active", "application_will_resign_active",
                                          "application_did_enter_background", "application_will_terminate"};
    std::vector<std::string> twoRuns = oneRun;
    twoRuns.insert(twoRuns.end(), oneRun.begin(), oneRun.end());
    EXPECT_EQ(statesIn(eventRecords()), twoRuns) << eventLog();
}

// Closing the program is how a desktop listener stops listening: the listen
// still playing is reported, with the time played, either to the service
// as the program leaves or, when that upload is cut off, kept for the next
// start.
TEST_P(ProgramEndTest, endingWhileASetwavePlays_reportsTheListenWithTheTimePlayed) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    // "First Tone" (two minutes) waits in the listener's queue.
    pid_t pid = startOnTheRootPage(json::array({json::array({"11", {{"p_ref", "program_end"}}})}));
    if (pid < 0)
        return;

    constexpr std::int64_t playedEnough = 4'000'000;
    const std::int64_t position = playFor(playedEnough);
    bool asked = position >= playedEnough && end(pid);
    if (!asked)
        ::kill(pid, SIGKILL);
    auto status = waitForEnd(pid);
    ASSERT_GE(position, playedEnough) << "the setwave did not play" << "\nwhat the programs said:\n" << programOutput();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(status.has_value()) << "the program ended";
    ASSERT_EQ(*status, 0) << sanitizerReports();

    auto reports = listenReports();
    ASSERT_EQ(reports.size(), 1u) << eventLog();
    const auto& report = reports.front();
    EXPECT_EQ(report["setwave_key"], "/maker/first-tone/");
    EXPECT_EQ(report["setwave_id"], "11");
    EXPECT_EQ(report["start_seconds"], 0);
    ASSERT_TRUE(report["play_seconds"].is_number_integer());
    EXPECT_GE(report["play_seconds"].get<long long>(), position / 1'000'000) << "at least what had played";
    EXPECT_LE(report["play_seconds"].get<long long>(), 120) << "no more than the setwave holds";
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEndTest,
                         ::testing::Values(Ending::Terminate, Ending::Interrupt, Ending::Hangup, Ending::CloseWindow,
                                           Ending::DestroyWindow, Ending::DestroyLeaderWindow),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             switch (info.param) {
                             case Ending::Terminate:
                                 return std::string("SIGTERM");
                             case Ending::Interrupt:
                                 return std::string("SIGINT");
                             case Ending::Hangup:
                                 return std::string("SIGHUP");
                             case Ending::CloseWindow:
                                 return std::string("WindowClose");
                             case Ending::DestroyWindow:
                                 return std::string("WindowDestroyed");
                             case Ending::DestroyLeaderWindow:
                                 return std::string("LeaderWindowDestroyed");
                             }
                             return std::string();
                         });

// Signals keep coming while the program closes: the session's own after
// the first, Ctrl+C pressed again, the terminal closed under it. Each may
// hurry the close, and none ends the program half-way by its default
// action: not while it lets its pages go, nor while it ends the web
// engine's processes, nor as the process exits.
TEST_F(ProgramEndFixture, signalsAgainAndAgainWhileItCloses_neverEndItHalfWay) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    pid_t pid = startOnTheRootPage();
    if (pid < 0)
        return;
    // The web process made ready for the first page, for the close to end.
    waitForWebProcess(pid);
    auto engine = webEngineProcessesOf(pid);

    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    std::optional<ProgramEnd> status;
    std::size_t sent = 0;
    auto deadline = std::chrono::steady_clock::now() + scaledDeadline(std::chrono::seconds(60));
    while (!(status = endedYet(pid)) && std::chrono::steady_clock::now() < deadline) {
        ::kill(pid, signals[sent++ % std::size(signals)]);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!status) {
        ::kill(pid, SIGKILL);
        status = awaitEnd(pid);
    }
    EXPECT_GT(sent, 1u);
    EXPECT_EQ(*status, 0) << "after " << sent << " signals" << sanitizerReports();
    EXPECT_EQ(recordsWith("application_will_terminate"), 1u) << "the termination was logged, once";
    EXPECT_EQ(stillRunning(engine), "") << "the web engine's processes ended with the program";
    EXPECT_EQ(sandboxFoldersOf(pid), std::vector<std::string>{});
}

// The TCP ports program `pid` listens on at 127.0.0.1: its sockets (by
// inode) among the listening ones of its network's table.
std::vector<int> loopbackPortsListenedOnBy(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    for (auto it = std::filesystem::directory_iterator(fds, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        if (!unreadable && target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<int> ports;
    std::ifstream table(std::filesystem::path("/proc") / std::to_string(pid) / "net" / "tcp");
    std::string line;
    std::getline(table, line);
    for (; std::getline(table, line);) {
        // "  0: 0100007F:8CBF 00000000:0000 0A ... <uid> <timeout> <inode> ..."
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && local.starts_with("0100007F:") && inodes.contains(inode))
            ports.push_back(std::stoi(local.substr(9), nullptr, 16));
    }
    return ports;
}

// A connection to 127.0.0.1:`port` that sends `bytes` and then holds on.
class HeldConnection {
public:
    HeldConnection(int port, const std::string& bytes) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     (bytes.empty() || ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0);
    }
    ~HeldConnection() { ::close(fd_); }
    void send(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;
    bool connected() const { return connected_; }

private:
    int fd_;
    bool connected_ = false;
};

// Another local process holds connections open to every port the program
// listens on while a setwave streams through its segment relay (one idle,
// one with half a request, one sending a byte now and then): the program
// still ends as asked, in its usual time, its listen reported. Its relay
// once waited on such a connection for ever, and the program with it.
TEST_F(ProgramEndFixture, connectionsHeldOpenToItsPorts_neverHoldUpItsEnd) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    pid_t pid = startOnTheRootPage(json::array({json::array({"11", {{"p_ref", "held_connections"}}})}));
    if (pid < 0)
        return;
    constexpr std::int64_t playedEnough = 3'000'000;
    const std::int64_t position = playFor(playedEnough);
    const auto ports = loopbackPortsListenedOnBy(pid);
    std::vector<std::unique_ptr<HeldConnection>> held, trickling;
    for (int port : ports) {
        held.push_back(std::make_unique<HeldConnection>(port, ""));
        held.push_back(std::make_unique<HeldConnection>(port, "GET /"));
        trickling.push_back(std::make_unique<HeldConnection>(port, "G"));
    }
    // A while with them open, the trickling ones a byte more now and then.
    const auto heldSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - heldSince < std::chrono::seconds(2)) {
        runFor(std::chrono::milliseconds(200));
        for (auto& connection : trickling)
            connection->send("E");
    }
    bool asked = position >= playedEnough && !ports.empty() && ::kill(pid, SIGTERM) == 0;
    if (!asked)
        ::kill(pid, SIGKILL);
    auto status = waitForEnd(pid);
    ASSERT_GE(position, playedEnough) << "the setwave did not play" << "\nwhat the programs said:\n" << programOutput();
    ASSERT_FALSE(ports.empty()) << "the program listens on no loopback port (its segment relay)";
    for (const auto* connections : {&held, &trickling})
        for (const auto& connection : *connections)
            EXPECT_TRUE(connection->connected());
    ASSERT_TRUE(asked);
    ASSERT_TRUE(status.has_value()) << "the program ended in its usual time" << programOutput();
    EXPECT_EQ(*status, 0) << sanitizerReports();
    auto reports = listenReports();
    ASSERT_EQ(reports.size(), 1u) << eventLog();
    EXPECT_GE(reports.front()["play_seconds"].get<long long>(), position / 1'000'000) << "at least what had played";
}

// Whether `name` has an owner on the bus at `address`. Blocking, to the bus.
bool busNameOwned(const std::string& address, const char* name) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return owned;
}

// A SIGTERM that comes while the program starts (it owns its name on the
// bus, its window is still to come) is held until it runs, and then it
// closes as when asked later: its default action once ended the program at
// once, a test that ended one soon after its start saw it die of it.
TEST_F(ProgramEndFixture, aSignalWhileItStarts_closesItOnceItRuns) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    pid_t pid = startEndingProgram();
    ASSERT_GT(pid, 0);
    bool named = false;
    std::optional<ProgramEnd> ended;
    auto deadline = std::chrono::steady_clock::now() + scaledDeadline(std::chrono::seconds(60));
    while (!(named = busNameOwned(bus.address(), "com.quoravel.player")) && !(ended = endedYet(pid)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ended, std::nullopt) << "the program ended as it started";
    ASSERT_TRUE(named) << "the program took its name on the bus" << programOutput();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    auto status = waitForEnd(pid);
    ASSERT_TRUE(status.has_value()) << "the program ended";
    EXPECT_EQ(*status, 0) << sanitizerReports();
    EXPECT_EQ(recordsWith("application_will_terminate"), 1u) << "it closed as asked";
}

// Whether process `pid` ignores SIGHUP, as its /proc status has it now.
bool ignoresHangup(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigIgn:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGHUP - 1)) & 1;
    return false;
}

// A program started under `nohup` was asked to outlive the terminal it
// started in: the terminal's SIGHUP leaves it running and playing, and it
// still closes when asked, its listen reported. GLib's handler for the
// signal once took the ignore away, and the SIGHUP closed it. (Started
// without `nohup`, a SIGHUP closes it: ProgramEndTest's SIGHUP case.)
TEST_F(ProgramEndFixture, startedUnderNohup_aHangupLeavesItPlaying_andItStillClosesWhenAsked) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    launcher = {"nohup"};
    pid_t pid = startOnTheRootPage(json::array({json::array({"11", {{"p_ref", "nohup"}}})}));
    if (pid < 0)
        return;
    // The signal is dropped as it is sent, never to reach the program.
    const bool ignored = ignoresHangup(pid);
    const std::int64_t before = playFor(2'000'000);
    const bool hungUp = before >= 2'000'000 && ::kill(pid, SIGHUP) == 0;
    const std::int64_t after = hungUp ? playFor(before + 3'000'000) : -1;
    const auto endedByTheHangup = endedYet(pid);
    const std::size_t terminations = recordsWith("application_will_terminate");
    bool asked = !endedByTheHangup && ::kill(pid, SIGTERM) == 0;
    if (!asked && !endedByTheHangup)
        ::kill(pid, SIGKILL);
    auto status = endedByTheHangup ? endedByTheHangup : waitForEnd(pid);
    EXPECT_TRUE(ignored) << "SIGHUP is ignored, as nohup left it";
    ASSERT_TRUE(hungUp) << "the setwave did not play" << "\nwhat the programs said:\n" << programOutput();
    ASSERT_EQ(endedByTheHangup, std::nullopt) << "the program ended on the SIGHUP";
    EXPECT_EQ(terminations, 0u) << "the SIGHUP closed the program";
    EXPECT_GE(after, before + 3'000'000) << "it played on after the SIGHUP";
    ASSERT_TRUE(asked);
    ASSERT_TRUE(status.has_value()) << "the program ended on the SIGTERM";
    EXPECT_EQ(*status, 0) << sanitizerReports();
    EXPECT_EQ(recordsWith("application_will_terminate"), 1u) << "it closed as asked";
    auto reports = listenReports();
    ASSERT_EQ(reports.size(), 1u) << eventLog();
    EXPECT_GE(reports.front()["play_seconds"].get<long long>(), after / 1'000'000) << "at least what had played";
}

// How the display goes from under the program: another X client kills its
// connection (`xkill`, `xdotool windowkill`), or the X server itself ends
// (the session's end, a crash, a remote display dropped).
enum class DisplayLoss { ConnectionKilled, ServerEnded };

class ProgramDisplayLossTest : public ProgramEndFixture, public ::testing::WithParamInterface<DisplayLoss> {};

// GDK alone ends the process at once, status 1 and no word, the listen
// playing lost with the stores' last records. The program instead closes
// as when asked, without the display: the listen and the termination are
// reported, or kept for the next start to send, the web engine's processes
// end, and it says in one line why it ended, with a status that is not 0.
TEST_P(ProgramDisplayLossTest, displayLostWhileASetwavePlays_closesAsAsked_andSaysWhy) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    std::optional<PrivateXServer> server;
    std::vector<std::string> environment;
    if (GetParam() == DisplayLoss::ServerEnded) {
        server.emplace();
        ASSERT_FALSE(server->display().empty()) << server->failure();
        environment.push_back("DISPLAY=" + server->display());
    }
    pid_t pid = startOnTheRootPage(json::array({json::array({"11", {{"p_ref", "display_lost"}}})}), environment);
    if (pid < 0)
        return;
    constexpr std::int64_t playedEnough = 4'000'000;
    const std::int64_t position = playFor(playedEnough);
    waitForWebProcess(pid);
    auto engine = webEngineProcessesOf(pid);

    bool lost = position >= playedEnough;
    if (lost && GetParam() == DisplayLoss::ConnectionKilled)
        lost = xKillClientOf(pid) == 1;
    else if (lost)
        server->end();
    if (!lost)
        ::kill(pid, SIGKILL);
    auto status = waitForEnd(pid);
    ASSERT_GE(position, playedEnough) << "the setwave did not play" << "\nwhat the programs said:\n" << programOutput();
    ASSERT_TRUE(lost) << "the display was taken from the program";
    ASSERT_TRUE(status.has_value()) << "the program ended";
    EXPECT_EQ(*status, 1) << sanitizerReports();
    const std::string said = programOutput();
    const std::string why = "quoravel: the display " + (server ? server->display() : std::string(std::getenv("DISPLAY"))) +
                            " was lost (its X server ended or cut the connection); closing\n";
    EXPECT_NE(said.find(why), std::string::npos) << said;
    EXPECT_EQ(said.find("was lost"), said.rfind("was lost")) << "said once: " << said;
    EXPECT_EQ(stillRunning(engine), "") << "the web engine's processes ended with the program";
    EXPECT_EQ(sandboxFoldersOf(pid), std::vector<std::string>{});

    // The listen and the termination reached the service, or were kept for
    // the next start, which sends them.
    auto reached = [&] {
        bool listen = false, terminated = false;
        for (const auto& record : eventRecords()) {
            listen = listen || record.value("type", "") == "reporting";
            terminated = terminated || record.dump().find("application_will_terminate") != std::string::npos;
        }
        return listen && terminated;
    };
    auto reports = listenReports();
    ASSERT_EQ(reports.size(), 1u) << eventLog();
    EXPECT_EQ(reports.front()["setwave_id"], "11");
    ASSERT_TRUE(reports.front()["play_seconds"].is_number_integer());
    EXPECT_GE(reports.front()["play_seconds"].get<long long>(), position / 1'000'000) << "at least what had played";
    EXPECT_EQ(recordsWith("application_will_terminate"), 1u) << "the termination was logged";
    if (!reached()) {
        pid_t next = startEndingProgram();
        ASSERT_GT(next, 0);
        bool sent = waitUntil(reached, std::chrono::seconds(60));
        ::kill(next, SIGTERM);
        auto nextStatus = waitForEnd(next);
        EXPECT_TRUE(sent) << "the next start sent what was kept" << eventLog();
        ASSERT_TRUE(nextStatus.has_value());
        EXPECT_EQ(*nextStatus, 0);
    }
    EXPECT_TRUE(reached()) << eventLog();
}

INSTANTIATE_TEST_SUITE_P(DisplayLosses, ProgramDisplayLossTest,
                         ::testing::Values(DisplayLoss::ConnectionKilled, DisplayLoss::ServerEnded),
                         [](const ::testing::TestParamInfo<DisplayLoss>& info) {
                             return std::string(info.param == DisplayLoss::ConnectionKilled ? "ConnectionKilled"
                                                                                            : "ServerEnded");
                         });

// The close without the display may be held up: a step of it that never
// ends keeps the process, nested in Xlib, from ever ending, its bus name
// and its sandboxes' folders with it. Here its main thread is stopped, as
// a debugger's breakpoint stops it, where the close goes on to remove those
// folders, its last step (the other threads run on). The program ends all
// the same, at the close's limit, with status 1, having said why once,
// with what the close wrote before it kept.
TEST_F(ProgramEndFixture, displayLostAndItsCloseHeldUp_endsAtTheLimit_keepingWhatTheCloseWrote) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    pid_t pid = startOnTheRootPage();
    if (pid < 0)
        return;
    // The web process made ready for the first page, for the close to end.
    waitUntil([&] { return !webEngineProcessesOf(pid).empty(); }, std::chrono::seconds(60));
    auto engine = webEngineProcessesOf(pid);

    // From here the program is the hold's to wait for (and end, should the
    // test stop short).
    MainThreadBreakpoint hold(pid, "quoravel::platform::ChildProcesses::removeSandboxFolders");
    if (!hold.failure().empty())
        GTEST_SKIP() << "the program's main thread can't be held here: " << hold.failure();
    const bool lost = xKillClientOf(pid) == 1;
    if (!lost)
        ::kill(pid, SIGTERM);
    const bool held = hold.waitUntilHeld(scaledDeadline(std::chrono::seconds(60)));
    const auto heldAt = std::chrono::steady_clock::now();
    auto status = hold.waitForEnd(scaledDeadline(std::chrono::seconds(60)));
    const auto heldFor = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - heldAt);
    ASSERT_TRUE(lost) << "the display was taken from the program";
    ASSERT_TRUE(held) << "the close reached its last step" << programOutput();
    ASSERT_TRUE(status.has_value()) << "the program ended, held up in its close" << programOutput();
    EXPECT_EQ(*status, 1) << "held " << heldFor.count() << " ms" << sanitizerReports();
    const std::string said = programOutput();
    EXPECT_NE(said.find("quoravel: the display " + std::string(std::getenv("DISPLAY")) +
                        " was lost (its X server ended or cut the connection); closing\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("was lost"), said.rfind("was lost")) << "said once: " << said;
    EXPECT_EQ(recordsWith("application_will_terminate"), 1u) << "the termination was logged";
    EXPECT_EQ(stillRunning(engine), "") << "the web engine's processes ended before the last step";
}

} // namespace
} // namespace quoravel::test
