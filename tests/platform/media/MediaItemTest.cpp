#include "platform/media/MediaItem.h"

#include <gtest/gtest.h>

#include <string>

namespace quoravel::test {
namespace {

using platform::MediaItem;
using platform::MediaItemStatus;

// A refused stream URL is quoted in the item's error, which the audio
// player prints and the event log may carry: never with the user name or
// password it held, even where the quote is cut short.
TEST(MediaItemTest, refusedStreamURL_isQuotedWithoutItsUserNameOrPassword) {
    struct Case {
        const char* name;
        std::string url;
    } cases[] = {
        {"plain HTTP", "http://listener:secret-word@cdn.example.test/setwave.mp3"},
        {"another scheme", "ftp://listener:secret-word@cdn.example.test/setwave.mp3"},
        {"a user name alone", "ftp://listener-name@cdn.example.test/setwave.mp3"},
        // Cut at 200 characters, the quote would end inside the password.
        {"a long user name", "ftp://" + std::string(190, 'u') + ":secret-word@cdn.example.test/setwave.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = MediaItem::forStreamURL(c.url);
        ASSERT_EQ(item->status(), MediaItemStatus::Failed);
        ASSERT_TRUE(item->error());
        const std::string& words = item->error()->description;
        EXPECT_NE(words.find("stream URL refused"), std::string::npos) << words;
        EXPECT_NE(words.find("cdn.example.test/setwave.mp3"), std::string::npos) << words;
        for (const char* secret : {"secret", ":sec", "listener", "uuuuuuuu"})
            EXPECT_EQ(words.find(secret), std::string::npos) << secret << " in " << words;
    }
}

} // namespace
} // namespace quoravel::test
