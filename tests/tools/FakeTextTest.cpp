/*
 * Checks the text helpers with table and round-trip cases. Percent decoding must keep malformed
 * escapes as literal text. Percent encoding of all 256 byte values must decode back unchanged.
 * Markup escaping must cover the markup characters. Conversion between GBK and UTF-8 must work
 * both ways, and Utf8ToGbk must give a false result for input it cannot convert.
 */
#include "tools/FakeText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace lumiq::fake {
namespace {

TEST(FakeText, PercentDecodeTakesOnlyWellFormedEscapes)
{
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"abc", "abc"}, {"a%20b", "a b"}, {"%D6%d0", "\xD6\xD0"}, {"a+b", "a+b"}, // '+' is no space in a request target
        {"%", "%"},     {"%4", "%4"},     {"%zz%41", "%zzA"},     {"100%", "100%"}, {"%00x", std::string("\0x", 2)},
    };
    // Streaming c.in makes a failing case name its input.
    for (const Case& c : cases)
        EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

TEST(FakeText, PercentEncodeRoundTripsEveryByte)
{
    std::string all;
    // Every byte value, NUL and high bytes included, goes through the encoder.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    // The encoded text must decode back to the input and hold only safe characters.
    std::string encoded = PercentEncode(all);
    EXPECT_EQ(PercentDecode(encoded), all);
    for (char c : encoded) {
        auto b = static_cast<unsigned char>(c);
        EXPECT_TRUE(std::isalnum(b) || std::strchr("-._~!$'()*,;:@/%", b)) << int(b);
    }
    // Space and '&' must be escaped, while '/', ':' and '@' stay literal.
    EXPECT_EQ(PercentEncode("a b&c"), "a%20b%26c");
    EXPECT_EQ(PercentEncode("/x:y@z"), "/x:y@z");
}

TEST(FakeText, EscapeMarkupEscapesEveryMarkupCharacter)
{
    EXPECT_EQ(EscapeMarkup("<a href=\"x\">Tom & 'Jerry'</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
    EXPECT_EQ(EscapeMarkup("\xD6\xD0"), "\xD6\xD0"); // bytes beyond ASCII pass unchanged
}

TEST(FakeText, GbkAndUtf8ConvertBothWays)
{
    const std::string gbk = "QQ\xD6\xD0\xCE\xC4"; // "QQ中文"
    const std::string utf8 = "QQ\xE4\xB8\xAD\xE6\x96\x87";
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
    ASSERT_TRUE(Utf8ToGbk(utf8));
    EXPECT_EQ(*Utf8ToGbk(utf8), gbk);
    // The lone lead byte becomes the UTF-8 replacement character U+FFFD.
    EXPECT_EQ(GbkToUtf8("a\x81"), "a\xEF\xBF\xBD"); // a lead byte without its trail byte
}

TEST(FakeText, Utf8ToGbkRefusesWhatItCannotConvert)
{
    const char* bad[] = {
        "\xC3",             // cut short
        "\xC0\xAF",         // overlong
        "\xED\xA0\x80",     // a surrogate
        "\xF0\x9F\x98\x80", // an emoji: no GBK form
        "\xFF",
    };
    for (const char* text : bad)
        EXPECT_FALSE(Utf8ToGbk(text)) << text;
}

} // namespace
} // namespace lumiq::fake
