#pragma once

// What the playback benchmarks share: a generated tone, a loopback HTTP
// server for it, and the anchor they measure against, a bare libmpv client.

#include <httplib.h>
#include <mpv/client.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <thread>

namespace quoravel::bench {

inline void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

inline std::string sineWav(double seconds) {
    const int rate = 44100;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::string out = "RIFF";
    putLE(out, 36 + frames * 2, 4);
    out += "WAVEfmt ";
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, 1, 2);
    putLE(out, rate, 4);
    putLE(out, rate * 2, 4);
    putLE(out, 2, 2);
    putLE(out, 16, 2);
    out += "data";
    putLE(out, frames * 2, 4);
    for (std::uint32_t n = 0; n < frames; ++n)
        putLE(out, static_cast<std::uint16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * 440 * n / rate))), 2);
    return out;
}

// Serves one tone of the given length as "/tone.wav", with byte ranges.
class ToneServer {
public:
    explicit ToneServer(double seconds) : wav_(sineWav(seconds)) {
        server_.Get("/tone.wav", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Accept-Ranges", "bytes");
            res.set_content(wav_, "audio/wav");
        });
        // Headers and body go out in two writes; without this, Nagle may hold
        // the body behind a delayed ACK, a stall of tens of milliseconds in
        // whichever side's load it falls.
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ToneServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tone.wav"; }

private:
    std::string wav_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// The anchor: libmpv driven directly, with the layer's engine settings.
class BareMpvClient {
public:
    BareMpvClient() {
        std::setlocale(LC_NUMERIC, "C");
        handle_ = mpv_create();
        for (auto [name, value] :
             {std::pair{"config", "no"}, {"load-scripts", "no"}, {"ytdl", "no"}, {"osc", "no"},
              {"load-stats-overlay", "no"}, {"load-osd-console", "no"}, {"load-auto-profiles", "no"},
              {"terminal", "no"}, {"input-default-bindings", "no"}, {"input-vo-keyboard", "no"}, {"vo", "null"},
              {"vid", "no"}, {"sid", "no"}, {"audio-display", "no"}, {"ao", "null"}, {"idle", "yes"},
              {"keep-open", "yes"}, {"pause", "yes"}, {"tls-verify", "yes"}})
            mpv_set_option_string(handle_, name, value);
        mpv_initialize(handle_);
        mpv_observe_property(handle_, 1, "time-pos", MPV_FORMAT_DOUBLE);
    }
    ~BareMpvClient() { mpv_terminate_destroy(handle_); }

    // Seconds from the load to ready (the first playback restart after the
    // file loaded) or, with `untilProgress`, to the first advanced clock.
    // NaN when it did not get there.
    double load(const std::string& url, bool untilProgress) {
        if (!stop())
            return std::nan("");
        int pause = untilProgress ? 0 : 1;
        mpv_set_property(handle_, "pause", MPV_FORMAT_FLAG, &pause);
        const auto start = std::chrono::steady_clock::now();
        const char* command[] = {"loadfile", url.c_str(), "replace", nullptr};
        mpv_command(handle_, command);
        bool loaded = false, ready = false;
        while (true) {
            mpv_event* event = mpv_wait_event(handle_, 10);
            if (event->event_id == MPV_EVENT_NONE)
                return std::nan("");
            if (event->event_id == MPV_EVENT_FILE_LOADED)
                loaded = true;
            if (event->event_id == MPV_EVENT_PLAYBACK_RESTART && loaded)
                ready = true;
            if (event->event_id == MPV_EVENT_PROPERTY_CHANGE && ready && untilProgress) {
                auto* property = static_cast<mpv_event_property*>(event->data);
                if (property->format == MPV_FORMAT_DOUBLE && *static_cast<double*>(property->data) > 0)
                    break;
            }
            if (ready && !untilProgress)
                break;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    // Ends the file loaded before, untimed, and drops its events: the
    // layer's callers let their previous item go before they time a load,
    // and ending a loaded file costs about as much as loading one.
    bool stop() {
        const char* command[] = {"stop", nullptr};
        mpv_command(handle_, command);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            int idle = 0;
            if (mpv_get_property(handle_, "idle-active", MPV_FORMAT_FLAG, &idle) >= 0 && idle) {
                while (mpv_wait_event(handle_, 0)->event_id != MPV_EVENT_NONE) {
                }
                return true;
            }
            mpv_wait_event(handle_, 0.1);
        }
        return false;
    }

    mpv_handle* handle_ = nullptr;
};

} // namespace quoravel::bench
