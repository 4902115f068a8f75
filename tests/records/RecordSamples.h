/*
 * Supplies JSON samples that the record readers accept, along with a fixture that installs a
 * scramble key. The samples nest: a setwave holds a user, pictures, a tag and two sections. Each
 * call builds a new value, so a test can damage its copy without touching another's.
 */
#pragma once

#include "records/StreamScrambleKey.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quoravel::test {

// A key made up for the tests; it has nothing to do with any deployment's.
inline constexpr char testScrambleKey[] = "QWERTYUIOPASDFGHJKLZXCVBNMMNBVCXZLKJHGFDSAPOIUYTREWQX";

// Has all eight sizes, since leaving one out makes pictures unreadable. The stem lets a test tell
// a user's pictures from a setwave's.
inline nlohmann::json samplePictures(const std::string& stem = "https://img.example.test/p") {
    return {{"small", stem + "/small.jpg"},       {"thumbnail", stem + "/thumb.jpg"},
            {"medium_mobile", stem + "/mm.jpg"},  {"medium", stem + "/m.jpg"},
            {"large", stem + "/l.jpg"},           {"320wx320h", stem + "/320.jpg"},
            {"extra_large", stem + "/xl.jpg"},    {"640wx640h", stem + "/640.jpg"}};
}

inline nlohmann::json sampleUser() {
    return {{"url", "https://www.example.test/dj-one/"},
            {"username", "dj-one"},
            {"name", "DJ One"},
            {"key", "/dj-one/"},
            {"pictures", samplePictures("https://img.example.test/u")},
            {"following", true},
            {"follower_count", 1234},
            {"city", "Leeds"},
            {"country", "UK"},
            {"biog", "Plays records."},
            {"is_current_user", false}};
}

// Both keys contain %20 on purpose: the track's is decoded on reading, the artist's stays as
// received.
inline nlohmann::json sampleTrackSection(int position, std::optional<int> start) {
    nlohmann::json s = {{"section_type", "track"},
                        {"position", position},
                        {"track",
                         {{"artist", {{"url", "https://www.example.test/artist/a/"},
                                      {"name", "Artist A"},
                                      {"key", "/artist/a%20b/"},
                                      {"slug", "artist-a"}}},
                          {"url", "https://www.example.test/track/t/"},
                          {"name", "Track T"},
                          {"key", "/track/t%20one/"},
                          {"slug", "track-t"}}}};
    // Without a start the key is left out, not set to null, because a null start time makes a
    // section unreadable. The test is for presence, so a start of 0 is written.
    if (start)
        s["start_time"] = *start;
    return s;
}

inline nlohmann::json sampleChapterSection(int position, std::optional<int> start) {
    nlohmann::json s = {{"section_type", "chapter"}, {"chapter", "Intro"}, {"position", position}};
    if (start)
        s["start_time"] = *start;
    return s;
}

// The extra braces around the tag make an array of one object. The two sections become an array as
// well, since the library builds an object only from pairs that begin with a string.
inline nlohmann::json sampleSetwave(const std::string& key = "/dj-one/night-set/") {
    return {{"description", "A long night."},
            {"play_count", 42},
            {"key", key},
            {"created_time", "2016-03-07T09:05:02Z"},
            {"audio_length", 3600},
            {"name", "Night Set"},
            {"url", "https://www.example.test/dj-one/night-set/"},
            {"tags", {{{"url", "https://www.example.test/discover/house/"}, {"name", "House"}, {"key", "/discover/house/"}}}},
            {"sections", {sampleTrackSection(0, 0), sampleChapterSection(1, 300)}},
            {"pictures", samplePictures()},
            {"favorited", false},
            {"reposted", true},
            {"is_listen_later", false},
            {"picture_primary_color", "1A2B3C"},
            {"user", sampleUser()}};
}

// Installs the test key for the test's lifetime.
class ScrambleKeyFixture : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the
    // key.
    void SetUp() override { ASSERT_TRUE(StreamScrambleKey::install(testScrambleKey)); }
};

} // namespace quoravel::test
