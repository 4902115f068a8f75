#pragma once

#include "road/RoadCatalogue.h"

#include <nlohmann/json.hpp>

#include <string>

// The switching road's catalogue: the road's users with setwaves of their
// own, one of them three quarters of an hour long. The test command makes
// its media before the tests start, as it does the road's.
namespace quoravel::test::switching {

using nlohmann::json;

struct Setwave {
    const char* id;
    const char* key;
    const char* name;
};
inline const Setwave shortWave{"20", "/maker/short-wave/", "Short Wave"};
// Three quarters of an hour in 271 ten-second parts, each held a tenth of a
// second as a far server holds it: the engine reads a stream ahead as fast
// as the service gives it (some 70 parts a second here, unheld), and this
// one takes 27 s however fast the machine, far longer than the steps from
// its start to a switch.
inline const Setwave longWave{"21", "/maker/long-wave/", "Long Wave"};
inline const Setwave nextWave{"22", "/maker/next-wave/", "Next Wave"};
inline const Setwave lastWave{"23", "/maker/last-wave/", "Last Wave"};

inline nlohmann::json catalogue() {
    auto catalogue = roadCatalogue();
    auto setwave = [](const Setwave& s, int seconds, const char* audio, const char* colour) {
        return json{{"id", std::stoi(s.id)}, {"key", s.key},     {"name", s.name},     {"user", "/maker/"},
                    {"seconds", seconds},    {"audio", audio},   {"frequency", 440}, {"color", colour},
                    {"sections", json::array()}};
    };
    auto heldLongWave = setwave(longWave, 2700, "sine", "#00aa33");
    heldLongWave["part_delay_ms"] = 100;
    catalogue["setwaves"] = json::array({setwave(shortWave, 60, "sine", "#aa3300"),
                                         heldLongWave,
                                         setwave(nextWave, 120, "noise", "#3355cc"),
                                         setwave(lastWave, 120, "sine", "#cc33aa")});
    catalogue["browse"] = json::array(
        {{{"slug", "all"},
          {"title", "Everything"},
          {"setwaves", {shortWave.key, longWave.key, nextWave.key, lastWave.key}}}});
    return catalogue;
}

} // namespace quoravel::test::switching
