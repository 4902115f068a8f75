#pragma once

#include <nlohmann/json.hpp>

namespace quoravel::test {

// The test command makes the local service's media for the catalogues here
// before the tests start (tests/support/media/MakeTestMedia.cpp lists them):
// one a test writes that is missing there has them made by its first start.

// The road's catalogue: setwaves long enough that nothing ends by itself
// while the road walks, with sections to cross, and a third to queue so a
// reorder and a removal both show. Short to make (sine and noise).
inline nlohmann::json roadCatalogue() {
    using nlohmann::json;
    auto setwave = [](int id, const char* key, const char* name, int seconds, const char* audio, const char* colour,
                      json sections) {
        json s = {{"id", id},          {"key", key},     {"name", name},       {"user", "/maker/"},
                  {"seconds", seconds}, {"audio", audio}, {"frequency", 440}, {"color", colour},
                  {"sections", std::move(sections)}};
        return s;
    };
    return {
        {"account", {{"email", "tester@quoravel.test"}, {"password", "right-password"}, {"user", "/tester/"}}},
        {"stream_scramble_key", "PLACEHOLDERKEYNOTAREALDEPLOYMENTVALUEREPLACEMEXXXXXXX"},
        {"configuration", {{"feature_switches", {{"tracklist", true}, {"up_next", true}}}, {"upload_log_interval", 60}}},
        {"users", json::array({{{"key", "/tester/"}, {"username", "tester"}, {"name", "Test Listener"}, {"color", "#112233"}},
                               {{"key", "/maker/"}, {"username", "maker"}, {"name", "Tone Maker"}, {"color", "#445566"}}})},
        {"setwaves",
         json::array({setwave(11, "/maker/first-tone/", "First Tone", 120, "sine", "#aa3300",
                              json::array({{{"start", 0}, {"chapter", "Opening"}},
                                           {{"start", 60}, {"track", "Second Half"}, {"artist", "Tone Maker"}}})),
                      setwave(12, "/maker/some-noise/", "Some Noise", 90, "noise", "#00aa33", json::array()),
                      setwave(13, "/maker/third-wave/", "Third Wave", 90, "sine", "#3355cc",
                              json::array({{{"start", 0}, {"chapter", "Only Part"}}}))})},
        {"browse", json::array({{{"slug", "all"},
                                 {"title", "Everything"},
                                 {"setwaves", {"/maker/first-tone/", "/maker/some-noise/", "/maker/third-wave/"}}}})},
    };
}

} // namespace quoravel::test
