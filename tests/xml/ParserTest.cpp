/*
 * Tests how CXmlDoc parses text into its index of element entries and the status text each
 * document gets. Each entry holds a start offset and length, links to its parent, first child and
 * next and previous siblings, a level and flags. ParseStatus runs one table of documents through
 * both the constructor and SetDocumentText and expects the same result from each. The other tests
 * inspect entries directly and cover recovery from unended and mismatched tags, index growth in
 * segments, very deep nesting, the text-length limit, zero bytes and reparsing.
 */
#include "xml/CXmlDoc.h"

#include "tests/xml/XmlIndexCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lumiq;
using lumiq::testing::CheckXmlIndex;

namespace {

// One ParseStatus row: its printed name, the text, whether it is well formed and the status text,
// "" when there is none.
struct StatusCase {
    const char* name;
    std::string text;
    bool wellFormed;
    std::string status;
};
// ctest names a case by its printed parameter: the case's name, not its bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ParseStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ParseStatus, GivesThisResultAndStatus)
{
    const StatusCase& c = GetParam();
    CXmlDoc doc(c.text);
    EXPECT_EQ(doc.IsDocumentWellFormed(), c.wellFormed);
    EXPECT_EQ(doc.GetStatusText(), c.status);
    EXPECT_EQ(CheckXmlIndex(doc), "");
    // A default-constructed document given the same text later must report the same result and
    // status as the constructor.
    CXmlDoc again;
    EXPECT_EQ(again.SetDocumentText(c.text), c.wellFormed);
    EXPECT_EQ(again.GetStatusText(), c.status);
}

// Rows cover empty text, a slash swallowed by an unquoted value, end tags that close over unended
// children or name no open tag, two roots, text around the root and a digit-led name. When an
// error is met in the loop and the document also lacks a root or has two, the later no-root or
// sibling text wins.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseStatus,
    ::testing::Values(
        StatusCase{"Empty", "", false, "Empty document"}, StatusCase{"EmptyElementTag", "<a/>", true, ""},
        StatusCase{"QuotedAttribute", "<a b='x'/>", true, ""},
        StatusCase{"UnquotedValueSwallowsTheSlash", "<a b=x/>", false, "Element 'a' at offset 0 not ended"},
        StatusCase{"EndTagClosesUnendedChild", "<r><a></r>", false,
                   "End tag 'r' at offset 7 does not match start tag 'a' at offset 3"},
        StatusCase{"StrayEndTagFirst", "</x><r/>", false, "No start tag for end tag 'x' at offset 0"},
        StatusCase{"TwoRoots", "<a/><b/>", false, "Root element has sibling"},
        StatusCase{"TextAroundTheRoot", "text<r/>more", true, ""},
        StatusCase{"DeclarationOnly", "<?xml version='1.0'?>\r\n", false, "No root element"},
        StatusCase{"UnterminatedCData", "<r><![CDATA[x", false, "CDATA Section at offset 3 unterminated"},
        StatusCase{"DigitNameOnly", "<1/>", false, "No root element"},
        StatusCase{"DigitNameInside", "<r><1/></r>", false, "Incorrect tag name character at offset 3"},
        StatusCase{"EndTagClosesTwoUnended", "<r><a><b></r>", false,
                   "End tag 'r' at offset 10 does not match start tag 'b' at offset 6"},
        StatusCase{"StrayEndTagInside", "<r></s></r>", false, "No start tag for end tag 's' at offset 3"},
        StatusCase{"RootNotEnded", "<r>x", false, "Element 'r' at offset 0 not ended"},
        StatusCase{"UnendedChildrenBecomeRoots", "<r><a>", false, "Root element has sibling"},
        // The no-root and sibling texts replace errors met in the loop.
        StatusCase{"StrayEndTagOnly", "</x>", false, "No root element"},
        StatusCase{"SiblingAfterClosedUnended", "<a><b></a><c/>", false, "Root element has sibling"},
        // An end tag names a start tag by its name up to "=", "[" or "]".
        StatusCase{"EndNameStopsAtEquals", "<a=b></a>", true, ""},
        StatusCase{"EndNameMustEndTheStartName", "<ab></a>", false, "No start tag for end tag 'a' at offset 4"},
        StatusCase{"GreaterThanInComment", "<r><!-- a > b --></r>", true, ""},
        StatusCase{"GreaterThanInValue", "<r a='>'/>", true, ""},
        StatusCase{"DoctypeWithSubset", "<!DOCTYPE r [<!ENTITY e 'x'>]>\r\n<r>&e;</r>", true, ""},
        StatusCase{"DoubleByteText", "<r>\xd6\xd0\xce\xc4</r>", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Parser, EmptyElementTagHasOnlyAStartTag)
{
    CXmlDoc doc("<a/>");
    // Entry 0 is the document, so the root is entry 1 and the used count of 2 includes entry 0.
    const ElementEntry& a = doc.Entry(1);
    // An empty-element tag is all start tag: its 4 bytes are the whole length, and the end tag
    // length is 0.
    EXPECT_EQ(a.StartTagLength(), 4u);
    EXPECT_EQ(a.EndTagLength(), 0u);
    EXPECT_EQ(a.length, 4u);
    EXPECT_EQ(doc.Entry(0).firstChild, 1u);
    EXPECT_EQ(doc.GetUsedCount(), 2);
}

// The expectations show that a first child's prev names the last sibling: a's prev is 4 (c), and
// r's prev is 1, itself, as the only root. The last sibling's next is 0, and only a first child
// carries EF_FIRST. Row 0 is a placeholder, since the loop starts at 1.
TEST(Parser, EntriesHoldOffsetsLinksAndLevels)
{
    const std::string text = "<r>\r\n <a x='1'>t</a  >\r\n <b/>\r\n <c><d/></c>\r\n</r>";
    CXmlDoc doc(text);
    ASSERT_TRUE(doc.IsDocumentWellFormed());
    ASSERT_EQ(doc.GetUsedCount(), 6);
    struct Expect {
        const char* tag;
        int level;
        ElementNumber parent, firstChild, next, prev;
        bool first;
    } expected[] = {{"", 0, 0, 0, 0, 0, false},     {"<r>", 0, 0, 2, 0, 1, true},  {"<a x='1'>", 1, 1, 0, 3, 4, true},
                    {"<b/>", 1, 1, 0, 4, 2, false}, {"<c>", 1, 1, 5, 0, 3, false}, {"<d/>", 2, 4, 0, 0, 5, true}};
    for (ElementNumber n = 1; n < 6; ++n) {
        const ElementEntry& e = doc.Entry(n);
        const Expect& x = expected[n];
        EXPECT_EQ(text.substr(e.start, e.StartTagLength()), x.tag) << n;
        EXPECT_EQ(e.Level(), x.level) << n;
        EXPECT_EQ(e.parent, x.parent) << n;
        EXPECT_EQ(e.firstChild, x.firstChild) << n;
        EXPECT_EQ(e.next, x.next) << n;
        EXPECT_EQ(e.prev, x.prev) << n;
        EXPECT_EQ(e.Has(EF_FIRST), x.first) << n;
    }
    EXPECT_EQ(text.substr(doc.Entry(2).start, doc.Entry(2).length), "<a x='1'>t</a  >");
    // The end tag "</a  >" counts its spaces: 6 bytes.
    EXPECT_EQ(doc.Entry(2).EndTagLength(), 6u);
    // Nothing follows "</r>", so the root's length is the whole text.
    EXPECT_EQ(doc.Entry(1).length, text.size());
}

TEST(Parser, UnendedElementKeepsOnlyItsStartTag)
{
    // a's end tag is never found, so its length is its 3-byte start tag. r still ends at "</r>"
    // and reaches offset 10, and the document entry gets EF_DOC_BAD.
    CXmlDoc doc("<r><a></r>");
    const ElementEntry& r = doc.Entry(1);
    const ElementEntry& a = doc.Entry(2);
    EXPECT_TRUE(a.Has(EF_UNENDED));
    EXPECT_EQ(a.length, 3u);
    EXPECT_EQ(a.EndTagLength(), 0u);
    EXPECT_EQ(r.length, 10u);
    EXPECT_FALSE(r.Has(EF_UNENDED));
    EXPECT_TRUE(doc.Entry(0).Has(EF_DOC_BAD));
    EXPECT_EQ(CheckXmlIndex(doc), "");
}

TEST(Parser, ChildrenOfAnUnendedElementBecomeItsFollowingSiblings)
{
    // When r's end tag closes a, a's children b (3) and c (4) move up to become r's children after
    // a. They get parent 1 and level 1, c loses EF_FIRST, and a is left with no child.
    CXmlDoc doc("<r><a><b/><c/></r>");
    const ElementEntry& r = doc.Entry(1);
    EXPECT_EQ(r.firstChild, 2u);
    EXPECT_EQ(doc.Entry(2).next, 3u);
    EXPECT_EQ(doc.Entry(3).next, 4u);
    EXPECT_EQ(doc.Entry(2).firstChild, 0u);
    EXPECT_EQ(doc.Entry(r.firstChild).prev, 4u) << "r's last child is c";
    EXPECT_EQ(doc.Entry(3).parent, 1u);
    EXPECT_FALSE(doc.Entry(3).Has(EF_FIRST));
    EXPECT_EQ(doc.Entry(3).Level(), 1);
    EXPECT_EQ(CheckXmlIndex(doc), "");
}

TEST(Parser, BadContentMovesUpWithTheUnendedElement)
{
    // "<1>" at offset 9 marks bad content inside a. When "</s>" leaves a unended, a's flag passes
    // up to s rather than staying on a or reaching r.
    CXmlDoc doc("<r><s><a><1></s></r>");
    EXPECT_TRUE(doc.Entry(2).Has(EF_BAD_CONTENT)) << "s receives the flag of the unended a";
    EXPECT_FALSE(doc.Entry(3).Has(EF_BAD_CONTENT));
    EXPECT_FALSE(doc.Entry(1).Has(EF_BAD_CONTENT));
    EXPECT_EQ(doc.GetStatusText(), "Incorrect tag name character at offset 9");
}

TEST(Parser, FirstCapacityFollowsTheTextLengthAndNeverShrinks)
{
    // The text is 6407 bytes, so the first capacity is 6407 / 64 + 8 = 108 entries.
    std::string text = "<r>" + std::string(6400, ' ') + "</r>";
    CXmlDoc doc(text);
    EXPECT_EQ(doc.GetCapacity(), int(text.size() / 64 + 8));
    // A shorter text parsed later keeps the larger capacity.
    doc.SetDocumentText("<a/>");
    EXPECT_EQ(doc.GetCapacity(), int(text.size() / 64 + 8));
    CXmlDoc small;
    EXPECT_EQ(small.GetCapacity(), 8);
    // An empty document needs one entry, and 1 + 0 is within the 8 it has, so nothing grows.
    EXPECT_TRUE(small.GrowIndex(0)) << "1 + 0 is within the capacity";
    EXPECT_EQ(small.GetCapacity(), 8);
}

TEST(Parser, GrowIndexAddsAtMostOneSegmentAndFullSegmentsStayPut)
{
    CXmlDoc doc;
    // 70000 entries fill one 65536-entry segment, and a second holds the remaining 4464.
    doc.GrowIndex(70000);
    EXPECT_EQ(doc.GetCapacity(), 70000);
    ASSERT_EQ(doc.GetSegmentCount(), 2);
    EXPECT_EQ(doc.GetSegmentSize(0), 65536);
    EXPECT_EQ(doc.GetSegmentSize(1), 70000 - 65536);
    const ElementEntry* kept = &doc.Entry(5);
    // A request for a million adds at most one segment: the partial second segment grows to 65536
    // and a full third one is added, for 196608 entries.
    doc.GrowIndex(1000000);
    EXPECT_EQ(doc.GetCapacity(), 3 * 65536) << "cut at the end of the next segment";
    EXPECT_EQ(doc.GetSegmentSize(1), 65536);
    EXPECT_EQ(doc.GetSegmentSize(2), 65536);
    // Entry 5 lies in the full first segment, which is not moved, so its address survives growth.
    EXPECT_EQ(&doc.Entry(5), kept);
}

TEST(Parser, ManyElementsSpanSegmentsNumberedFrom0x10000)
{
    const int count = 70000;
    std::string text = "<r>";
    for (int i = 0; i < count; ++i)
        text += "<i>" + std::to_string(i) + "</i>";
    text += "</r>";
    CXmlDoc doc(text);
    ASSERT_TRUE(doc.IsDocumentWellFormed()) << doc.GetStatusText();
    EXPECT_EQ(doc.GetUsedCount(), count + 2);
    EXPECT_GE(doc.GetSegmentCount(), 2);
    // Element 0x10000 is the 65,535th item (entry 1 is r).
    ASSERT_TRUE(doc.FindChildElement("i"));
    ElementNumber n = doc.GetChildPosition();
    // Element 2 is the first i, so 65534 steps along next reach 0x10000, the item that holds
    // 65534.
    for (int i = 1; i < 65535; ++i)
        n = doc.Entry(n).next;
    EXPECT_EQ(n, 0x10000u);
    doc.IntoElement();
    EXPECT_EQ(doc.ElementText(n), "65534");
    EXPECT_EQ(CheckXmlIndex(doc), "");
}

// A million nested tags would overflow the stack if the parser recursed once per level.
TEST(Parser, DeepNestingNeedsNoRecursion)
{
    const int depth = 1000000;
    std::string open;
    open.reserve(depth * 3);
    for (int i = 0; i < depth; ++i)
        open += "<a>";
    {
        // Closed as unended at the end of the text, all become top-level.
        CXmlDoc unended(open);
        EXPECT_EQ(unended.GetStatusText(), "Root element has sibling");
        EXPECT_EQ(unended.GetUsedCount(), depth + 1);
        EXPECT_EQ(CheckXmlIndex(unended), "");
    }
    {
        CXmlDoc unended("<r>" + open + "</r>");
        EXPECT_EQ(unended.GetStatusText(), "End tag 'r' at offset " + std::to_string(3 * depth + 4) +
                                               " does not match start tag 'a' at offset " + std::to_string(3 * depth));
        // r's end tag closes all the a elements: r spans the whole text, and the innermost a is
        // moved up to be r's child.
        EXPECT_EQ(unended.Entry(1).length, std::uint32_t(3 * depth + 7));
        EXPECT_EQ(unended.Entry(depth + 1).parent, 1u);
        EXPECT_EQ(CheckXmlIndex(unended), "");
    }
    std::string closed = open;
    for (int i = 0; i < depth; ++i)
        closed += "</a>";
    {
        CXmlDoc doc(closed);
        EXPECT_TRUE(doc.IsDocumentWellFormed());
        // Entry depth sits at level depth - 1, stored in 16 bits, so only the low bits are
        // compared.
        EXPECT_EQ(doc.Entry(depth).Level(), (depth - 1) & 0xFFFF) << "levels keep 16 bits";
        EXPECT_EQ(CheckXmlIndex(doc), "");
        doc.FindElement();
        // Removing the root of a million-level tree leaves the document text empty.
        EXPECT_TRUE(doc.RemoveElement());
        EXPECT_EQ(doc.GetDocumentText(), "");
        EXPECT_EQ(CheckXmlIndex(doc), "");
    }
    std::string mismatched = "<r>" + open;
    for (int i = 0; i < depth; ++i)
        mismatched += "</b>";
    mismatched += "</r>";
    {
        CXmlDoc doc(mismatched);
        // The first "</b>" follows "<r>" and the open tags at offset 3 * depth + 3. No "</b>"
        // matches an open tag, and "</r>" still closes r over the whole text.
        EXPECT_EQ(doc.GetStatusText(), "No start tag for end tag 'b' at offset " + std::to_string(3 * depth + 3));
        EXPECT_EQ(doc.Entry(1).length, mismatched.size());
        EXPECT_EQ(CheckXmlIndex(doc), "");
    }
}

// Each unmatched end tag must not cost a search through every open tag that
// shares a leading part of its name: with a quadratic search this input
// takes minutes and runs past the test timeout.
TEST(Parser, UnmatchedEndTagsInADeepDocumentCostNoWalkEach)
{
    const int depth = 240000;
    std::string text = "<r>";
    for (int i = 1; i <= depth; ++i)
        text += "<a=" + std::to_string(i) + ">";
    const std::size_t firstStray = text.size();
    for (int i = 0; i < depth; ++i)
        text += "</a=x>";
    // "</a=2>" and "</a=1>" close elements 3 and 2. "</a=1></r>" is 10 bytes, so a=2 ends 10 bytes
    // before the end.
    text += "</a=2></a=1></r>";
    CXmlDoc doc(text);
    EXPECT_EQ(doc.GetStatusText(), "No start tag for end tag 'a=x' at offset " + std::to_string(firstStray));
    const ElementEntry& a2 = doc.Entry(3);
    EXPECT_EQ(a2.EndTagLength(), 6u) << "a=2 matched across the open tags above it";
    EXPECT_EQ(a2.start + a2.length, text.size() - 10);
    EXPECT_EQ(doc.Entry(2).EndTagLength(), 6u);
    EXPECT_EQ(doc.Entry(1).length, text.size());
    ASSERT_EQ(doc.GetUsedCount(), depth + 2);
    // The a elements opened inside a=2 are left unended when "</a=2>" closes it and become its
    // children.
    for (ElementNumber n : {4u, 5u, ElementNumber(depth + 1)}) {
        EXPECT_TRUE(doc.Entry(n).Has(EF_UNENDED)) << n;
        EXPECT_EQ(doc.Entry(n).parent, 3u) << n;
    }
    EXPECT_EQ(CheckXmlIndex(doc), "");
}

TEST(Parser, TextLongerThanOffsetsReachIsRefusedUnread)
{
    // Only the length is looked at; a text read past its first bytes would
    // fault here.
    XmlStr huge("<r/>");
    // kMaxTextLength + 1 is 2147483648 bytes, as the status text shows, so the text is refused by
    // its length alone.
    huge.size = kMaxTextLength + 1;
    const std::string status = "Text too long: 2147483648 bytes, at most 2147483647";
    CXmlDoc doc("<r><a/></r>");
    doc.FindChildElement("a");
    // A refused text clears the old document: the text becomes empty, only entry 0 remains and the
    // child position is reset.
    EXPECT_FALSE(doc.SetDocumentText(huge));
    EXPECT_EQ(doc.GetStatusText(), status);
    EXPECT_EQ(doc.GetDocumentText(), "");
    EXPECT_EQ(doc.GetUsedCount(), 1);
    EXPECT_EQ(doc.GetChildPosition(), 0u);
    EXPECT_EQ(CheckXmlIndex(doc), "");
    CXmlDoc constructed(huge);
    EXPECT_FALSE(constructed.IsDocumentWellFormed());
    EXPECT_EQ(constructed.GetStatusText(), status);
}

TEST(Parser, WholeStringEndsAtItsFirstZeroByteWhereverItLies)
{
    // A string is copied piece by piece; a zero byte ends it in the first
    // piece, on the edges between pieces and in a later one.
    std::string whole = "<r>" + std::string(50000, 'x') + "</r>";
    // Every text below is shorter than this one, so each must replace it completely.
    CXmlDoc doc(whole); // the next texts replace a longer one
    for (std::size_t zero : {std::string::npos, std::size_t(0), std::size_t(4), std::size_t(2047), std::size_t(2048),
                             std::size_t(2049), std::size_t(16384), std::size_t(40000), whole.size() - 1}) {
        std::string text = whole;
        // The text before the zero is kept. Only the uncut text keeps its "</r>" and parses as
        // well formed, and a zero at offset 0 leaves an empty document.
        if (zero != std::string::npos)
            text[zero] = '\0';
        const std::string expected = text.substr(0, zero);
        CXmlDoc byView;
        // Text passed as a string_view must be cut at the same zero and get the same status.
        byView.SetDocumentText(std::string_view(text));
        EXPECT_EQ(doc.SetDocumentText(text), zero == std::string::npos) << zero;
        EXPECT_EQ(doc.GetDocumentText(), expected) << zero;
        EXPECT_EQ(doc.GetStatusText(), byView.GetStatusText()) << zero;
        EXPECT_EQ(byView.GetDocumentText(), expected) << zero;
    }
}

TEST(Parser, ReparseDiscardsEditsAndPositions)
{
    CXmlDoc doc("<r><a/></r>");
    doc.FindChildElement("a");
    // AddChildElement adds entry 3, b, giving a used count of 4.
    doc.AddChildElement("b");
    EXPECT_EQ(doc.GetUsedCount(), 4);
    // ParseDocument reparses the current text, which yields four entries again. It resets both
    // positions to 0 and empties the deleted chain.
    EXPECT_TRUE(doc.ParseDocument());
    EXPECT_EQ(doc.GetUsedCount(), 4);
    EXPECT_EQ(doc.GetCurrentPosition(), 0u);
    EXPECT_EQ(doc.GetChildPosition(), 0u);
    EXPECT_EQ(doc.GetDeletedChain(), 0u);
    EXPECT_EQ(CheckXmlIndex(doc), "");
}

} // namespace

// "<" and ">" inside names and after a lead byte: where each start tag ends
// decides every offset after it.
TEST(Parser, MarkupBytesInsideNamesAndAfterLeadBytes)
{
    // An expected entry: its start offset, the length of its start tag and its whole length.
    struct Element {
        unsigned start, startTagLength, length;
    };
    const struct {
        const char* text;
        bool wellFormed;
        std::vector<Element> elements;
    } cases[] = {
        {"<r<a>x</r<a>", true, {{0, 5, 12}}},
        {"<r><a<b/></r>", true, {{0, 3, 13}, {3, 6, 6}}},
        {"<\xd6\xd0>x</\xd6\xd0>", true, {{0, 4, 10}}},
        {"<r><\xd6\xd0/><\xd6<>", false, {{0, 3, 3}, {3, 5, 5}, {8, 4, 4}}},
        {"<\xd6<r/>", true, {{0, 6, 6}}},
        {"<a\xd6></a\xd6>", false, {}},
        {"<r><a\xd6></a\xd6></r>", false, {{0, 3, 3}, {3, 13, 13}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlDoc doc(c.text);
        EXPECT_EQ(doc.IsDocumentWellFormed(), c.wellFormed);
        ASSERT_EQ(doc.GetUsedCount(), int(c.elements.size()) + 1);
        for (std::size_t i = 0; i < c.elements.size(); ++i) {
            const ElementEntry& e = doc.Entry(ElementNumber(i + 1));
            EXPECT_EQ(e.start, c.elements[i].start) << i + 1;
            EXPECT_EQ(e.StartTagLength(), c.elements[i].startTagLength) << i + 1;
            EXPECT_EQ(e.length, c.elements[i].length) << i + 1;
        }
        EXPECT_EQ(CheckXmlIndex(doc), "");
    }
}
