// What the program costs at rest on the desktop, next to a bare GTK 4 window
// (a window with a drawing area that paints white: `bare_gtk_window`, a
// program of its own linked with GTK alone) spawned the same way in the same
// run, both on the display given (DISPLAY):
//
// - BM_IdleCpu: the program built from this tree (`quoravel`) on its root
//   page with nothing playing (a login stored in its home first, through the
//   application's own screens), against the local service as scripts/run
//   starts it, left alone for a while (and until its process tree stays the
//   same for 2 s), then its CPU time over 20 s (smoke: 2 s) from /proc, its
//   own and its child processes' (the web views').
//   "idle_cpu_percent" and "bare_cpu_percent" are shares of one core,
//   "difference_points" their difference (the goal: within 1); no quotient,
//   which a bare window at rest, spending next to nothing, makes meaningless.
//   "pss_mb" and "bare_pss_mb" are the proportional set sizes of
//   the process trees at the end of the stretch (/proc/PID/smaps_rollup),
//   "pss_ratio" their quotient and "processes" the program's tree's size
//   then. The bare window takes the renderer the program's windows take
//   (RendererChoice), so both draw alike.
// - BM_SpawnToFirstFrame: from the spawn of the process until it says that
//   its first frame is drawn (QUORAVEL_FIRST_FRAME_EXIT: a line "first frame"
//   on its standard output, then it leaves; the leaving is not timed),
//   median of 5 (smoke: 1). "startup_ms", "bare_ms" and "ratio" (the goal: at
//   most 1.5).
//
// - BM_PlayingCpu: the program playing a setwave of the local service through
//   a PulseAudio server of its own (a null sink), once with the full player
//   open and once on the root page, both at the same time so that whatever
//   else loads the machine loads both alike; their CPU over 20 s (smoke: 2 s)
//   once both play. "full_player_playing_cpu_percent" and
//   "root_playing_cpu_percent" are shares of one core,
//   "playing_difference_points" their difference (the goal: within 3). Each
//   side is this benchmark started with --playing: the application built as
//   the program builds it (ShellConfiguration::forProgram) in a window host,
//   which logs in with the demo account, taps the first setwave of the root
//   page and, for the full player, the mini player, through the window's
//   touch input, then says "playing" on its standard output.
//
// The local service runs over a data folder of the run's own, so nothing a
// listener left in the service's kept folder changes what is measured (a
// queue kept there has its current entry loaded at each side's login, which
// the side's tap then replaces). The audio it makes on its first start is
// kept where scripts/run keeps its data (QUORAVEL_LOCAL_SERVICE_DATA, else
// ~/.local/share/quoravel-local-service) and copied in, so it is made once.
// Without a display the benchmarks say so and skip.
#include "BenchSupport.h"
#include "nativescreens/QVTextField.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaPlayer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/gtk/DesktopLifecycle.h"
#include "platform/ui/gtk/GLibRunLoopBridge.h"
#include "platform/ui/gtk/WindowHost.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/text/TextField.h"
#include "platform/web/WebViewHosting.h"
#include "shell/ShellApplication.h"
#include "shell/ShellConfiguration.h"

#include <benchmark/benchmark.h>
#include <glib-unix.h>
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
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Written by the build: the program and the local service built from this
// tree, empty when they are not built, and the bare window.
extern const char* const kQuoravelProgram;
extern const char* const kLocalServiceProgram;
extern const char* const kBareWindowProgram;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


// --- The program playing, driven from inside ----------------------------------

namespace ui = quoravel::platform::ui;

// The centre of the view with `identifier` when a touch there lands on it
// (or on a part of it, or on the view that takes its touches).
std::optional<ui::Point> tappableCentre(ui::Window& window, const std::string& identifier) {
    window.layoutIfNeeded();
    auto view = window.viewWithAccessibilityIdentifier(identifier);
    if (!view || !view->window())
        return std::nullopt;
    const ui::Rect b = view->bounds();
    if (b.width() <= 0 || b.height() <= 0)
        return std::nullopt;
    const ui::Point centre = view->convertPointTo({b.midX(), b.midY()}, nullptr);
    // Not while a transition or an animation holds touches off.
    for (auto* v = view.get(); v; v = v->superview())
        if (v->layer().animationBlocksInteraction())
            return std::nullopt;
    auto* hit = window.hitTest(centre);
    if (!hit || !(hit == view.get() || hit->isDescendantOf(view.get()) || view->isDescendantOf(hit)))
        return std::nullopt;
    return centre;
}

enum class Goal { LogIn, PlayOnRootPage, PlayInFullPlayer };

// The application as the program builds it (see runShell), in a window;
// logs in (with LogIn: then says "logged in" and leaves, the login stored in
// its home), plays the first setwave of the root page and, with
// PlayInFullPlayer, opens the full player, then says "playing" and runs until
// ended.
int playingWindow(Goal goal) {
    const bool fullPlayer = goal == Goal::PlayInFullPlayer;
    using namespace quoravel;
    if (!gtk_init_check())
        return 1;
    platform::RunLoop loop;
    platform::MainRunLoopScope scope(loop);
    ui::gtk::GLibRunLoopBridge glib(loop);
    auto host = std::make_shared<std::unique_ptr<ui::gtk::WindowHost>>();
    auto configuration = shell::ShellConfiguration::forProgram();
    configuration.makeWebView = [host]() -> std::shared_ptr<platform::web::WebView> {
        auto made = platform::web::makeHostedWebView(**host);
        if (!made)
            platform::fatalError("a web view could not be made: " + made.error().description);
        return *made;
    };
    shell::ShellApplication application(std::move(configuration));
    application.launch(std::nullopt);
    auto made = ui::gtk::WindowHost::create(application.window(), {}, glib);
    if (!made)
        return 1;
    *host = std::move(*made);
    (*host)->setCloseHandler([&] { loop.quit(); });
    (*host)->present();
    ui::gtk::DesktopLifecycle lifecycle((*host)->gtkWindow(), ui::Application::shared());
    (*host)->setNeedsDisplay();

    // A press goes down now and lifts on the next step, as a finger's would.
    std::optional<ui::Point> pressed;
    auto tap = [&](const std::string& identifier) {
        auto at = tappableCentre(*application.window(), identifier);
        if (!at)
            return false;
        (*host)->handlePointer({ui::gtk::PointerPhase::Began, *at, 0});
        pressed = at;
        return true;
    };
    auto fill = [&](const std::string& identifier, const std::string& text) {
        auto field = std::dynamic_pointer_cast<nativescreens::QVTextField>(
            application.window()->viewWithAccessibilityIdentifier(identifier));
        if (field)
            field->underlyingTextField()->setTextFromInput(text);
        return field != nullptr;
    };
    auto plays = [&] {
        auto media = application.container().required<platform::MediaPlayer>();
        return media && media->rate() > 0 && media->currentTime().value_or(0) > 1;
    };
    // One step at a time, each once what it needs is on screen; a step
    // that did not come within the deadline ends the run.
    int step = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(std::getenv("QUORAVEL_BENCH_SMOKE") ? 40 : 120);
    int exitStatus = 0;
    auto driver = loop.scheduleTimer(std::chrono::milliseconds(100), platform::Repeats::Yes, [&] {
        if (step < 8 && Clock::now() > deadline) {
            auto media = application.container().required<platform::MediaPlayer>();
            std::fprintf(stdout, "stuck at step %d (player rate %g, time %g, %s)\n", step, media ? media->rate() : -1,
                         media ? media->currentTime().value_or(-1) : -1,
                         media && media->error() ? media->error()->description.c_str() : "no error");
            std::fflush(stdout);
            exitStatus = 1;
            if (const char* shot = std::getenv("QUORAVEL_BENCH_STUCK_SHOT"))
                (void)ui::render::Renderer::renderToPng(*application.window(), shot);
            loop.quit();
            return;
        }
        if (pressed) {
            (*host)->handlePointer({ui::gtk::PointerPhase::Ended, *pressed, 0});
            pressed.reset();
            return;
        }
        switch (step) {
        case 0: // the login screen, or the root page of a stored login
            if (tappableCentre(*application.window(), "setwave_title_1001"))
                step = 3;
            else if (tap("login_with_email_button"))
                step = 1;
            break;
        case 1:
            if (fill("login_email_field", "demo@quoravel.test") && fill("login_password_field", "listen-locally"))
                step = 2;
            break;
        case 2:
            if (tap("login_button"))
                step = 3;
            break;
        case 3:
            if (goal == Goal::LogIn) {
                if (tappableCentre(*application.window(), "setwave_title_1001")) {
                    std::fputs("logged in\n", stdout);
                    std::fflush(stdout);
                    step = 8;
                    loop.quit();
                }
            } else if (tap("setwave_title_1001")) {
                step = 4;
            }
            break;
        case 4:
            if (plays())
                step = fullPlayer ? 5 : 7;
            break;
        case 5:
            if (tap("mini_player_title"))
                step = 6;
            break;
        case 6:
            if (tappableCentre(*application.window(), "full_player_play_pause_button"))
                step = 7;
            break;
        case 7:
            std::fputs("playing\n", stdout);
            std::fflush(stdout);
            step = 8;
            break;
        default:
            break;
        }
    });
    auto onSignal = +[](gpointer data) -> gboolean {
        static_cast<platform::RunLoop*>(data)->quit();
        return G_SOURCE_CONTINUE;
    };
    guint terminateSource = g_unix_signal_add(SIGTERM, onSignal, &loop);
    loop.run();
    g_source_remove(terminateSource);
    driver.invalidate();
    host->reset();
    return exitStatus;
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

// The process and every process below it (the web views' processes).
std::vector<pid_t> processTree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent)
            children[parent].push_back(static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (pid_t child : children[tree[i]])
            tree.push_back(child);
    return tree;
}

// Proportional set size in MB.
std::optional<double> pssMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0)
            return std::stod(line.substr(4)) / 1024.0;
    return std::nullopt;
}

// CPU seconds of each process of the tree under `root`, as it is now;
// nullopt when the root itself has left.
std::optional<std::map<pid_t, double>> treeCpuSeconds(pid_t root) {
    if (!cpuSeconds(root))
        return std::nullopt;
    std::map<pid_t, double> each;
    for (pid_t pid : processTree(root))
        if (auto seconds = cpuSeconds(pid))
            each[pid] = *seconds;
    return each;
}

// What the tree spent between two readings: a process that started since
// spent all of its time within.
double cpuSpent(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
    double total = 0;
    for (const auto& [pid, seconds] : after) {
        auto earlier = before.find(pid);
        total += seconds - (earlier == before.end() ? 0 : earlier->second);
    }
    return total;
}

std::optional<double> treePssMegabytes(pid_t root) {
    if (!pssMegabytes(root))
        return std::nullopt;
    double total = 0;
    for (pid_t pid : processTree(root))
        total += pssMegabytes(pid).value_or(0);
    return total;
}

bool haveDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
        return true;
    state.SkipWithError("needs a display (DISPLAY unset); skipped");
    return false;
}

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// The local service, started once for the whole run over a data folder of
// the run's own, with the media of the kept folder; the deployment file, or
// none when it is not built or did not start.
std::optional<std::string> localServiceDeployment() {
    // Made before the service and so removed after it has stopped.
    static quoravel::bench::TempFolder folder("service");
    static std::optional<Child> service;
    static std::optional<std::string> deployment;
    static bool tried = false;
    if (tried)
        return deployment;
    tried = true;
    const std::string binary = kLocalServiceProgram;
    if (binary.empty() || !fs::exists(binary))
        return std::nullopt;
    fs::path kept;
    if (const char* own = std::getenv("QUORAVEL_LOCAL_SERVICE_DATA"); own && *own)
        kept = own;
    else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        kept = fs::path(xdg) / "quoravel-local-service";
    else
        kept = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".local/share/quoravel-local-service";
    const fs::path data = folder.path / "data";
    std::error_code ec;
    fs::create_directories(data, ec);
    // An item the service finds half made (no "done" beside it) it makes again.
    if (fs::is_directory(kept / "media", ec))
        fs::copy(kept / "media", data / "media", fs::copy_options::recursive, ec);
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
    // Kept for the next run when the kept folder has none yet: copied under
    // a name of its own, then renamed into place, so a service starting
    // there meanwhile never finds half of it.
    if (!fs::exists(kept / "media", ec)) {
        const fs::path partial = kept / ("media.partial-" + std::to_string(::getpid()));
        // Owner-only, as the service keeps its folder.
        if (fs::create_directories(kept, ec))
            fs::permissions(kept, fs::perms::owner_all, fs::perm_options::replace, ec);
        fs::copy(data / "media", partial, fs::copy_options::recursive, ec);
        if (!ec)
            fs::rename(partial, kept / "media", ec);
        if (ec)
            fs::remove_all(partial, ec);
    }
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

bool awaitWord(Child& child, const std::string& word, std::chrono::seconds deadline, std::string& seen);

// Logs the demo account in once in `home`, through the application's own
// screens as the playing sides do, so that the program started there rests
// on its root page, as a listener's does, not on the login screen.
bool logInOnce(benchmark::State& state, const fs::path& home) {
    if (!localServiceDeployment()) {
        state.SkipWithError("the local service did not start; there is no login to rest on");
        return false;
    }
    auto child = spawn({selfPath(), "--log-in"}, programEnvironment(home), true);
    std::string seen;
    if (!child || !awaitWord(*child, "logged in", std::chrono::seconds(120), seen) ||
        !child->wait(std::chrono::seconds(30))) {
        std::fprintf(stderr, "bench_idle: the login run said:\n%s\n", seen.c_str());
        state.SkipWithError("the demo account could not log in");
        return false;
    }
    return true;
}

struct Rest {
    double cpuPercent = 0;
    double pssMb = 0;
    std::size_t processes = 0; // in the tree at the end
};

// Spawns, lets the process settle, then measures its CPU over `window`.
std::optional<Rest> measureAtRest(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& env, std::chrono::milliseconds settle,
                                  std::chrono::milliseconds window) {
    auto child = spawn(arguments, env, false);
    if (!child)
        return std::nullopt;
    std::this_thread::sleep_for(settle);
    // Then until the tree has had the same processes for a while: a web
    // view's process that starts later would count its own start-up as rest
    // (on a busy machine well after the settling time).
    const auto latest = Clock::now() + std::chrono::seconds(60);
    for (auto tree = processTree(child->pid); Clock::now() < latest;) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        auto now = processTree(child->pid);
        std::sort(tree.begin(), tree.end());
        std::sort(now.begin(), now.end());
        if (now == tree)
            break;
        tree = std::move(now);
    }
    auto before = treeCpuSeconds(child->pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(window);
    auto after = treeCpuSeconds(child->pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    auto pss = treePssMegabytes(child->pid);
    if (!before || !after || !pss)
        return std::nullopt; // it left early
    return Rest{100.0 * cpuSpent(*before, *after) / wall, *pss, processTree(child->pid).size()};
}

void BM_IdleCpu(benchmark::State& state) {
    if (!haveDisplay(state) || !haveProgram(state))
        return;
    quoravel::bench::TempFolder home("idle");
    if (!logInOnce(state, home.path))
        return;
    const bool smoke = quoravel::bench::smoke();
    const auto settle = std::chrono::milliseconds(smoke ? 1500 : 5000);
    const auto window = std::chrono::milliseconds(smoke ? 2000 : 20000);
    const auto env = programEnvironment(home.path);
    std::optional<Rest> program, bare;
    for (auto _ : state) {
        bare = measureAtRest({kBareWindowProgram}, {}, settle, window);
        program = measureAtRest({kQuoravelProgram}, env, settle, window);
        if (!program || !bare) {
            state.SkipWithError("a process left before it was measured");
            return;
        }
    }
    state.counters["idle_cpu_percent"] = program->cpuPercent;
    state.counters["bare_cpu_percent"] = bare->cpuPercent;
    state.counters["difference_points"] = program->cpuPercent - bare->cpuPercent;
    state.counters["pss_mb"] = program->pssMb;
    state.counters["bare_pss_mb"] = bare->pssMb;
    state.counters["pss_ratio"] = program->pssMb / bare->pssMb;
    state.counters["processes"] = static_cast<double>(program->processes);
    state.counters["with_local_service"] = localServiceDeployment() ? 1 : 0;
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

// A PulseAudio server of the run's own, with one null sink, so the program
// plays as it would on a desktop without a sound card being needed; none
// when `pulseaudio` cannot start (the sides then play to libmpv's null
// output).
struct SoundServer {
    std::optional<Child> process;
    fs::path folder;
    std::map<std::string, std::string> environment; // for its clients

    SoundServer() {
        std::string pattern = (fs::temp_directory_path() / "quoravel-bench-sound-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder = pattern;
        const fs::path socket = folder / "native";
        std::error_code ec;
        fs::create_directories(folder / "pulse", ec);
        const std::map<std::string, std::string> own{{"HOME", folder.string()},
                                                     {"XDG_RUNTIME_DIR", folder.string()},
                                                     {"XDG_CONFIG_HOME", folder.string()},
                                                     {"PULSE_RUNTIME_PATH", (folder / "pulse").string()},
                                                     {"PULSE_STATE_PATH", (folder / "pulse").string()}};
        auto started = spawn({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--system=false", "--use-pid-file=false",
                              "--exit-idle-time=-1", "--disallow-exit", "--high-priority=no", "--realtime=no",
                              "--load=module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1",
                              "--load=module-null-sink sink_name=bench_sink"},
                             own, false);
        if (!started)
            return;
        process.emplace(std::move(*started));
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
            const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (listening) {
                environment = {{"PULSE_SERVER", "unix:" + socket.string()},
                               {"PIPEWIRE_RUNTIME_DIR", folder.string()},
                               {"QUORAVEL_AUDIO_OUTPUT", "pulse"}};
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        process.reset();
    }
    ~SoundServer() {
        process.reset();
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
    bool running() const { return !environment.empty(); }
};

// Reads the child's output until a line `word` comes (true), it leaves, or
// the deadline passes.
bool awaitWord(Child& child, const std::string& word, std::chrono::seconds deadline, std::string& seen) {
    const auto end = Clock::now() + deadline;
    char buffer[4096];
    while (Clock::now() < end) {
        if (seen.find(word + "\n") != std::string::npos)
            return true;
        pollfd readable{child.output, POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(child.output, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find(word + "\n") != std::string::npos;
}

// Drops what the child says from now on, so a full pipe never holds it.
void drain(Child& child) {
    char buffer[4096];
    pollfd readable{child.output, POLLIN, 0};
    while (::poll(&readable, 1, 0) > 0 && ::read(child.output, buffer, sizeof buffer) > 0) {
    }
}

void BM_PlayingCpu(benchmark::State& state) {
    if (!haveDisplay(state) || !haveProgram(state))
        return;
    if (!localServiceDeployment()) {
        state.SkipWithError("the local service did not start; nothing to play");
        return;
    }
    const bool smoke = quoravel::bench::smoke();
    const auto settle = std::chrono::milliseconds(smoke ? 1000 : 3000);
    const auto window = std::chrono::milliseconds(smoke ? 2000 : 20000);
    SoundServer sound;
    quoravel::bench::TempFolder fullHome("playing-full"), rootHome("playing-root");
    // The program's resources, not the benchmark's folder's.
    const std::string resources = (fs::path(kQuoravelProgram).parent_path() / "resources").string();
    auto environmentFor = [&](const fs::path& home) {
        auto env = programEnvironment(home);
        env["QUORAVEL_RESOURCES"] = resources;
        if (sound.running())
            env.insert(sound.environment.begin(), sound.environment.end());
        else
            env["QUORAVEL_AUDIO_OUTPUT"] = "null";
        // As scripts/run: no accessibility bus to look for without a session
        // bus, and no PipeWire configuration to complain of where none is.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            env["GTK_A11Y"] = "none";
        if (!fs::exists("/usr/share/pipewire/client.conf") && !fs::exists("/etc/pipewire/client.conf"))
            env["PIPEWIRE_DEBUG"] = "0";
        return env;
    };
    double full = 0, root = 0;
    for (auto _ : state) {
        auto fullSide = spawn({selfPath(), "--playing", "full"}, environmentFor(fullHome.path), true);
        auto rootSide = spawn({selfPath(), "--playing", "root"}, environmentFor(rootHome.path), true);
        if (!fullSide || !rootSide) {
            state.SkipWithError("the program could not be started");
            return;
        }
        std::string fullSaid, rootSaid;
        if (!awaitWord(*fullSide, "playing", std::chrono::seconds(150), fullSaid) ||
            !awaitWord(*rootSide, "playing", std::chrono::seconds(150), rootSaid)) {
            std::fprintf(stderr, "bench_idle: a side did not come to play.\nfull player: %s\nroot page: %s\n",
                         fullSaid.c_str(), rootSaid.c_str());
            state.SkipWithError("a side did not come to play");
            return;
        }
        std::this_thread::sleep_for(settle);
        drain(*fullSide);
        drain(*rootSide);
        auto fullBefore = cpuSeconds(fullSide->pid), rootBefore = cpuSeconds(rootSide->pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(window);
        auto fullAfter = cpuSeconds(fullSide->pid), rootAfter = cpuSeconds(rootSide->pid);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!fullBefore || !rootBefore || !fullAfter || !rootAfter) {
            state.SkipWithError("a side left before it was measured");
            return;
        }
        full = 100.0 * (*fullAfter - *fullBefore) / wall;
        root = 100.0 * (*rootAfter - *rootBefore) / wall;
    }
    state.counters["full_player_playing_cpu_percent"] = full;
    state.counters["root_playing_cpu_percent"] = root;
    state.counters["playing_difference_points"] = full - root;
    state.counters["with_sound_server"] = sound.running() ? 1 : 0;
}
BENCHMARK(BM_PlayingCpu)->Iterations(1)->Unit(benchmark::kSecond);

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
    if (!logInOnce(state, home.path))
        return;
    const auto env = programEnvironment(home.path);
    std::vector<double> program, bare;
    for (auto _ : state) {
        auto b = spawnToFirstFrame({kBareWindowProgram}, {});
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
    if (argc > 2 && std::strcmp(argv[1], "--playing") == 0)
        return playingWindow(std::strcmp(argv[2], "full") == 0 ? Goal::PlayInFullPlayer : Goal::PlayOnRootPage);
    if (argc > 1 && std::strcmp(argv[1], "--log-in") == 0)
        return playingWindow(Goal::LogIn);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
