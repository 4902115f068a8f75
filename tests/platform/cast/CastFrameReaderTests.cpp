#include "platform/services/cast/CastEnvelope.h"
#include "platform/services/cast/CastFrameReader.h"
#include "platform/services/cast/CastReceiverStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quoravel::platform {
namespace {

CastEnvelope text(std::string payload) {
    return CastEnvelope{"receiver-0", "sender-0", "urn:x-cast:com.google.cast.receiver", false, std::move(payload)};
}

TEST(CastFrameReaderTest, framesSplitAnywhere_decodeInOrder) {
    std::string stream = text("one").encodeFrame() +
                         CastEnvelope{"web-1", "sender-0", "urn:x-cast:a.b", true, std::string("\0\xff", 2)}.encodeFrame() +
                         text(std::string(CastEnvelope::maxBodySize - 200, 'x')).encodeFrame();
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(step);
        CastFrameReader reader;
        std::vector<CastEnvelope> frames;
        for (std::size_t i = 0; i < stream.size(); i += step)
            ASSERT_TRUE(reader.feed(std::string_view(stream).substr(i, step), frames));
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].payload, "one");
        EXPECT_TRUE(frames[1].binary);
        EXPECT_EQ(frames[1].payload, std::string("\0\xff", 2));
        EXPECT_EQ(frames[1].sourceId, "web-1");
        EXPECT_EQ(frames[2].payload.size(), CastEnvelope::maxBodySize - 200);
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(CastFrameReaderTest, brokenStream_staysFailed) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string invalidUtf8 = text("\xc3\x28").encodeFrame();
    std::vector<Case> cases = {
        {"length over 64 KiB", std::string("\x00\x01\x00\x01", 4)},
        {"body that is not a message", std::string("\x00\x00\x00\x03\xff\xff\xff", 7)},
        {"text that is not UTF-8", invalidUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CastFrameReader reader;
        std::vector<CastEnvelope> frames;
        EXPECT_FALSE(reader.feed(c.bytes, frames));
        EXPECT_TRUE(reader.failed());
        EXPECT_FALSE(reader.feed(text("later").encodeFrame(), frames));
        EXPECT_TRUE(frames.empty());
    }
}

TEST(CastReceiverReplyTest, shapes) {
    auto status = CastReceiverReply::parse(
        R"({"type":"RECEIVER_STATUS","requestId":4,"status":{"applications":[{"appId":"A","sessionId":"s","transportId":"t","namespaces":[{"name":"urn:x-cast:x"}]}],"volume":{"level":1.5,"muted":true}}})");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, CastReceiverReply::Kind::Status);
    EXPECT_EQ(status->requestId, 4);
    ASSERT_NE(status->status.application("A"), nullptr);
    EXPECT_EQ(status->status.application("A")->namespaces, std::vector<std::string>{"urn:x-cast:x"});
    EXPECT_EQ(status->status.volumeLevel, 1.0f);
    EXPECT_EQ(status->status.muted, true);

    auto other = CastReceiverReply::parse(R"({"type":"MULTIZONE_STATUS","anything":[1,2]})");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->kind, CastReceiverReply::Kind::Other);

    // Entries for applications we could not talk to are left out; the
    // status they came in is still read.
    auto partial = CastReceiverReply::parse(
        R"({"type":"RECEIVER_STATUS","status":{"applications":[{"appId":"A"},{"appId":"B","sessionId":"s"},7,)"
        R"({"appId":"C","sessionId":"s","transportId":"t","statusText":3,"namespaces":"x"}],"volume":{"level":0.5}}})");
    ASSERT_TRUE(partial);
    ASSERT_EQ(partial->status.applications.size(), 1u);
    EXPECT_EQ(partial->status.applications[0].applicationId, "C");
    EXPECT_EQ(partial->status.applications[0].transportId, "t");
    EXPECT_EQ(partial->status.volumeLevel, 0.5f);

    for (const char* bad : {
             R"([1,2])",
             R"({"requestId":1})",
             R"({"type":"RECEIVER_STATUS"})",
             R"({"type":"RECEIVER_STATUS","status":{"volume":{"level":"loud"}}})",
             R"({"type":"RECEIVER_STATUS","requestId":"1","status":{}})",
             R"({"responseType":"GET_APP_AVAILABILITY","availability":{"A":true}})",
         })
        EXPECT_FALSE(CastReceiverReply::parse(bad)) << bad;
}

TEST(CastReceiverReplyTest, messageNestedPastTheLimit_refusedWhole) {
    // Any type is taken as some status; a 10,000-deep member is not.
    EXPECT_FALSE(CastReceiverReply::parse(R"({"type":"MULTIZONE_STATUS","anything":)" + std::string(10000, '[') +
                                          std::string(10000, ']') + "}"));
}

} // namespace
} // namespace quoravel::platform
