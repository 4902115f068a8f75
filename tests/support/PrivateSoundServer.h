#pragma once

#include "platform/foundation/Error.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::test {

// A PulseAudio sound server of the test's own: a child process with a
// runtime folder of its own, no configuration read from the machine, a
// socket in that folder and one null sink (the default) that takes whatever
// is played and shows it on its monitor source. Ended and reaped when the
// object goes. `running()` is false, with `failure()` saying why, when the
// server could not be started (not installed, refused to start).
//
// Made and used on one thread. Spawns `pulseaudio` and `parec`.
class PrivateSoundServer {
public:
    static constexpr const char* SinkName = "quoravel_test_sink";
    static constexpr const char* SinkDescription = "Quoravel Test Sink";

    explicit PrivateSoundServer(std::chrono::seconds deadline = std::chrono::seconds(10));
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& failure() const { return failure_; }
    // "unix:<folder>/native".
    std::string address() const;

    // Points this process's sound clients at the server until it goes:
    // PULSE_SERVER names it, XDG_RUNTIME_DIR and PIPEWIRE_RUNTIME_DIR name
    // its folder (where no PipeWire listens, so a PipeWire client tried
    // first finds nothing) and PIPEWIRE_REMOTE is unset. Set before the
    // sound client starts; what was there before comes back at the end.
    class ProcessEnvironment {
    public:
        explicit ProcessEnvironment(const PrivateSoundServer& server);
        ~ProcessEnvironment();
        ProcessEnvironment(const ProcessEnvironment&) = delete;
        ProcessEnvironment& operator=(const ProcessEnvironment&) = delete;

    private:
        std::map<std::string, std::optional<std::string>> saved_;
    };

    // What reached the sink while it was recorded: 16-bit mono samples at
    // `SampleRate`, read from its monitor by `parec`.
    class Recording {
    public:
        static constexpr int SampleRate = 44100;
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;
        // Bytes recorded so far (the recorder writes as it goes).
        std::uintmax_t bytesSoFar() const;
        // Ends the recorder and gives everything it took.
        std::vector<std::int16_t> stop();

    private:
        friend class PrivateSoundServer;
        Recording(pid_t pid, std::filesystem::path file) : pid_(pid), file_(std::move(file)) {}
        pid_t pid_;
        std::filesystem::path file_;
    };
    // What `pactl list sink-inputs` says of the streams playing now (their
    // properties among it); fails when `pactl` can't run.
    platform::Result<std::string> sinkInputs() const;
    // Disconnects every client with a stream playing, as the server does to
    // one that breaks its protocol; how many it dropped.
    platform::Result<int> dropPlayingClients() const;

    // Starts recording the sink's monitor; fails when `parec` can't start.
    platform::Result<std::unique_ptr<Recording>> record() const;

    // Root mean square of `samples` over the loudest window of `window`
    // samples, and the frequency of that window counted by zero crossings.
    struct Loudest {
        double rms = 0;
        double frequency = 0;
    };
    static Loudest loudestWindow(const std::vector<std::int16_t>& samples, std::size_t window = 4410);

private:
    std::vector<std::string> childEnvironment() const;
    // Runs pactl against the server; what it printed.
    platform::Result<std::string> pactl(const std::vector<std::string>& arguments) const;
    // Runs one line of the server's own command language.
    platform::Result<void> command(const std::string& line) const;

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string failure_;
    mutable int recordings_ = 0;
};

} // namespace quoravel::test
