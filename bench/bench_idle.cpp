// What the program costs at rest on the desktop, next to a bare GTK 4 window
// (a window with a drawing area that paints white, this program started with
// --bare-window) spawned the same way in the same run, both on the display
// given (DISPLAY):
//
// - BM_IdleCpu: the program built from this tree (`quoravel`) on its root
//   page with nothing playing, against the local service as scripts/run
//   starts it, left alone for a while, then its CPU time over 20 s (smoke:
//   2 s) from /proc. "idle_cpu_percent" and "bare_cpu_percent" are shares of
//   one core, "difference_points" their difference (the goal: within 1),
//   "ratio" their quotient. "pss_mb" and "bare_pss_mb" are the proportional
//   set sizes at the end of the stretch (/proc/PID/smaps_rollup), and
//   "pss_ratio" their quotient.
// - BM_SpawnToFirstFrame: from the spawn of the process until it says that
//   its first frame is drawn (QUORAVEL_FIRST_FRAME_EXIT: a line "first frame"
//   on its standard output, then it leaves; the leaving is not timed),
//   median of 5 (smoke: 1). "startup_ms", "bare_ms" and "ratio" (the goal: at
//   most 1.5).
//
// The local service keeps its data where scripts/run keeps it
// (QUORAVEL_LOCAL_SERVICE_DATA, else ~/.local/share/quoravel-local-service),
// so the audio it makes on its first start is made once. Without a display
// the benchmarks say so and skip.
#include "BenchSupport.h"
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Written by the build: the program and the local service built from this
// tree, empty when they are not built.
extern const char* const kQuoravelProgram;
extern const char* const kLocalServiceProgram;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


// --- The bare window --------------------------------------------------------

int bareWindow() {
    if (!gtk_init_check())
        return 1;
    static bool done = false;
    static const bool exitOnFirstFrame = std::getenv("QUORAVEL_FIRST_FRAME_EXIT") != nullptr;
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 375, 667);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(
        GTK_DRAWING_AREA(area),
        [](GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            if (exitOnFirstFrame && !done) {
                std::fputs("first frame\n", stdout);
                std::fflush(stdout);
                done = true;
                g_main_context_wakeup(nullptr);
            }
        },
        nullptr, nullptr);
    gtk_window_set_child(GTK_WINDOW(window), area);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { done = true; }), nullptr);
    gtk_window_present(GTK_WINDOW(window));
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    return 0;
}

// --- Child processes ----------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int output = -1; // its standard output and error, when kept

    Child() = default;
    Child(Child&& other) noexcept : pid(other.pid), output(other.output) { other.pid = -1, other.output = -1; }
    Child& operator=(Child&&) = delete;
    ~Child() { stop(); }

    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        if (output >= 0)
            ::close(output);
        output = -1;
    }
    // Waits for the exit; false when it did not come by the deadline.
    bool wait(std::chrono::seconds deadline) {
        const auto end = Clock::now() + deadline;
        while (Clock::now() < end) {
            int status = 0;
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// Starts `arguments` with the environment plus `extra`; output kept in a
// pipe when `keepOutput`, else dropped.
std::optional<Child> spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra,
                           bool keepOutput) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!extra.contains(entry.substr(0, entry.find('='))))
            environment.push_back(entry);
    }
    for (const auto& [name, value] : extra)
        environment.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (keepOutput) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return std::nullopt;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    Child child;
    int failed = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (keepOutput) {
        ::close(pipeFds[1]);
        child.output = pipeFds[0];
    }
    if (failed != 0) {
        child.pid = -1;
        return std::nullopt;
    }
    return child;
}

// User and system CPU time of a process so far, in seconds.
std::optional<double> cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // Fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;)
        fields.push_back(f);
    if (fields.size() < 13)
        return std::nullopt;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

// Proportional set size in MB.
std::optional<double> pssMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0)
            return std::stod(line.substr(4)) / 1024.0;
    return std::nullopt;
}

bool haveDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
        return true;
    state.SkipWithError("needs a display (DISPLAY unset); skipped");
    return false;
}

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// The local service, started once for the whole run as scripts/run starts
// it; the deployment file, or none when it is not built or did not start.
std::optional<std::string> localServiceDeployment() {
    static std::optional<Child> service;
    static std::optional<std::string> deployment;
    static bool tried = false;
    if (tried)
        return deployment;
    tried = true;
    const std::string binary = kLocalServiceProgram;
    if (binary.empty() || !fs::exists(binary))
        return std::nullopt;
    fs::path data;
    if (const char* own = std::getenv("QUORAVEL_LOCAL_SERVICE_DATA"); own && *own)
        data = own;
    else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        data = fs::path(xdg) / "quoravel-local-service";
    else
        data = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".local/share/quoravel-local-service";
    std::error_code ec;
    fs::create_directories(data, ec);
    auto started = spawn({binary, "--port", "0", "--data", data.string(), "--stop-with-parent"}, {}, true);
    if (!started)
        return std::nullopt;
    service.emplace(std::move(*started));
    // The first start makes the audio with ffmpeg, which takes a while.
    std::string output;
    const auto end = Clock::now() + std::chrono::minutes(5);
    while (Clock::now() < end && output.find("Ready") == std::string::npos) {
        pollfd p{service->output, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buffer[4096];
            ssize_t n = ::read(service->output, buffer, sizeof buffer);
            if (n <= 0)
                break;
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (output.find("Ready") == std::string::npos) {
        std::fprintf(stderr, "bench_idle: the local service did not start; the program runs without it\n%s\n",
                     output.c_str());
        service.reset();
        return std::nullopt;
    }
    deployment = (data / "deployment.json").string();
    return deployment;
}

std::map<std::string, std::string> programEnvironment(const fs::path& home) {
    std::map<std::string, std::string> env{{"QUORAVEL_HOME", home.string()}};
    if (auto deployment = localServiceDeployment())
        env["QUORAVEL_DEPLOYMENT"] = *deployment;
    return env;
}

bool haveProgram(benchmark::State& state) {
    if (fs::exists(kQuoravelProgram))
        return true;
    state.SkipWithError("the program was not built beside this benchmark; skipped");
    return false;
}

struct Rest {
    double cpuPercent = 0;
    double pssMb = 0;
};

// Spawns, lets the process settle, then measures its CPU over `window`.
std::optional<Rest> measureAtRest(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& env, std::chrono::milliseconds settle,
                                  std::chrono::milliseconds window) {
    auto child = spawn(arguments, env, false);
    if (!child)
        return std::nullopt;
    std::this_thread::sleep_for(settle);
    auto before = cpuSeconds(child->pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(window);
    auto after = cpuSeconds(child->pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    auto pss = pssMegabytes(child->pid);
    if (!before || !after || !pss)
        return std::nullopt; // it left early
    return Rest{100.0 * (*after - *before) / wall, *pss};
}

void BM_IdleCpu(benchmark::State& state) {
    if (!haveDisplay(state) || !haveProgram(state))
        return;
    quoravel::bench::TempFolder home("idle");
    const bool smoke = quoravel::bench::smoke();
    const auto settle = std::chrono::milliseconds(smoke ? 1500 : 5000);
    const auto window = std::chrono::milliseconds(smoke ? 2000 : 20000);
    const auto env = programEnvironment(home.path);
    std::optional<Rest> program, bare;
    for (auto _ : state) {
        bare = measureAtRest({selfPath(), "--bare-window"}, {}, settle, window);
        program = measureAtRest({kQuoravelProgram}, env, settle, window);
        if (!program || !bare) {
            state.SkipWithError("a process left before it was measured");
            return;
        }
    }
    state.counters["idle_cpu_percent"] = program->cpuPercent;
    state.counters["bare_cpu_percent"] = bare->cpuPercent;
    state.counters["difference_points"] = program->cpuPercent - bare->cpuPercent;
    state.counters["ratio"] = bare->cpuPercent > 0 ? program->cpuPercent / bare->cpuPercent : 0;
    state.counters["pss_mb"] = program->pssMb;
    state.counters["bare_pss_mb"] = bare->pssMb;
    state.counters["pss_ratio"] = program->pssMb / bare->pssMb;
    state.counters["with_local_service"] = localServiceDeployment() ? 1 : 0;
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

// Seconds from the spawn until the process says its first frame is drawn
// (a line "first frame" among its output); its leaving afterwards is waited
// for but not counted.
std::optional<double> spawnToFirstFrame(const std::vector<std::string>& arguments,
                                        std::map<std::string, std::string> env) {
    env["QUORAVEL_FIRST_FRAME_EXIT"] = "1";
    const auto t0 = Clock::now();
    auto child = spawn(arguments, env, true);
    if (!child)
        return std::nullopt;
    const auto deadline = t0 + std::chrono::seconds(60);
    std::string seen;
    std::optional<double> elapsed;
    char buffer[4096];
    while (!elapsed && Clock::now() < deadline) {
        pollfd readable{child->output, POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(child->output, buffer, sizeof buffer);
        if (n <= 0)
            break; // left without saying so
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("first frame\n") != std::string::npos)
            elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        else if (seen.size() > 8192)
            seen.erase(0, seen.size() - 16);
    }
    // Its output is drained until it leaves, so a full pipe never holds it.
    while (elapsed && Clock::now() < deadline) {
        pollfd readable{child->output, POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0 && ::read(child->output, buffer, sizeof buffer) <= 0)
            break;
    }
    if (!elapsed || !child->wait(std::chrono::seconds(30)))
        return std::nullopt;
    return elapsed;
}

void BM_SpawnToFirstFrame(benchmark::State& state) {
    if (!haveDisplay(state) || !haveProgram(state))
        return;
    quoravel::bench::TempFolder home("first-frame");
    const auto env = programEnvironment(home.path);
    std::vector<double> program, bare;
    for (auto _ : state) {
        auto b = spawnToFirstFrame({selfPath(), "--bare-window"}, {});
        auto p = spawnToFirstFrame({kQuoravelProgram}, env);
        if (!b || !p) {
            state.SkipWithError("no first frame within 60 s");
            return;
        }
        bare.push_back(*b);
        program.push_back(*p);
        state.SetIterationTime(*p);
    }
    std::sort(program.begin(), program.end());
    std::sort(bare.begin(), bare.end());
    const double p = program[program.size() / 2], b = bare[bare.size() / 2];
    state.counters["startup_ms"] = p * 1000;
    state.counters["bare_ms"] = b * 1000;
    state.counters["ratio"] = b > 0 ? p / b : 0;
}
BENCHMARK(BM_SpawnToFirstFrame)
    ->Iterations(quoravel::bench::smoke() ? 1 : 5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0)
        return bareWindow();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
