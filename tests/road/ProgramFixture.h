#pragma once

#include "road/MediaControls.h"
#include "road/RoadFixture.h"

#include "devsupport/ChildProcess.h"
#include "platform/foundation/Preferences.h"
#include "support/PrivateBus.h"
#include "support/process/ProgramEnd.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quoravel::test {

// The program itself (the quoravel binary built beside the test programs,
// with the same sanitizers) as child processes against the local service, on
// a session bus of the test's own. Their sanitizers write any report into a
// folder of the test's, so a report fails the test even though the
// program's standard streams go nowhere.
class ProgramFixture : public RoadFixture {
protected:
    // Any report of the programs' sanitizers fails the test, made at exit
    // or not. One that stopped a program mid-way ended it without a word of
    // its own: the report, in a file of its own, fails the test whatever
    // the test went on to wait for.
    void TearDown() override {
        if (std::filesystem::exists(reports))
            if (auto reported = sanitizerReports(); !reported.empty())
                ADD_FAILURE() << "the programs' sanitizers reported:" << reported;
        RoadFixture::TearDown();
    }

    PrivateBus bus;
    std::filesystem::path programHome = home / "program";
    std::filesystem::path reports = home / "sanitizer-reports";
    // The session bus the programs are given; none: the test's own.
    std::optional<std::string> busAddress;
    // The listener's token once storeProgramLogin signed in.
    std::optional<std::string> programToken;
    // A command the programs are started under (`nohup`, say); none: each
    // is started itself.
    std::vector<std::string> launcher;

    void SetUp() override {
        RoadFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_FALSE(bus.address().empty()) << bus.failure();
        std::filesystem::create_directories(programHome);
        std::filesystem::create_directories(reports);
    }

    static std::filesystem::path program() {
        return platform::Paths::executableDirectory().parent_path() / "quoravel";
    }

    // Starts the program with `arguments`; its id, or -1.
    pid_t startProgram(const std::vector<std::string>& arguments = {}) {
        return startProgram(arguments, {});
    }
    // With `environment` entries besides the fixture's.
    pid_t startProgram(const std::vector<std::string>& arguments, std::vector<std::string> environment) {
        auto withLogPath = [&](const char* variable, const char* name) {
            const char* inherited = std::getenv(variable);
            std::string options = inherited ? inherited : "";
            return std::string(variable) + "=" + options + (options.empty() ? "" : ":") +
                   "log_path=" + (reports / name).string();
        };
        std::vector<std::string> command = launcher;
        command.push_back(program().string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        // Under the sanitizers the program is held to what the tests are: the
        // libraries' own process-wide caches aside (the program carries their
        // list), nothing may leak.
        environment.insert(environment.end(),
                           {"QUORAVEL_HOME=" + programHome.string(),
                            "QUORAVEL_DEPLOYMENT=" + service->deploymentFile().string(),
                            "DBUS_SESSION_BUS_ADDRESS=" + (busAddress ? *busAddress : bus.address()),
                            // No sound, as in every test that plays.
                            "QUORAVEL_AUDIO_OUTPUT=null",
                            // No accessibility bus: GTK's start would wait on
                            // the bus starting one for each program.
                            "GTK_A11Y=none",
                            "LSAN_OPTIONS=print_suppressions=0",
                            withLogPath("ASAN_OPTIONS", "asan"), withLogPath("UBSAN_OPTIONS", "ubsan"),
                            withLogPath("TSAN_OPTIONS", "tsan")});
        return devsupport::startProgram(command, environment, (home / "program-output.txt").string());
    }

    // Signs in to the service as the catalogue's listener and stores the
    // token where the program reads it, so it starts on the root page.
    void storeProgramLogin() {
        platform::HttpSessionConfiguration session;
        session.loopbackCertificateAuthorities = service->authority();
        platform::HttpSession http(session);
        platform::HttpRequest request(service->url("/device/authenticate/"));
        request.setMethod("POST");
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.setBody("username=tester%40quoravel.test&password=right-password");
        std::optional<platform::HttpResult> result;
        http.send(std::move(request), [&](platform::HttpResult r) { result = std::move(r); });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        ASSERT_FALSE(result->error);
        auto answer = json::parse(result->body, nullptr, false);
        ASSERT_TRUE(answer.is_object() && answer["access_token"].is_string()) << result->body;
        programToken = answer["access_token"].get<std::string>();
        platform::Preferences preferences(programHome / "Preferences.plist");
        ASSERT_TRUE(preferences.set(AppProperties::accessTokenKey, *programToken));
    }

    // Replaces the listener's queue on the service, as another of their
    // devices would; the program reads it when it becomes active. After
    // storeProgramLogin.
    void setServiceQueue(const json& setwaves, int currentIndex) {
        ASSERT_TRUE(programToken.has_value()) << "sign in first";
        platform::HttpSessionConfiguration session;
        session.loopbackCertificateAuthorities = service->authority();
        platform::HttpSession http(session);
        platform::HttpRequest request(service->url("/player/queue/update/"));
        request.setMethod("POST");
        request.setHeader("Content-Type", "application/json");
        request.setHeader("X-QUORAVEL-ACCESSTOKEN", *programToken);
        request.setBody(json{{"setwaves", setwaves}, {"current_index", currentIndex}}.dump());
        std::optional<platform::HttpResult> result;
        http.send(std::move(request), [&](platform::HttpResult r) { result = std::move(r); });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        ASSERT_FALSE(result->error);
        ASSERT_TRUE(result->response && result->response->statusCode() == 200) << result->body;
    }

    // Plays the setwave waiting in the listener's queue through the
    // desktop's media controls until `enough` microseconds have played; how
    // far it got (-1 when it never played).
    std::int64_t playFor(std::int64_t enough) {
        // The program loaded the queue's setwave; the desktop's Play starts
        // it, and it plays in real time for a few seconds.
        MediaControls controls(bus.address());
        if (!controls.connected())
            return -1;
        std::int64_t position = -1;
        auto deadline = std::chrono::steady_clock::now() + scaledDeadline(std::chrono::seconds(90));
        while (std::chrono::steady_clock::now() < deadline) {
            std::string status = controls.status();
            if (status == "Playing" && (position = controls.positionMicroseconds()) >= enough)
                break;
            if (status != "Playing" && controls.canPlay())
                controls.play();
            runFor(std::chrono::milliseconds(200));
        }
        return position;
    }

    std::string programPreferences() {
        std::ifstream in(programHome / "Preferences.plist");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The program's event-log records, kept on its disk or already sent to
    // the service. A record may briefly be in both, so each text counts as
    // often as the place holding it most often has it: two events alike to
    // the second (two views of one page) are two records, not one.
    std::multiset<std::string> loggedRecords() {
        std::map<std::string, std::size_t> sent, kept;
        for (const auto& record : eventRecords())
            ++sent[record.dump()];
        // Read as they stand: the program may be writing them.
        for (const char* key : {"AppLogger", "ReportingLogger"}) {
            std::ifstream in(programHome / "EventLog" / (std::string(key) + ".json"));
            auto stored = json::parse(in, nullptr, false);
            if (stored.is_array())
                for (const auto& record : stored)
                    ++kept[record.dump()];
        }
        for (const auto& [text, count] : sent)
            kept[text] = std::max(kept[text], count);
        std::multiset<std::string> records;
        for (const auto& [text, count] : kept)
            for (std::size_t n = 0; n < count; ++n)
                records.insert(text);
        return records;
    }
    std::size_t recordsWith(const std::string& text) {
        std::size_t count = 0;
        for (const auto& record : loggedRecords())
            count += record.find(text) != std::string::npos;
        return count;
    }

    // Waits (on the real clock) until the program is up in its window: it
    // has logged becoming active once more than before. False when it ended
    // or took too long.
    bool waitUntilActive(pid_t pid, std::size_t activeBefore = 0) {
        std::optional<ProgramEnd> ended;
        auto deadline = std::chrono::steady_clock::now() + scaledDeadline(std::chrono::seconds(60));
        while (std::chrono::steady_clock::now() < deadline) {
            if ((ended = programEnd(pid)))
                break;
            if (recordsWith("application_did_become_active") > activeBefore)
                return true;
            runFor(std::chrono::milliseconds(100));
        }
        if (ended) {
            ended->output = programOutput();
            ADD_FAILURE() << "the program ended before it came up: " << testing::PrintToString(*ended)
                          << sanitizerReports();
        } else {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "the program did not come up in time: " << testing::PrintToString(awaitEnd(pid))
                          << sanitizerReports();
        }
        return false;
    }

    // Whether the program has ended, without waiting: how, once it has, with
    // what the programs said.
    std::optional<ProgramEnd> endedYet(pid_t pid) {
        auto end = programEnd(pid);
        if (end)
            end->output = programOutput();
        return end;
    }

    // Waits for the program's end: how it ended, or none (it is then killed)
    // when it did not end within the deadline.
    std::optional<ProgramEnd> waitForEnd(pid_t pid, std::chrono::seconds deadline = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + scaledDeadline(deadline);
        while (std::chrono::steady_clock::now() < end) {
            if (auto ended = endedYet(pid))
                return ended;
            runFor(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGKILL);
        awaitEnd(pid);
        return std::nullopt;
    }

    // Blocks until the child has ended (once it was told to).
    ProgramEnd awaitEnd(pid_t pid) {
        ProgramEnd end;
        while (::waitpid(pid, &end.status, 0) < 0)
            if (errno != EINTR) {
                end.waitError = errno;
                break;
            }
        end.output = programOutput();
        return end;
    }

    // What the programs wrote on their standard output and error.
    std::string programOutput() {
        std::ifstream in(home / "program-output.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Whatever the children's sanitizers reported, file by file.
    std::string sanitizerReports() {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(reports)) {
            std::ifstream in(entry.path());
            text += "\n--- " + entry.path().filename().string() + "\n" +
                    std::string(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }
};

} // namespace quoravel::test
