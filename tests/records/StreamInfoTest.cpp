#include "RecordSamples.h"

#include "records/StreamInfo.h"

#include "platform/foundation/Base64.h"

#include <gtest/gtest.h>

using namespace quoravel;
using namespace quoravel::test;
using nlohmann::json;

namespace {

class StreamInfoTest : public ScrambleKeyFixture {
protected:
    const StreamScrambleKey& key() { return StreamScrambleKey::installed(); }
    std::string scrambled(const std::string& plain) { return StreamInfo::scramble(plain, key()); }
};

} // namespace

TEST_F(StreamInfoTest, scrambleIsXorWithTheKeyThenBase64) {
    // "A" ^ "Q" = 0x10; base64 of one byte 0x10 is "EA==".
    EXPECT_EQ(StreamInfo::scramble("A", key()), "EA==");
    EXPECT_EQ(StreamInfo::unscramble("EA==", key()), "A");
}

TEST_F(StreamInfoTest, keyIndexRestartsAfter53Bytes) {
    std::string plain(54, 'A');
    auto bytes = platform::Base64::decode(StreamInfo::scramble(plain, key()));
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 54u);
    EXPECT_EQ((*bytes)[53], static_cast<char>('A' ^ testScrambleKey[0]));
    EXPECT_EQ((*bytes)[52], static_cast<char>('A' ^ testScrambleKey[52]));
}

TEST_F(StreamInfoTest, readsUnscrambledUrls_andWritesThemScrambledAgain) {
    json j = {{"hls_url", scrambled("https://stream.example.test/a/master.m3u8")},
              {"url", scrambled("https://stream.example.test/a/audio.m4a")}};
    auto info = StreamInfo::fromJson(j);
    ASSERT_TRUE(info.hlsUrl() && info.url());
    EXPECT_EQ(info.hlsUrl()->absoluteString(), "https://stream.example.test/a/master.m3u8");
    EXPECT_EQ(info.url()->absoluteString(), "https://stream.example.test/a/audio.m4a");
    EXPECT_EQ(info.jsonObject(), j);
    auto back = StreamInfo::fromJson(info.jsonObject());
    EXPECT_EQ(back.hlsUrl(), info.hlsUrl());
    EXPECT_EQ(back.url(), info.url());
}

TEST_F(StreamInfoTest, unusableMembers_leaveOnlyTheirOwnFieldEmpty) {
    const std::string good = scrambled("https://stream.example.test/x.mp3");
    struct Row {
        const char* name;
        json hls;
    };
    const Row rows[] = {
        {"a number", 12},
        {"outside the base64 alphabet", "ab$d"},
        {"with a line break", good.substr(0, 4) + "\n" + good.substr(4)},
        {"unpadded", "QQ"},
        {"empty text", ""},
        {"no URL once unscrambled", scrambled("not a url")},
        {"null", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto info = StreamInfo::fromJson({{"hls_url", row.hls}, {"url", good}});
        EXPECT_FALSE(info.hlsUrl());
        ASSERT_TRUE(info.url());
        EXPECT_FALSE(info.jsonObject().contains("hls_url"));
    }
    EXPECT_EQ(StreamInfo::fromJson(json::object()).jsonObject(), json::object());
    EXPECT_FALSE(StreamInfo::fromJson(json::array()).url());
}

TEST_F(StreamInfoTest, equality_comparesPreferredUrls) {
    auto a = platform::Url::parse("https://s.example.test/a.m3u8");
    auto b = platform::Url::parse("https://s.example.test/b.mp3");
    auto c = platform::Url::parse("https://s.example.test/c.mp3");
    EXPECT_EQ(StreamInfo(a, b), StreamInfo(a, c)) << "same HLS, different plain";
    EXPECT_EQ(StreamInfo(a, std::nullopt), StreamInfo(std::nullopt, a)) << "HLS of one is plain of the other";
    EXPECT_NE(StreamInfo(a, b), StreamInfo(std::nullopt, b));
    EXPECT_EQ(StreamInfo(), StreamInfo());
}

TEST(StreamScrambleKeyTest, malformedKeyIsRefused_withoutQuotingIt) {
    const std::string wrong[] = {
        std::string(testScrambleKey).substr(0, 52),
        std::string(testScrambleKey) + "A",
        std::string(testScrambleKey).substr(0, 52) + "a",
        std::string(testScrambleKey).substr(0, 52) + "1",
        "",
    };
    for (const auto& text : wrong) {
        auto r = StreamScrambleKey::fromText(text);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().description.empty());
        if (!text.empty()) {
            EXPECT_EQ(r.error().text().find(text.substr(0, 10)), std::string::npos);
        }
        EXPECT_FALSE(StreamScrambleKey::install(text));
    }
    EXPECT_TRUE(StreamScrambleKey::fromText(testScrambleKey));
}

TEST(StreamScrambleKeyTest, readingWithoutAnInstalledKey_isABrokenInvariant) {
    // The threadsafe style runs the statement in a freshly started test
    // program, where nothing has installed a key.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(StreamInfo::fromJson(json::object()), "Stream scramble key not installed");
}
