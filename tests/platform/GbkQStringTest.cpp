#include "platform/GbkQString.h"

#include <gtest/gtest.h>

#include <string>

using lumiq::GbkFromQString;
using lumiq::QStringFromGbk;

TEST(GbkQString, ConvertsBothWays)
{
    struct Case {
        std::string gbk;
        const char* utf8;
    } cases[] = {
        {"", ""},
        {"12345 (abc) ", "12345 (abc) "},
        {" \xC9\xCF\xCF\xDF\xC1\xCB", " \xE4\xB8\x8A\xE7\xBA\xBF\xE4\xBA\x86"}, // " 上线了"
        {"\xC9\xE8\xD6\xC3", "\xE8\xAE\xBE\xE7\xBD\xAE"},                       // "设置"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QStringFromGbk(c.gbk), QString::fromUtf8(c.utf8)) << c.utf8;
        EXPECT_EQ(GbkFromQString(QString::fromUtf8(c.utf8)), c.gbk) << c.utf8;
    }
}

TEST(GbkQString, BadBytesAndUnmappedCharactersAreMarked)
{
    // a lead byte without its trail byte at the end
    EXPECT_EQ(QStringFromGbk("ab\xC9"), QString("ab") + QChar(QChar::ReplacementCharacter));
    // a character with no GBK form (U+1F600) becomes one "?"
    EXPECT_EQ(GbkFromQString(QString::fromUtf8("a\xF0\x9F\x98\x80"
                                               "b")),
              "a?b");
    // a zero byte ends the text
    EXPECT_EQ(QStringFromGbk(std::string("ab\0cd", 5)), QString("ab"));
}
