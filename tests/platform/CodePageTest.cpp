/*
 * Checks the static CodePage conversion between a two-byte code page and Unicode, one character at
 * a time. DecodeChar returns the number of bytes it used: 1 or 2, 0 at a zero byte, and -1 for an
 * incomplete or invalid sequence. EncodeChar returns the number of bytes written, or -1 when the
 * code point has no form. The last test calls EncodeChar from eight threads at once.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using lumiq::CodePage;

TEST(CodePage, LeadBytesAreExactly0x81To0xFE)
{
    // Every byte value is checked, so both edges are covered: 0x80 and 0x81, and 0xFE and 0xFF.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(CodePage::IsLeadByte(static_cast<unsigned char>(b)), b >= 0x81 && b <= 0xFE) << b;
}

TEST(CodePage, AsciiMapsToItself)
{
    // Starts at 1 because byte 0 is end of text and decodes to 0 consumed bytes, not 1.
    for (int b = 1; b < 0x80; ++b) {
        char c = char(b);
        char32_t cp = 0;
        EXPECT_EQ(CodePage::DecodeChar(&c, 1, &cp), 1);
        EXPECT_EQ(cp, char32_t(b));
        char out[2] = {};
        EXPECT_EQ(CodePage::EncodeChar(char32_t(b), out), 1);
        EXPECT_EQ(out[0], c);
    }
}

TEST(CodePage, ZeroByteIsTheEndOfText)
{
    // cp starts at 7, so the check below shows that DecodeChar writes 0 into it rather than
    // leaving it alone.
    char32_t cp = 7;
    EXPECT_EQ(CodePage::DecodeChar("\0", 1, &cp), 0);
    EXPECT_EQ(cp, 0u);
}

struct Pair {
    const char* gbk;
    char32_t codePoint;
};

// Each Pair is decoded and then encoded again, so both directions must agree on the same two
// bytes.
class CodePageTwoByte : public testing::TestWithParam<Pair> {};

TEST_P(CodePageTwoByte, ConvertsBothWays)
{
    const Pair p = GetParam();
    char32_t cp = 0;
    ASSERT_EQ(CodePage::DecodeChar(p.gbk, 2, &cp), 2);
    EXPECT_EQ(cp, p.codePoint);
    char out[2] = {};
    ASSERT_EQ(CodePage::EncodeChar(p.codePoint, out), 2);
    EXPECT_EQ(std::string(out, 2), std::string(p.gbk, 2));
}

INSTANTIATE_TEST_SUITE_P(Chinese, CodePageTwoByte,
                         testing::Values(Pair{"\xD6\xD0", U'中'}, Pair{"\xCE\xC4", U'文'}, Pair{"\xC9\xCF", U'上'},
                                         Pair{"\xCF\xDF", U'线'}, Pair{"\xA1\xA1", U'\u3000'},
                                         Pair{"\x81\x40", U'\u4E02'}));

TEST(CodePage, UnmappableCodePointHasNoBytes)
{
    char out[2] = {'x', 'y'};
    EXPECT_EQ(CodePage::EncodeChar(U'\U0001F600', out), -1); // outside the basic plane
    EXPECT_EQ(CodePage::EncodeChar(U'\uAC00', out), -1);     // Hangul syllable, not in GBK
    // U+E000 + 0x1000 is U+F000, a private-use code point.
    EXPECT_EQ(CodePage::EncodeChar(U'\uE000' + 0x1000, out), -1);
}

TEST(CodePage, LeadByteAtTheEndIsNoCharacter)
{
    char32_t cp = 0;
    EXPECT_EQ(CodePage::DecodeChar("\xD6", 1, &cp), -1);
    // A zero byte after a lead byte gives -1, not the 0 of end of text.
    EXPECT_EQ(CodePage::DecodeChar("\xD6\0", 2, &cp), -1);
    // A length of 0 gives -1 even though the buffer holds "abc", so only the given length is read.
    EXPECT_EQ(CodePage::DecodeChar("abc", 0, &cp), -1);
}

TEST(CodePage, InvalidTrailByteIsNoCharacter)
{
    char32_t cp = 0;
    EXPECT_EQ(CodePage::DecodeChar("\xD6\x20", 2, &cp), -1);
    EXPECT_EQ(CodePage::DecodeChar("\xD6\xFF", 2, &cp), -1);
}

TEST(CodePage, TablesAreSafeToBuildFromManyThreads)
{
    std::vector<std::thread> threads;
    std::vector<int> results(8, 0);
    for (int i = 0; i < 8; ++i) {
        // Each thread writes only its own slot of results, and the threads are joined before the
        // slots are read, so the vector needs no lock.
        threads.emplace_back([&results, i] {
            char out[2];
            results[i] = CodePage::EncodeChar(U'中', out);
        });
    }
    for (auto& t : threads)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, 2);
}
