/*
 * Checks CXmlDoc::ScanToken by cutting whole texts into tokens and comparing kind, start, length,
 * flags and text with an expected list, by collecting the message of the first error token from
 * malformed texts, and by two single-token checks. ScanAll drives one TagScanner from offset 0 and
 * checks on every call that the scanner's next offset is where the token ends, so the tokens tile
 * the text with no gaps. Every token other than end of text must cover at least one byte, and end
 * of text comes as a zero-length token at the text's size.
 */
#include "xml/CXmlDoc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumiq;

namespace {

// Flags and text default to 0 and empty, so expected tokens of kinds without a name can leave them
// out.
struct Tok {
    int kind;
    int start;
    int length;
    int flags = 0;
    std::string text = {};
};

std::vector<Tok> ScanAll(const std::string& text)
{
    std::vector<Tok> out;
    TagScanner scanner(text.c_str(), 0);
    NodeToken token;
    // The guard ends the loop after 1000 tokens if the scanner never reports end of text.
    for (int guard = 0; guard < 1000; ++guard) {
        int kind = CXmlDoc::ScanToken(scanner, token);
        EXPECT_EQ(scanner.nextOffset, token.start + token.length);
        if (kind == kTokenEndOfText) {
            EXPECT_EQ(token.length, 0);
            EXPECT_EQ(token.start, int(text.size()));
            break;
        }
        // A token of at least one byte also means each call moves the scanner forward.
        EXPECT_GT(token.length, 0);
        out.push_back({kind, token.start, token.length, token.flags, token.text});
    }
    return out;
}

// Any nonzero flags print as " empty"; the text goes in quotes, so an empty text shows as ''.
std::string Describe(const std::vector<Tok>& toks)
{
    std::string s;
    for (const Tok& t : toks)
        s += "(" + std::to_string(t.kind) + " " + std::to_string(t.start) + "+" + std::to_string(t.length) +
             (t.flags ? " empty" : "") + " '" + t.text + "') ";
    return s;
}

struct SequenceCase {
    const char* name;
    std::string text;
    std::vector<Tok> tokens;
};
// ctest names a case by its printed parameter: the case's name, not its bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class TokenSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(TokenSequence, CutsTheTextIntoTheseTokens)
{
    const SequenceCase& c = GetParam();
    auto got = ScanAll(c.text);
    // Counts are asserted first so the loop below stays within both lists.
    ASSERT_EQ(got.size(), c.tokens.size()) << Describe(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.tokens[i].kind) << i << ": " << Describe(got);
        EXPECT_EQ(got[i].start, c.tokens[i].start) << i << ": " << Describe(got);
        EXPECT_EQ(got[i].length, c.tokens[i].length) << i << ": " << Describe(got);
        EXPECT_EQ(got[i].flags, c.tokens[i].flags) << i << ": " << Describe(got);
        EXPECT_EQ(got[i].text, c.tokens[i].text) << i << ": " << Describe(got);
    }
}

// In the first case the five tokens tile 30 bytes: 0+4, 4+5, 9+10, 19+8 and 27+3; "<a b=c/>" is
// expected with flags 0, so after an unquoted value the "/" does not make the tag empty. In
// "LeadBytePairsWithLessThanInText" the "<" at offset 2 is the trail byte of 0x81, so "a\x81<b" is
// one text token of 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenSequence,
    ::testing::Values(
        SequenceCase{"EmptyElementForms",
                     "<a/><a /><a b='c'/><a b=c/><a>",
                     {{XN_ELEMENT, 0, 4, TF_EMPTY_TAG, "a"},
                      {XN_ELEMENT, 4, 5, TF_EMPTY_TAG, "a"},
                      {XN_ELEMENT, 9, 10, TF_EMPTY_TAG, "a"},
                      {XN_ELEMENT, 19, 8, 0, "a"},
                      {XN_ELEMENT, 27, 3, 0, "a"}}},
        SequenceCase{
            "TextSpaceAndEndTag",
            "  \r\n<r>x > y</r  >\t",
            {{XN_SPACE, 0, 4}, {XN_ELEMENT, 4, 3, 0, "r"}, {XN_TEXT, 7, 5}, {kTokenEndTag, 12, 6}, {XN_SPACE, 18, 1}}},
        SequenceCase{"SpaceThenTextIsText", " x <a/>", {{XN_TEXT, 0, 3}, {XN_ELEMENT, 3, 4, TF_EMPTY_TAG, "a"}}},
        SequenceCase{"CommentHoldsGreaterThan",
                     "<r><!-- a > b --></r>",
                     {{XN_ELEMENT, 0, 3, 0, "r"}, {XN_COMMENT, 3, 14}, {kTokenEndTag, 17, 4}}},
        SequenceCase{"QuotedGreaterThanInTag", "<r a='>' b=\">\"/>", {{XN_ELEMENT, 0, 16, TF_EMPTY_TAG, "r"}}},
        SequenceCase{"CDataEndsAtFirstTerminator", "<![CDATA[a>]]>b]]>", {{XN_CDATA, 0, 14}, {XN_TEXT, 14, 4}}},
        SequenceCase{"ProcessingInstructionTarget",
                     "<?xml version='1.0'?><?pi?>",
                     {{XN_PROCINST, 0, 21, 0, "xml"}, {XN_PROCINST, 21, 6, 0, "pi?"}}},
        SequenceCase{"DoctypeWithInternalSubset",
                     "<!DOCTYPE r [ <!ENTITY x 'y>'> <!-- c > --> ]><r/>",
                     {{XN_DOCTYPE, 0, 46}, {XN_ELEMENT, 46, 4, TF_EMPTY_TAG, "r"}}},
        SequenceCase{"MarkupDeclarations",
                     "<!ELEMENT r ANY><!ATTLIST r a CDATA #IMPLIED>",
                     {{XN_DOCTYPE, 0, 16}, {XN_DOCTYPE, 16, 29}}},
        SequenceCase{"ErrorTokenStopsBeforeNextLessThan",
                     "<1 x<a/>",
                     {{kTokenError, 0, 4, 0, "Incorrect tag name character at offset 0"},
                      {XN_ELEMENT, 4, 4, TF_EMPTY_TAG, "a"}}},
        SequenceCase{"NameIsCutAtSlashOrSpace", "<a:b-c.d\tx='1'>", {{XN_ELEMENT, 0, 15, 0, "a:b-c.d"}}},
        // 0x81 pairs with the next byte, whatever it is, so "<" and ">" after
        // a lead byte are part of a character.
        SequenceCase{"LeadBytePairsWithLessThanInText", "a\x81<b", {{XN_TEXT, 0, 4}}},
        SequenceCase{"LeadBytePairsWithGreaterThanInName", "<r\x81>x>", {{XN_ELEMENT, 0, 6, 0, "r\x81>x"}}},
        SequenceCase{"TwoLeadBytesThenLessThanSplitsText",
                     "\xd6\xd0<a/>",
                     {{XN_TEXT, 0, 2}, {XN_ELEMENT, 2, 4, TF_EMPTY_TAG, "a"}}},
        SequenceCase{"LeadByteAtTheEndIsOneByte", "ab\x81", {{XN_TEXT, 0, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    std::string text;
    std::string message;
};
// ctest names a case by its printed parameter: the case's name, not its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class TokenError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TokenError, FirstErrorTokenCarriesThisMessage)
{
    const ErrorCase& c = GetParam();
    TagScanner scanner(c.text.c_str(), 0);
    NodeToken token;
    int kind;
    // Tokens before the first error are skipped; reaching end of text first fails the case.
    while ((kind = CXmlDoc::ScanToken(scanner, token)) != kTokenError) {
        ASSERT_NE(kind, kTokenEndOfText) << "no error token in " << c.text;
    }
    EXPECT_EQ(token.text, c.message);
    // The error token must lie within the text, even when the error is an unterminated construct
    // at the end.
    EXPECT_LE(token.start + token.length, int(c.text.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, TokenError,
    ::testing::Values(ErrorCase{"DigitName", "<1/>", "Incorrect tag name character at offset 0"},
                      ErrorCase{"SpaceAfterLessThan", "ab< x>", "Incorrect tag name character at offset 2"},
                      ErrorCase{"BangTag", "<r><!x>", "Incorrect ! tag at offset 3"},
                      ErrorCase{"SingleDashComment", "<!-x>", "Incorrect comment tag at offset 0"},
                      ErrorCase{"BracketTag", "<![x>", "Incorrect tag at offset 0"},
                      ErrorCase{"StartTagAtTheEnd", "<r><a", "Element tag at offset 3 unterminated"},
                      ErrorCase{"OpenQuoteAtTheEnd", "<r a='>", "Element tag at offset 0 unterminated"},
                      ErrorCase{"EndTagAtTheEnd", "</r", "Element end tag at offset 0 unterminated"},
                      ErrorCase{"CData", "<r><![CDATA[x", "CDATA Section at offset 3 unterminated"},
                      ErrorCase{"ProcessingInstruction", "<?xml", "Processing instruction at offset 0 unterminated"},
                      ErrorCase{"Comment", "<!-- x ->", "Comment at offset 0 unterminated"},
                      ErrorCase{"DoctypeSubset", "<!DOCTYPE r [", "Doctype at offset 0 unterminated"},
                      ErrorCase{"DeclarationQuote", "<!ENTITY x 'y>", "Doctype at offset 0 unterminated"},
                      ErrorCase{"LessThanAtTheEnd", "x<", "tag at offset 1 unterminated"},
                      ErrorCase{"BangAtTheEnd", "<!", "tag at offset 0 unterminated"},
                      ErrorCase{"DigitNameAtTheEnd", "<1", "tag at offset 0 unterminated"},
                      ErrorCase{"LeadByteAtTheEnd", "<a\x81", "Element tag at offset 0 unterminated"}),
    [](const auto& info) { return std::string(info.param.name); });

// Started at 3, on "</ab  >": tokenStart and tokenEnd are 5 and 6, the offsets of the "a" and the
// "b", the token covers offsets 3 to 9 for a length of 7, and it carries no text.
TEST(Tokenizer, EndTagNameIsDelimitedByTheScanner)
{
    const std::string text = "<r></ab  >";
    TagScanner scanner(text.c_str(), 3);
    NodeToken token;
    ASSERT_EQ(CXmlDoc::ScanToken(scanner, token), kTokenEndTag);
    EXPECT_EQ(scanner.tokenStart, 5);
    EXPECT_EQ(scanner.tokenEnd, 6);
    EXPECT_EQ(token.length, 7);
    EXPECT_TRUE(token.text.empty());
}

TEST(Tokenizer, NamesAreNotCopiedWhenTheScannerSaysSo)
{
    const std::string text = "<item a='1'>";
    TagScanner scanner(text.c_str(), 0);
    // With copyNames off the name is left uncopied, but nameOffset and nameLength still locate it
    // in the text: offset 1, length 4.
    scanner.copyNames = false;
    NodeToken token;
    ASSERT_EQ(CXmlDoc::ScanToken(scanner, token), XN_ELEMENT);
    EXPECT_TRUE(token.text.empty());
    EXPECT_EQ(text.substr(std::size_t(token.nameOffset), std::size_t(token.nameLength)), "item");
}

} // namespace
