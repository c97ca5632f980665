#include "monitor/ReminderText.h"

#include <gtest/gtest.h>

#include <string>

namespace lumiq {
namespace {

// GBK spelled out byte by byte, independent of the source file's charset.
const std::string kOnlineWord = "\xC9\xCF\xCF\xDF\xC1\xCB";  // 上线了
const std::string kOfflineWord = "\xCF\xC2\xCF\xDF\xC1\xCB"; // 下线了

struct TextCase {
    const char* name;
    std::string account;
    std::string nickname;
    bool online;
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ReminderTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReminderTextTest, BuildsAccountNicknameAndStateWord)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(BuildReminderText(c.account, c.nickname, c.online), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReminderTextTest,
                         ::testing::Values(
                             // Two blanks before the online word, one before the offline word.
                             TextCase{"OnlineWithNickname", "10001", "Ann", true, "10001 (Ann)  " + kOnlineWord},
                             TextCase{"OfflineWithNickname", "10001", "Ann", false, "10001 (Ann) " + kOfflineWord},
                             TextCase{"OnlineWithoutNickname", "10001", "", true, "10001 ()  " + kOnlineWord},
                             TextCase{"OfflineWithoutNickname", "shop", "", false, "shop () " + kOfflineWord},
                             // GBK texts pass through byte for byte, parentheses included.
                             TextCase{"GbkAccountAndNickname", "\xD5\xC5\xC8\xFD", "(\xC0\xEE)", false,
                                      "\xD5\xC5\xC8\xFD ((\xC0\xEE)) " + kOfflineWord}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusTextTest, RefreshingAndIdleTexts)
{
    EXPECT_EQ(RefreshingStatusText(), "\xD5\xFD\xD4\xDA\xCB\xA2\xD0\xC2\xD6\xD0...");
    EXPECT_EQ(IdleStatusText(), "");
}

} // namespace
} // namespace lumiq
