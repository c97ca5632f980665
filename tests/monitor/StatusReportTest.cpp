/*
 * Checks the text conversions and renderers that turn a StatusSnapshot or a StateChange into
 * output: GBK to UTF-8 and back, JSON string quoting, ISO UTC times, and the status JSON, plain
 * text, change line and Waybar line. The parameterised suites share TextCase, whose name is the
 * test name. ThreeContacts builds one contact per state, carrying a quote, a line break, markup
 * characters and an undecodable byte, so each renderer's escaping can be compared on the same
 * data.
 */
#include "monitor/StatusReport.h"

#include "tests/support/Gbk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumiq::test {
namespace {

// What each undecodable byte becomes in the expected outputs; the cases show one per bad byte, not
// one per bad run.
const std::string kFffd = "\xEF\xBF\xBD";

struct TextCase {
    const char* name;
    std::string input;
    std::string expected;
};

// Prints only the case name, so a failing parameter is reported by name instead of raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class Utf8FromGbkTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(Utf8FromGbkTest, ConvertsAndReplacesWhatHasNoCharacter)
{
    EXPECT_EQ(Utf8FromGbk(GetParam().input), GetParam().expected);
}

// A lead byte at the end becomes one kFffd, as does 0xFF between its neighbours; the zero-byte
// case uses the length-taking constructor, so the conversion must work by length and not stop at
// the first zero.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8FromGbkTest,
                         ::testing::Values(TextCase{"Ascii", "10001 ab", "10001 ab"},
                                           TextCase{"Chinese", Gbk("张三在线"), "张三在线"},
                                           TextCase{"LeadByteAtTheEnd", Gbk("张") + "\xD5", "张" + kFffd},
                                           // The byte after a stray lead byte is kept as itself.
                                           TextCase{"LeadByteBeforeADigit",
                                                    "\xD5"
                                                    "1",
                                                    kFffd + "1"},
                                           TextCase{"NeverACharacter",
                                                    "a\xFF"
                                                    "b",
                                                    "a" + kFffd + "b"},
                                           TextCase{"ZeroByteInside", std::string("a\0b", 3), std::string("a\0b", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text GBK cannot hold, invalid UTF-8 and a sequence cut short all give nullopt instead of a
// partial result, while empty input gives an empty string.
TEST(GbkFromUtf8Test, TypedAccountsBecomeTheirStoredFormOrNothing)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::optional<std::string> gbk;
    };
    for (const Case& c : {
             Case{"ascii", "shop:x 1", "shop:x 1"},
             Case{"chinese", "茶叶小铺", Gbk("茶叶小铺")},
             Case{"mixed", "书虫2手书", Gbk("书虫2手书")},
             Case{"empty", "", ""},
             Case{"no GBK form", "a\xF0\x9F\x98\x80", std::nullopt},
             Case{"invalid UTF-8", "\xD5\xC5", std::nullopt}, // GBK bytes typed in another locale
             Case{"cut short", "\xE8\x8C", std::nullopt},
         }) {
        EXPECT_EQ(GbkFromUtf8(c.utf8), c.gbk) << c.name;
        // Only cases with a GBK form are converted back, and each must return exactly the typed
        // text.
        if (c.gbk)
            EXPECT_EQ(Utf8FromGbk(*c.gbk), c.utf8) << c.name;
    }
}

class JsonStringTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonStringTest, EscapesAndAlwaysGivesValidUtf8) { EXPECT_EQ(JsonString(GetParam().input), GetParam().expected); }

// Invalid UTF-8 becomes one kFffd per byte: the two-byte overlong form gives two, the surrogate
// three, and the four bytes past the last code point four, with the following x kept; other
// control bytes, zero included, get four-hex-digit escapes.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(TextCase{"Plain", "wang", "\"wang\""},
                      TextCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      TextCase{"LineBreaksAndTab", "a\nb\r\tc", "\"a\\nb\\r\\tc\""},
                      TextCase{"OtherControls", std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
                      TextCase{"ChineseAndFourBytes", "张三\xF0\x9F\x98\x80", "\"张三\xF0\x9F\x98\x80\""},
                      TextCase{"OverlongSlash", "\xC0\xAF", "\"" + kFffd + kFffd + "\""},
                      TextCase{"Surrogate", "\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\""},
                      TextCase{"CutShort", "\xE5\xBC", "\"" + kFffd + kFffd + "\""},
                      TextCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80x",
                               "\"" + kFffd + kFffd + kFffd + kFffd + "x\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusReportTest, TimesAreUtcSecondsInIsoForm)
{
    EXPECT_EQ(IsoUtc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoUtc(1797154138999), "2026-12-13T09:28:58Z");
    // -1 gives the second before the epoch, so milliseconds are floored toward negative infinity;
    // cutting toward zero would give 1970-01-01T00:00:00Z.
    EXPECT_EQ(IsoUtc(-1), "1969-12-31T23:59:59Z");
}

// Only the first contact is Online, so counts come out as 1 of 3; the empty rule fields render as
// follow, follow and default.
StatusSnapshot ThreeContacts()
{
    StatusSnapshot snapshot;
    snapshot.refreshing = true;
    snapshot.lastPass = 1797154138000;
    snapshot.contacts = {
        {0, "10001", Gbk("王"), ReportedState::Online, 1797154000000, 1797154138000, {}},
        {1, "tb\"1", "line\nbreak", ReportedState::Offline, std::nullopt, 1796000000000, {}},
        {2, "a<b>&", "\xFF", ReportedState::Unknown, std::nullopt, std::nullopt, {}},
    };
    return snapshot;
}

TEST(StatusReportTest, StatusJsonHoldsEveryFieldInListOrder)
{
    StatusSnapshot snapshot = ThreeContacts();
    snapshot.snoozedUntil = 1797156000000;
    // Silent, Remind and None render as silent, remind and none.
    snapshot.contacts[1].rule = ReminderRule{RuleChoice::Silent, RuleChoice::Remind, RuleSound::None};
    const std::string follow = "\"rule\": {\"online\": \"follow\", \"offline\": \"follow\", \"sound\": \"default\"}";
    // Contacts keep list order; the quote and line break are JSON-escaped, markup characters pass
    // unchanged, the bad byte becomes kFffd, and the line ends with a newline.
    EXPECT_EQ(
        RenderStatusJson(snapshot),
        "{\"online\": 1, \"total\": 3, \"refreshing\": true, \"last_pass\": \"2026-12-13T09:28:58Z\", "
        "\"snoozed_until\": \"2026-12-13T10:00:00Z\", \"contacts\": ["
        "{\"kind\": 0, \"kind_name\": \"QQ号\", \"account\": \"10001\", \"nickname\": \"王\", "
        "\"state\": \"online\", \"since\": \"2026-12-13T09:26:40Z\", \"last_online\": \"2026-12-13T09:28:58Z\", " +
            follow +
            "}, "
            "{\"kind\": 1, \"kind_name\": \"淘宝账号\", \"account\": \"tb\\\"1\", \"nickname\": \"line\\nbreak\", "
            "\"state\": \"offline\", \"since\": null, \"last_online\": \"2026-11-30T00:53:20Z\", "
            "\"rule\": {\"online\": \"silent\", \"offline\": \"remind\", \"sound\": \"none\"}}, "
            "{\"kind\": 2, \"kind_name\": \"阿里巴巴贸易通\", \"account\": \"a<b>&\", \"nickname\": \"" +
            kFffd + "\", \"state\": \"unknown\", \"since\": null, \"last_online\": null, " + follow + "}]}\n");

    // An empty snapshot still writes every top-level key, with null times and an empty array.
    EXPECT_EQ(RenderStatusJson(StatusSnapshot{}),
              "{\"online\": 0, \"total\": 0, \"refreshing\": false, \"last_pass\": null, \"snoozed_until\": null, "
              "\"contacts\": []}\n");
}

TEST(StatusReportTest, StatusTextHasOneLinePerContactThenTheCount)
{
    // The nickname's line break becomes a space so each contact keeps one line, the quote stays
    // unescaped, and the last line counts Online contacts against all.
    EXPECT_EQ(RenderStatusText(ThreeContacts()), "QQ号\t10001\t王\t在线\n"
                                                 "淘宝账号\ttb\"1\tline break\t不在线或隐身\n"
                                                 "阿里巴巴贸易通\ta<b>&\t" +
                                                     kFffd +
                                                     "\t未知\n"
                                                     "1/3 在线\n");
    EXPECT_EQ(RenderStatusText(StatusSnapshot{}), "0/0 在线\n");
}

TEST(StatusReportTest, ChangeIsOneJsonLine)
{
    StateChange change{1797154138000, 0, "10001", Gbk("王"), ReportedState::Offline, true};
    EXPECT_EQ(RenderChangeJson(change),
              "{\"time\": \"2026-12-13T09:28:58Z\", \"kind\": 0, \"account\": \"10001\", \"nickname\": \"王\", "
              "\"state\": \"offline\", \"reminded\": true}\n");
}

TEST(StatusReportTest, WaybarLineEscapesMarkupInItsTooltip)
{
    // Unlike the status JSON, the tooltip turns <, > and & into entities and the line break into a
    // space; 1 of 3 gives 33.
    EXPECT_EQ(RenderWaybarJson(ThreeContacts()),
              "{\"text\": \"1/3\", \"tooltip\": \"10001 (王) 在线\\ntb\\\"1 (line break) 不在线或隐身\\n"
              "a&lt;b&gt;&amp; (" +
                  kFffd + ") 未知\", \"class\": \"some-online\", \"percentage\": 33}\n");
}

TEST(StatusReportTest, WaybarClassAndPercentage)
{
    struct Case {
        int online;
        int total;
        const char* cssClass;
        int percentage;
    };
    // 0 of 0 gives none-online and 0 without dividing by zero; 2 of 3 gives 67 and 1 of 200 gives
    // 1, so a half rounds up; Unknown rows count only toward the total.
    for (const Case& c : {Case{0, 0, "none-online", 0}, Case{0, 3, "none-online", 0}, Case{2, 3, "some-online", 67},
                          Case{3, 3, "some-online", 100}, Case{1, 200, "some-online", 1}}) {
        StatusSnapshot snapshot;
        for (int i = 0; i < c.total; ++i)
            snapshot.contacts.push_back(
                {0, "1", "", i < c.online ? ReportedState::Online : ReportedState::Unknown, {}, {}, {}});
        const std::string line = RenderWaybarJson(snapshot);
        SCOPED_TRACE(line);
        EXPECT_NE(line.find("\"text\": \"" + std::to_string(c.online) + "/" + std::to_string(c.total) + "\""),
                  std::string::npos);
        EXPECT_NE(line.find(std::string("\"class\": \"") + c.cssClass + "\""), std::string::npos);
        // The trailing brace shows percentage is the last field.
        EXPECT_NE(line.find("\"percentage\": " + std::to_string(c.percentage) + "}"), std::string::npos);
    }
}

} // namespace
} // namespace lumiq::test
