#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace quoravel::platform;

namespace {

TEST(UuidTest, random_isVersion4InUpperCaseStandardForm) {
    for (int i = 0; i < 200; ++i) {
        std::string text = Uuid::random().string();
        SCOPED_TRACE(text);
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t j = 0; j < text.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23)
                EXPECT_EQ(text[j], '-');
            else
                EXPECT_NE(std::string("0123456789ABCDEF").find(text[j]), std::string::npos);
        }
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    }
}

TEST(UuidTest, random_doesNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i)
        seen.insert(Uuid::random().string());
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(UuidTest, parse_acceptsEitherCaseAndRejectsOtherText) {
    auto uuid = Uuid::random();
    EXPECT_EQ(Uuid::parse(uuid.string()), uuid);

    auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(lower->bytes()[0], 0xE6);
    EXPECT_EQ(lower->bytes()[15], 0x5F);

    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "{621E1F8-C36C-495A-93FC-0C247A3E6E5}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Uuid::parse(bad));
    }
}

} // namespace
