#include "road/ProgramFixture.h"

#include "support/gtk/XWindowClose.h"

#include <gio/gio.h>

#include <cstdint>
#include <set>

namespace quoravel::test {
namespace {

// The desktop's media controls, as playerctl drives them: the program's
// now-playing player on the programs' session bus. Blocking calls, to
// another process.
class MediaControls {
public:
    explicit MediaControls(const std::string& address) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error)
            g_error_free(error);
    }
    ~MediaControls() {
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    MediaControls(const MediaControls&) = delete;
    MediaControls& operator=(const MediaControls&) = delete;

    bool connected() const { return connection_ != nullptr; }
    void play() { g_variant_unref_if(call("org.mpris.MediaPlayer2.Player", "Play", nullptr)); }
    std::string status() {
        GVariant* value = property("PlaybackStatus");
        std::string text = value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
        g_variant_unref_if(value);
        return text;
    }
    bool canPlay() {
        GVariant* value = property("CanPlay");
        bool can = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref_if(value);
        return can;
    }
    std::int64_t positionMicroseconds() {
        GVariant* value = property("Position");
        std::int64_t position = value && g_variant_is_of_type(value, G_VARIANT_TYPE_INT64) ? g_variant_get_int64(value) : -1;
        g_variant_unref_if(value);
        return position;
    }

private:
    static void g_variant_unref_if(GVariant* value) {
        if (value)
            g_variant_unref(value);
    }
    GVariant* call(const char* interface, const char* method, GVariant* parameters) {
        if (!connection_)
            return nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.mpris.MediaPlayer2.quoravel",
                                                      "/org/mpris/MediaPlayer2", interface, method, parameters,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        return reply;
    }
    GVariant* property(const char* name) {
        GVariant* reply = call("org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", name));
        if (!reply)
            return nullptr;
        GVariant* inner = nullptr;
        g_variant_get(reply, "(v)", &inner);
        g_variant_unref(reply);
        return inner;
    }

    GDBusConnection* connection_ = nullptr;
};

// How a person ends the program: Ctrl+C in its terminal, a SIGTERM from the
// session, the window's close button, or another X client destroying the
// window outright (`xdotool windowclose`), which GTK alone does not survive.
enum class Ending { Terminate, Interrupt, CloseWindow, DestroyWindow };

// The program itself on its root page, ended each way: it leaves cleanly
// through the application's termination, and its sanitizers find nothing
// on the way out (the whole object graph goes down at exit).
class ProgramEndTest : public ProgramFixture, public ::testing::WithParamInterface<Ending> {
protected:
    bool end(pid_t pid) {
        switch (GetParam()) {
        case Ending::Terminate:
            return ::kill(pid, SIGTERM) == 0;
        case Ending::Interrupt:
            return ::kill(pid, SIGINT) == 0;
        case Ending::CloseWindow:
            return xCloseWindowsOf(pid) > 0;
        case Ending::DestroyWindow:
            return xDestroyWindowsOf(pid) > 0;
        }
        return false;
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
};

TEST_P(ProgramEndTest, endingOnTheRootPage_isClean_andTheTerminationIsLogged) {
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
    EXPECT_EQ(recordsWith("application_will_terminate"), 0u);

    bool asked = end(pid);
    if (!asked)
        ::kill(pid, SIGKILL);
    auto status = waitForEnd(pid);
    ASSERT_TRUE(asked) << "the program was asked to end";
    ASSERT_TRUE(status.has_value()) << "the program ended" << sanitizerReports();
    EXPECT_EQ(*status, 0) << "a clean exit, not death by a signal or a sanitizer" << sanitizerReports();
    EXPECT_EQ(sanitizerReports(), "") << "no sanitizer report at exit";
    // Kept on disk for the next start, or already sent to the service.
    EXPECT_EQ(recordsWith("application_will_terminate"), 1u) << "the termination was logged";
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
        pid_t pid = startProgram();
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
        ASSERT_TRUE(asked && status.has_value() && *status == 0) << "run " << run << sanitizerReports();
    }
    const std::vector<std::string> oneRun{"application_did_become_active", "application_will_resign_active",
                                          "application_did_enter_background", "application_will_terminate"};
    std::vector<std::string> twoRuns = oneRun;
    twoRuns.insert(twoRuns.end(), oneRun.begin(), oneRun.end());
    EXPECT_EQ(statesIn(eventRecords()), twoRuns) << eventLog();
    EXPECT_EQ(sanitizerReports(), "");
}

// Closing the program is how a desktop listener stops listening: the listen
// still playing is reported, with the time played, either to the service
// as the program leaves or, when that upload is cut off, kept for the next
// start.
TEST_P(ProgramEndTest, endingWhileASetwavePlays_reportsTheListenWithTheTimePlayed) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (DISPLAY unset): run under xvfb-run, as scripts/test does";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    // "First Tone" (two minutes) waits in the listener's queue.
    setServiceQueue(json::array({json::array({"11", {{"p_ref", "program_end"}}})}), 0);
    if (HasFatalFailure())
        return;
    pid_t pid = startProgram();
    ASSERT_GT(pid, 0);
    if (!waitUntilActive(pid))
        return;

    // The program loaded the queue's setwave; the desktop's Play starts it,
    // and it plays in real time for a few seconds.
    MediaControls controls(bus.address());
    ASSERT_TRUE(controls.connected());
    constexpr std::int64_t playedEnough = 4'000'000;
    std::int64_t position = -1;
    auto deadline = std::chrono::steady_clock::now() + scaledDeadline(std::chrono::seconds(90));
    while (std::chrono::steady_clock::now() < deadline) {
        std::string status = controls.status();
        if (status == "Playing" && (position = controls.positionMicroseconds()) >= playedEnough)
            break;
        if (status != "Playing" && controls.canPlay())
            controls.play();
        runFor(std::chrono::milliseconds(200));
    }
    bool asked = position >= playedEnough && end(pid);
    if (!asked)
        ::kill(pid, SIGKILL);
    auto status = waitForEnd(pid);
    ASSERT_GE(position, playedEnough) << "the setwave did not play" << "\nwhat the programs said:\n" << programOutput();
    ASSERT_TRUE(asked && status.has_value() && *status == 0) << sanitizerReports();
    EXPECT_EQ(sanitizerReports(), "");

    std::vector<json> reports;
    for (const auto& text : loggedRecords())
        if (auto record = json::parse(text, nullptr, false); record.is_object() && record.value("type", "") == "reporting")
            reports.push_back(record);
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
                         ::testing::Values(Ending::Terminate, Ending::Interrupt, Ending::CloseWindow,
                                           Ending::DestroyWindow),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             switch (info.param) {
                             case Ending::Terminate:
                                 return std::string("SIGTERM");
                             case Ending::Interrupt:
                                 return std::string("SIGINT");
                             case Ending::CloseWindow:
                                 return std::string("WindowClose");
                             case Ending::DestroyWindow:
                                 return std::string("WindowDestroyed");
                             }
                             return std::string();
                         });

} // namespace
} // namespace quoravel::test
