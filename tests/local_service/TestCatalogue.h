#pragma once

#include <nlohmann/json.hpp>

namespace quoravel::test {

// The test command makes the local service's media for the catalogues here
// before the tests start (tests/support/media/MakeTestMedia.cpp lists them):
// one a test writes that is missing there has them made by its first start.

// A small catalogue, so the first start's ffmpeg work stays short.
inline nlohmann::json smallCatalogue() {
    using nlohmann::json;
    return {
    {"account", {{"email", "tester@quoravel.test"}, {"password", "right-password"}, {"user", "/tester/"}}},
    {"stream_scramble_key", "PLACEHOLDERKEYNOTAREALDEPLOYMENTVALUEREPLACEMEXXXXXXX"},
    {"configuration", {{"feature_switches", {{"tracklist", true}}}, {"upload_log_interval", 60}}},
    {"users", json::array({{{"key", "/tester/"}, {"username", "tester"}, {"name", "Test Listener"}, {"color", "#112233"}},
                           {{"key", "/maker/"}, {"username", "maker"}, {"name", "Tone Maker"}, {"color", "#445566"}}})},
    {"setwaves",
     json::array({{{"id", 11},
                   {"key", "/maker/first-tone/"},
                   {"name", "First Tone"},
                   {"user", "/maker/"},
                   {"seconds", 24},
                   {"audio", "sine"},
                   {"frequency", 440},
                   {"color", "#aa3300"},
                   {"sections", json::array({{{"start", 0}, {"chapter", "Opening"}},
                                             {{"start", 12}, {"track", "Second Half"}, {"artist", "Tone Maker"}}})}},
                  {{"id", 12},
                   {"key", "/maker/some-noise/"},
                   {"name", "Some Noise"},
                   {"user", "/maker/"},
                   {"seconds", 12},
                   {"audio", "noise"},
                   {"color", "#00aa33"}}})},
    {"browse", json::array({{{"slug", "all"}, {"title", "Everything"}, {"setwaves", {"/maker/first-tone/", "/maker/some-noise/"}}}})},
};
}

// The small catalogue with a tone of sixteen minutes more: some 7.7 MB of
// audio, far more than the system buffers for a client that reads nothing.
inline nlohmann::json longToneCatalogue() {
    auto catalogue = smallCatalogue();
    catalogue["setwaves"].push_back({{"id", 13}, {"key", "/maker/long-tone/"}, {"name", "Long Tone"},
                                     {"user", "/maker/"}, {"seconds", 960}, {"audio", "sine"},
                                     {"frequency", 330}, {"color", "#3300aa"}});
    return catalogue;
}

} // namespace quoravel::test
