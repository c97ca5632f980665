/*
 * Tests the editing calls of CXmlDoc (adding, opening, rewriting and removing elements and nodes)
 * by checking the exact document bytes after each edit. Table-driven suites pair a starting text
 * and an edit lambda with the expected text. For refused edits they instead check that the text,
 * the used count, the three positions and the node state are all unchanged. After an edit,
 * EXPECT_INDEX runs the shared index checker, and most edits are also followed by
 * ExpectReparsesAlike, which parses the text afresh and compares element start offsets. Further
 * tests cover add-then-remove round trips, entry release and numbering, index growth across
 * segments, very deep nesting and the entity and CDATA encoders.
 */
#include "xml/CXmlDoc.h"

#include "tests/xml/XmlIndexCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace lumiq;
using lumiq::testing::CheckXmlIndex;

namespace {

// CheckXmlIndex returns an empty string when the index agrees with the text; otherwise its message
// shows up in the failed expectation.
#define EXPECT_INDEX(doc) EXPECT_EQ(CheckXmlIndex(doc), "")

// After any sequence of edits the text must parse back to the same shape.
void ExpectReparsesAlike(const CXmlDoc& edited)
{
    // A new document built from the edited bytes serves as the reference, so the edited index must
    // describe what a fresh parse would find.
    CXmlDoc fresh(edited.GetDocumentText());
    // Holds when fresh is well formed, and otherwise requires edited to be not well formed too: an
    // edit may only turn a well-formed document into text that still parses well formed.
    EXPECT_EQ(fresh.IsDocumentWellFormed(), edited.IsDocumentWellFormed() || fresh.IsDocumentWellFormed());
    std::vector<std::uint32_t> a, b;
    // Entry 0 is skipped in both loops because real elements start at number 1; the fresh list is
    // compared unsorted, so the fresh parse is expected to number elements in text order.
    for (ElementNumber n = 1; n < ElementNumber(fresh.GetUsedCount()); ++n)
        a.push_back(fresh.Entry(n).start);
    // Edited numbers follow allocation order and keep released entries, so deleted ones are
    // dropped and the rest sorted by start before comparing.
    for (ElementNumber n = 1; n < ElementNumber(edited.GetUsedCount()); ++n) {
        if (!edited.Entry(n).Has(EF_DELETED))
            b.push_back(edited.Entry(n).start);
    }
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << edited.GetDocumentText();
}

// Builds a document step by step from a bare declaration; "<?xml version='1.0'?>" plus CRLF is 21
// + 2 = 23 bytes, which is where each first element lands.
TEST(Editing, WorkedExampleByteForByte)
{
    CXmlDoc doc;
    doc.SetDocumentText("<?xml version='1.0'?>\r\n");
    EXPECT_EQ(doc.GetDocumentText().size(), 23u);
    EXPECT_EQ(doc.GetCurrentPosition(), 0u);

    // With no current position, AddElement appends after the last text, adding a CRLF, and makes
    // the new element current.
    ASSERT_TRUE(doc.AddElement("r"));
    EXPECT_EQ(doc.GetDocumentText(), "<?xml version='1.0'?>\r\n<r/>\r\n");
    const ElementNumber r = doc.GetCurrentPosition();
    EXPECT_EQ(doc.Entry(r).start, 23u);
    EXPECT_INDEX(doc);

    // Adding a child to the empty tag <r/> rewrites it as <r>...</r>; e starts at 23 +
    // len("<r>\r\n") = 28, and only the child position moves to it.
    ASSERT_TRUE(doc.AddChildElement("e"));
    EXPECT_EQ(doc.GetDocumentText(), "<?xml version='1.0'?>\r\n<r>\r\n<e/>\r\n</r>\r\n");
    const ElementNumber e = doc.GetChildPosition();
    EXPECT_EQ(doc.Entry(e).start, 28u);
    EXPECT_EQ(doc.GetCurrentPosition(), r);
    EXPECT_EQ(doc.Entry(r).StartTagLength(), 3u);
    EXPECT_EQ(doc.Entry(r).EndTagLength(), 4u);
    EXPECT_INDEX(doc);

    // IntoElement makes the child current and the old current the parent, leaving no child
    // position.
    ASSERT_TRUE(doc.IntoElement());
    EXPECT_EQ(doc.GetParentPosition(), r);
    EXPECT_EQ(doc.GetCurrentPosition(), e);
    EXPECT_EQ(doc.GetChildPosition(), 0u);

    // Text content is written inline between the tags, with no line breaks inside.
    ASSERT_TRUE(doc.AddChildElement("a", "1"));
    EXPECT_EQ(doc.GetDocumentText(), "<?xml version='1.0'?>\r\n<r>\r\n<e>\r\n<a>1</a>\r\n</e>\r\n</r>\r\n");
    EXPECT_INDEX(doc);

    // The & is encoded on the way in, and GetChildText decodes it back to the value that was
    // passed.
    ASSERT_TRUE(doc.AddChildElement("b", "x&y"));
    const std::string built = "<?xml version='1.0'?>\r\n<r>\r\n<e>\r\n<a>1</a>\r\n<b>x&amp;y</b>\r\n</e>\r\n</r>\r\n";
    EXPECT_EQ(doc.GetDocumentText(), built);
    EXPECT_EQ(doc.GetChildText(), "x&y");
    EXPECT_INDEX(doc);
    ExpectReparsesAlike(doc);

    // Reloading the same bytes shows that an edited document and a parsed one behave alike; inside
    // r with no current position, the next AddElement goes after the last child.
    ASSERT_TRUE(doc.SetDocumentText(built));
    ASSERT_TRUE(doc.FindElement());
    ASSERT_TRUE(doc.IntoElement());
    EXPECT_EQ(doc.GetCurrentPosition(), 0u);
    ASSERT_TRUE(doc.AddElement("e"));
    EXPECT_EQ(doc.GetDocumentText(),
              "<?xml version='1.0'?>\r\n<r>\r\n<e>\r\n<a>1</a>\r\n<b>x&amp;y</b>\r\n</e>\r\n<e/>\r\n</r>\r\n");
    ASSERT_TRUE(doc.AddChildElement("a", "2"));
    EXPECT_EQ(doc.GetDocumentText(), "<?xml version='1.0'?>\r\n<r>\r\n<e>\r\n<a>1</a>\r\n<b>x&amp;y</b>\r\n</e>\r\n"
                                     "<e>\r\n<a>2</a>\r\n</e>\r\n</r>\r\n");
    EXPECT_INDEX(doc);
    ExpectReparsesAlike(doc);
}

// One row of the byte-exact edit table: the starting text, an edit that must return true, and the
// full text expected afterwards.
struct EditCase {
    const char* name;
    std::string before;
    std::function<bool(CXmlDoc&)> edit;
    std::string after;
};
// ctest names a case by its printed parameter: the case's name, not its bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditResult : public ::testing::TestWithParam<EditCase> {};

// Every case is checked on three levels: the exact bytes, index consistency, and agreement with a
// fresh parse.
TEST_P(EditResult, GivesTheseBytes)
{
    const EditCase& c = GetParam();
    CXmlDoc doc(c.before);
    EXPECT_TRUE(c.edit(doc));
    EXPECT_EQ(doc.GetDocumentText(), c.after);
    EXPECT_INDEX(doc);
    ExpectReparsesAlike(doc);
}

// FindElement without a name moves the main position to the first top-level element.
bool OnRoot(CXmlDoc& d) { return d.FindElement(); }

// The last argument names each generated test after the case's name field, so the suite shows
// readable test names.
INSTANTIATE_TEST_SUITE_P(
    Edits, EditResult,
    ::testing::Values(
        EditCase{"ChildOfEmptyTag", "<a/>", [](CXmlDoc& d) { return OnRoot(d) && d.AddChildElement("b"); },
                 "<a>\r\n<b/>\r\n</a>"},
        EditCase{"ChildOfEmptyTagWithSpace", "<a />", [](CXmlDoc& d) { return OnRoot(d) && d.AddChildElement("b"); },
                 "<a >\r\n<b/>\r\n</a>"},
        EditCase{"ChildOfBareElement", "<a></a>", [](CXmlDoc& d) { return OnRoot(d) && d.AddChildElement("b"); },
                 "<a>\r\n<b/>\r\n</a>"},
        EditCase{"ChildWithEmptyTextIsEmptyTag", "<a/>",
                 [](CXmlDoc& d) { return OnRoot(d) && d.AddChildElement("b", ""); }, "<a>\r\n<b/>\r\n</a>"},
        EditCase{"ChildNumber", "<a/>", [](CXmlDoc& d) { return OnRoot(d) && d.AddChildElement("b", -5, XA_CHILD); },
                 "<a>\r\n<b>-5</b>\r\n</a>"},
        EditCase{"TextIsEncoded", "<a/>",
                 [](CXmlDoc& d) { return OnRoot(d) && d.AddChildElement("b", "a<b it's &amp;"); },
                 "<a>\r\n<b>a&lt;b it's &amp;amp;</b>\r\n</a>"},
        EditCase{"CData", "<a/>",
                 [](CXmlDoc& d) { return OnRoot(d) && d.AddElement("b", "x]]>y", XA_CHILD | XA_CDATA); },
                 "<a>\r\n<b><![CDATA[x]]]]><![CDATA[>y]]></b>\r\n</a>"},
        EditCase{"NoBreak", "<a/>", [](CXmlDoc& d) { return OnRoot(d) && d.AddElement("b", "", XA_CHILD | XA_NO_BREAK); },
                 "<a><b/></a>"},
        EditCase{"NoBreakAfterSibling", "<a><c/></a>",
                 [](CXmlDoc& d) { return OnRoot(d) && d.AddElement("b", "", XA_CHILD | XA_NO_BREAK); },
                 "<a><c/><b/></a>"},
        EditCase{"SpaceSlash", "<a/>",
                 [](CXmlDoc& d) { return OnRoot(d) && d.AddElement("b", "", XA_CHILD | XA_SPACE_SLASH); },
                 "<a>\r\n<b />\r\n</a>"},
        EditCase{"KeepRefs", "<a/>",
                 [](CXmlDoc& d) { return OnRoot(d) && d.AddElement("b", "&amp;&#65;&x;&x &;", XA_CHILD | XA_KEEP_REFS); },
                 "<a>\r\n<b>&amp;&#65;&x;&amp;x &amp;;</b>\r\n</a>"},
        EditCase{"Quotes", "<a/>",
                 [](CXmlDoc& d) { return OnRoot(d) && d.AddElement("b", "it's \"q\"", XA_CHILD | XA_QUOTES); },
                 "<a>\r\n<b>it&apos;s &quot;q&quot;</b>\r\n</a>"},
        EditCase{"OpenOnlyThenChild", "<a/>",
                 [](CXmlDoc& d) {
                     // XA_OPEN_ONLY writes a start tag whose entry carries EF_UNENDED; adding a
                     // child below it writes the end tag and clears the flag.
                     return OnRoot(d) && d.AddElement("b", "", XA_CHILD | XA_OPEN_ONLY) && d.IntoElement() &&
                            d.Entry(d.GetCurrentPosition()).Has(EF_UNENDED) && d.AddChildElement("c") &&
                            !d.Entry(d.GetCurrentPosition()).Has(EF_UNENDED);
                 },
                 "<a>\r\n<b>\r\n<c/>\r\n</b>\r\n</a>"},
        EditCase{"OpenOnlyThenText", "<a/>",
                 [](CXmlDoc& d) {
                     // The open-only element is left as the child position, so SetChildText fills
                     // it in and closes it with </b>.
                     return OnRoot(d) && d.AddElement("b", "", XA_CHILD | XA_OPEN_ONLY) && d.SetChildText("t");
                 },
                 "<a>\r\n<b>t</b>\r\n</a>"},
        EditCase{"BeforeFirstChildBecomesFirst", "<r>\r\n<a/>\r\n</r>",
                 [](CXmlDoc& d) {
                     // Inserting before the first child hands over both EF_FIRST and the parent's
                     // firstChild link to the new element.
                     return d.FindChildElement("a") && d.IntoElement() && d.AddElement("z", "", XA_BEFORE) &&
                            d.Entry(d.GetCurrentPosition()).Has(EF_FIRST) &&
                            d.Entry(d.GetParentPosition()).firstChild == d.GetCurrentPosition();
                 },
                 "<r>\r\n<z/>\r\n<a/>\r\n</r>"},
        EditCase{"BeforeWithoutReferenceGoesFirst", "<r>\r\n<a/>\r\n</r>",
                 [](CXmlDoc& d) { return OnRoot(d) && d.IntoElement() && d.AddElement("z", "", XA_BEFORE); },
                 "<r>\r\n<z/>\r\n<a/>\r\n</r>"},
        EditCase{"AfterANode", "<r><!--c--><a/></r>",
                 [](CXmlDoc& d) {
                     // Numbers here are r = 1 and a = 2, so z gets 3; a comment is not an element,
                     // so z inserted after it still becomes the first child, and only the new
                     // element is followed by CRLF.
                     return OnRoot(d) && d.IntoElement() && d.FindNextNode(XN_COMMENT) == XN_COMMENT &&
                            d.AddElement("z") && d.GetCurrentPosition() == 3 && d.Entry(3).Has(EF_FIRST);
                 },
                 "<r><!--c--><z/>\r\n<a/></r>"},
        EditCase{"BeforeANode", "<r><a/><!--c--></r>",
                 [](CXmlDoc& d) {
                     // Inserted in front of the comment, z falls between a and the comment, so a's
                     // next link points to z (3).
                     return OnRoot(d) && d.IntoElement() && d.FindNextNode(XN_COMMENT) == XN_COMMENT &&
                            d.AddElement("z", "", XA_BEFORE) && d.Entry(2).next == 3;
                 },
                 "<r><a/><z/>\r\n<!--c--></r>"},
        EditCase{"ReplaceTextContent", "<r>old</r>",
                 [](CXmlDoc& d) { return OnRoot(d) && d.AddElement("a", "t", XA_CHILD | XA_REPLACE | XA_NO_BREAK); },
                 "<r><a>t</a></r>"},
        EditCase{"ReplaceFromANode", "<?pi?><!--c-->",
                 [](CXmlDoc& d) {
                     // As the expected bytes show, replacing from the comment node also removes
                     // the processing instruction before it, and the new element starts at offset
                     // 0.
                     return d.FindNextNode(XN_COMMENT) && d.AddElement("a", "", XA_REPLACE) &&
                            d.Entry(d.GetCurrentPosition()).start == 0;
                 },
                 "<a/>\r\n"},
        EditCase{"TrailingLeadByteCannotSwallowTheEndTag", "<r><c/></r>",
                 [](CXmlDoc& d) { return d.FindChildElement("c") && d.SetChildText("\xd6\xd0\xd6"); },
                 "<r><c>\xd6\xd0?</c></r>"},
        EditCase{"AtTheEndOfTheDocument", "<r/>", [](CXmlDoc& d) { return d.AddElement("s"); }, "<r/><s/>\r\n"},
        EditCase{"SetTextOfEmptyTag", "<r><c/></r>", [](CXmlDoc& d) { return d.FindChildElement("c") && d.SetChildText("x"); },
                 "<r><c>x</c></r>"},
        EditCase{"SetTextReplacesOld", "<r><c>old</c></r>",
                 [](CXmlDoc& d) { return d.FindChildElement("c") && d.SetChildText("x<y"); }, "<r><c>x&lt;y</c></r>"},
        EditCase{"SetEmptyText", "<r><c>old</c></r>",
                 [](CXmlDoc& d) { return d.FindChildElement("c") && d.SetChildText(""); }, "<r><c></c></r>"},
        EditCase{"SetTextOfUnended", "<r><c></r>",
                 [](CXmlDoc& d) { return d.FindChildElement("c") && d.SetChildText("x"); }, "<r><c>x</c></r>"},
        EditCase{"SetTextPassesQuotesAndKeepRefs", "<r><c/></r>",
                 [](CXmlDoc& d) {
                     // On an element, SetElementText applies the XA_QUOTES and XA_KEEP_REFS
                     // options; compare the text-node case below, where they are ignored.
                     return d.FindChildElement("c") &&
                            d.SetElementText(d.GetChildPosition(), "it's &amp; \"q\"", XA_QUOTES | XA_KEEP_REFS);
                 },
                 "<r><c>it&apos;s &amp; &quot;q&quot;</c></r>"},
        EditCase{"SetCDataText", "<r><c>old</c></r>",
                 [](CXmlDoc& d) { return d.FindChildElement("c") && d.SetElementText(d.GetChildPosition(), "<", XA_CDATA); },
                 "<r><c><![CDATA[<]]></c></r>"},
        EditCase{"RemoveOnlyChild", "<r>\r\n<e/>\r\n</r>",
                 [](CXmlDoc& d) {
                     // Removing the only child also removes the CRLF that followed it, leaves no
                     // current position, and clears the parent's firstChild.
                     return d.FindChildElement("e") && d.IntoElement() && d.RemoveElement() &&
                            d.GetCurrentPosition() == 0 && d.Entry(1).firstChild == 0;
                 },
                 "<r>\r\n</r>"},
        EditCase{"RemoveKeepsTextThatFollows", "<r><e/> x</r>",
                 [](CXmlDoc& d) { return d.FindChildElement("e") && d.IntoElement() && d.RemoveElement(); }, "<r> x</r>"},
        EditCase{"RemoveRoot", "<?xml?>\r\n<r><a/></r>\r\n", [](CXmlDoc& d) { return OnRoot(d) && d.RemoveElement(); },
                 "<?xml?>\r\n"},
        EditCase{"RewriteComment", "<r><!--c--><a/></r>",
                 [](CXmlDoc& d) {
                     // Within these cases, passing either the current position or 0 while the main
                     // position is on a node rewrites that node's content.
                     return OnRoot(d) && d.IntoElement() && d.FindNextNode(XN_COMMENT) &&
                            d.SetElementText(d.GetCurrentPosition(), "longer comment");
                 },
                 "<r><!--longer comment--><a/></r>"},
        EditCase{"RewriteTextAfterElement", "<r><a/>x<b/></r>",
                 [](CXmlDoc& d) {
                     // Text written into a text node is entity encoded, just like element text.
                     return OnRoot(d) && d.IntoElement() && d.FindNextNode(XN_TEXT) &&
                            d.SetElementText(d.GetCurrentPosition(), "<&>");
                 },
                 "<r><a/>&lt;&amp;&gt;<b/></r>"},
        EditCase{"RewriteSpace", "<r><a/> \r\n<b/></r>",
                 [](CXmlDoc& d) {
                     // A whitespace node can take any text, which is then encoded like text.
                     return OnRoot(d) && d.IntoElement() && d.FindNextNode(XN_SPACE) &&
                            d.SetElementText(d.GetCurrentPosition(), "x<y");
                 },
                 "<r><a/>x&lt;y<b/></r>"},
        EditCase{"RewriteTextIgnoresTheOptions", "<r>x</r>",
                 [](CXmlDoc& d) {
                     // For a text node, ' stays as it is and &amp; is encoded again despite
                     // XA_QUOTES | XA_KEEP_REFS.
                     return OnRoot(d) && d.IntoElement() && d.FindNextNode(XN_TEXT) &&
                            d.SetElementText(d.GetCurrentPosition(), "'&amp;", XA_QUOTES | XA_KEEP_REFS);
                 },
                 "<r>'&amp;amp;</r>"},
        EditCase{"RewriteErrorEmptiesIt", "<r><a/><1/><b/></r>",
                 [](CXmlDoc& d) {
                     // Any text written into an error node empties it: the malformed "<1/>"
                     // disappears and the node length becomes 0.
                     return OnRoot(d) && d.IntoElement() && d.FindNextNode(XN_ERROR) &&
                            d.SetElementText(d.GetCurrentPosition(), "x") && d.GetNodeLength() == 0;
                 },
                 "<r><a/><b/></r>"},
        EditCase{"RewriteOnlyText", "<r>x</r><!--t-->",
                 [](CXmlDoc& d) {
                     return OnRoot(d) && d.IntoElement() && d.FindNextNode(XN_TEXT) &&
                            d.SetElementText(d.GetCurrentPosition(), "yy");
                 },
                 "<r>yy</r><!--t-->"},
        EditCase{"RewriteDeclaration", "<?xml version='1.0'?><r/>",
                 [](CXmlDoc& d) {
                     // For a processing instruction, the text is what lies between "<?" and "?>".
                     return d.FindNextNode(XN_PROCINST) && d.SetElementText(0, "xml version='1.0' encoding='GB2312'");
                 },
                 "<?xml version='1.0' encoding='GB2312'?><r/>"},
        EditCase{"RewriteCDataAndDoctype", "<!DOCTYPE r><r><![CDATA[a]]></r>",
                 [](CXmlDoc& d) {
                     // A doctype node takes its complete markup, while the CDATA node below takes
                     // only the inner text and is wrapped again.
                     bool ok = d.FindNextNode(XN_DOCTYPE) && d.SetElementText(0, "<!DOCTYPE s>");
                     return ok && d.FindElement() && d.IntoElement() && d.FindNextNode(XN_CDATA) &&
                            d.SetElementText(0, "b");
                 },
                 "<!DOCTYPE s><r><![CDATA[b]]></r>"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the refusal table: a start text, a step that sets the positions (its results are
// ignored), and an edit that must return false.
struct FailCase {
    const char* name;
    std::string text;
    std::function<void(CXmlDoc&)> position;
    std::function<bool(CXmlDoc&)> edit;
};
// ctest names a case by its printed parameter: the case's name, not its bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FailedEdit : public ::testing::TestWithParam<FailCase> {};

// Records every position and the node kind, offset and length before the edit, so a refused call
// that changes any of them fails the test.
TEST_P(FailedEdit, ChangesNeitherTextNorIndex)
{
    const FailCase& c = GetParam();
    CXmlDoc doc(c.text);
    c.position(doc);
    const int used = doc.GetUsedCount();
    const ElementNumber child = doc.GetChildPosition(), current = doc.GetCurrentPosition(),
                        parent = doc.GetParentPosition();
    const int kind = doc.GetNodeKind(), offset = doc.GetNodeOffset(), length = doc.GetNodeLength();
    EXPECT_FALSE(c.edit(doc));
    EXPECT_EQ(doc.GetDocumentText(), c.text);
    EXPECT_EQ(doc.GetUsedCount(), used);
    EXPECT_EQ(doc.GetChildPosition(), child);
    EXPECT_EQ(doc.GetCurrentPosition(), current);
    EXPECT_EQ(doc.GetParentPosition(), parent);
    EXPECT_EQ(doc.GetNodeKind(), kind);
    EXPECT_EQ(doc.GetNodeOffset(), offset);
    EXPECT_EQ(doc.GetNodeLength(), length);
    EXPECT_INDEX(doc);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedEdit,
    ::testing::Values(
        FailCase{"ChildWithoutCurrent", "<r/>", [](CXmlDoc&) {}, [](CXmlDoc& d) { return d.AddChildElement("b"); }},
        FailCase{"OpenOnlyWithText", "<r/>", [](CXmlDoc& d) { d.FindElement(); },
                 [](CXmlDoc& d) { return d.AddElement("b", "t", XA_CHILD | XA_OPEN_ONLY); }},
        FailCase{"TextOfElementWithChildren", "<r><c><d/></c></r>", [](CXmlDoc& d) { d.FindChildElement("c"); },
                 [](CXmlDoc& d) { return d.SetChildText("x"); }},
        FailCase{"TextOfPositionZero", "<r/>", [](CXmlDoc&) {}, [](CXmlDoc& d) { return d.SetChildText("x"); }},
        FailCase{"CDataNodeWithTerminator", "<r><![CDATA[a]]></r>",
                 [](CXmlDoc& d) {
                     d.FindElement();
                     d.IntoElement();
                     d.FindNextNode(XN_CDATA);
                 },
                 [](CXmlDoc& d) { return d.SetElementText(0, "x]]>y"); }},
        FailCase{"EndTagNode", "<r><a/></r></x>", [](CXmlDoc& d) { d.FindNextNode(XN_ENDTAG); },
                 [](CXmlDoc& d) { return d.SetElementText(d.GetCurrentPosition(), "y"); }},
        FailCase{"OutOfTheTopLevel", "<r><a/></r><!--c-->",
                 [](CXmlDoc& d) {
                     // The main position ends on a top-level comment, with no parent to step out
                     // to.
                     d.FindChildElement("a");
                     d.FindNextNode(XN_COMMENT);
                 },
                 [](CXmlDoc& d) { return d.OutOfElement(); }},
        FailCase{"RemoveWithoutCurrent", "<r/>", [](CXmlDoc&) {}, [](CXmlDoc& d) { return d.RemoveElement(); }},
        FailCase{"RemoveOnANode", "<r/><!--c-->", [](CXmlDoc& d) { d.FindNextNode(XN_COMMENT); },
                 [](CXmlDoc& d) { return d.RemoveElement(); }},
        FailCase{"ReplaceWouldCutChildElements", "<?xml?><r/>", [](CXmlDoc&) {},
                 [](CXmlDoc& d) { return d.AddElement("a", "t", XA_REPLACE); }},
        FailCase{"NameTooLongForTheEndTag", "<r/>", [](CXmlDoc& d) { d.FindElement(); },
                 [](CXmlDoc& d) { return d.AddChildElement(std::string(1021, 'n'), "t"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Adding an element among existing siblings and removing it again gives back
// the text byte for byte, wherever the element goes.
TEST(Editing, AddAmongSiblingsThenRemoveRestoresTheText)
{
    // The documents cover CRLF-separated nesting with repeated tag names and lead-byte text, plain
    // nesting, and siblings with no whitespace between them.
    const std::string docs[] = {
        "<?xml version=\"1.0\" "
        "encoding=\"GB2312\"?>\r\n<set>\r\n<item>\r\n<kind>0</kind>\r\n<account>10001</account>\r\n"
        "<nickname>\xd6\xd0</nickname>\r\n</item>\r\n<item>\r\n<kind>1</kind>\r\n<account>b</account>\r\n"
        "<nickname></nickname>\r\n</item>\r\n</set>\r\n",
        "<r>\r\n<a/>\r\n<b>x</b>\r\n<c>\r\n<d/>\r\n</c>\r\n</r>\r\n",
        "<r><a/><b/></r>",
    };
    for (const std::string& text : docs) {
        CXmlDoc probe(text);
        const int elements = probe.GetUsedCount();
        // Every element, each with all four placements: after, before, as last child, and as first
        // child.
        for (ElementNumber target = 1; target < ElementNumber(elements); ++target) {
            for (int options : std::vector<int>{0, XA_BEFORE, XA_CHILD, XA_CHILD | XA_BEFORE}) {
                CXmlDoc doc(text);
                // Put the main position on target: walk down from the root.
                std::vector<ElementNumber> path;
                // Follows parent links from the target up to the root (parent 0 stops the walk)
                // and records the path top down.
                for (ElementNumber n = target; n; n = doc.Entry(n).parent)
                    path.insert(path.begin(), n);
                doc.FindElement();
                for (std::size_t i = 1; i < path.size(); ++i) {
                    // FindChildElement by name moves on to the next sibling with that name, so the
                    // loop steps past earlier elements that share the tag, such as the repeated
                    // item.
                    doc.FindChildElement(doc.ElementTagName(path[i]));
                    while (doc.GetChildPosition() != path[i]) {
                        ASSERT_TRUE(doc.FindChildElement(doc.ElementTagName(path[i])));
                    }
                    doc.IntoElement();
                }
                ASSERT_EQ(doc.GetCurrentPosition(), target);
                const bool child = options & XA_CHILD;
                // The target is an empty tag when its start tag spans its whole length.
                if (child && doc.Entry(target).StartTagLength() == doc.Entry(target).length)
                    continue; // opening an empty tag is not undone by a removal
                if (child && !doc.Entry(target).firstChild)
                    continue; // text content: no siblings to go among
                // Only entries that existed before the add are saved, because the new entry has no
                // counterpart to compare with.
                const std::vector<ElementEntry> saved = [&] {
                    std::vector<ElementEntry> v;
                    for (ElementNumber n = 0; n < ElementNumber(elements); ++n)
                        v.push_back(doc.Entry(n));
                    return v;
                }();
                ASSERT_TRUE(doc.AddElement("new", "v", options)) << text;
                EXPECT_INDEX(doc);
                ExpectReparsesAlike(doc);
                // A child add leaves the new element as the child position, while a sibling add
                // makes it current; RemoveElement needs it current.
                if (child) {
                    ASSERT_TRUE(doc.IntoElement());
                }
                ASSERT_TRUE(doc.RemoveElement());
                EXPECT_EQ(doc.GetDocumentText(), text) << "target " << target << " options " << options;
                EXPECT_INDEX(doc);
                // Insertion and removal must shift every original entry by the same amount in
                // opposite directions.
                for (ElementNumber n = 0; n < ElementNumber(elements); ++n) {
                    EXPECT_EQ(doc.Entry(n).start, saved[std::size_t(n)].start) << n;
                    EXPECT_EQ(doc.Entry(n).length, saved[std::size_t(n)].length) << n;
                }
            }
        }
    }
}

// Numbers are r = 1, a = 2, b = 3, c = 4, d = 5, e = 6; entry 0 belongs to the document.
TEST(Editing, RemovalShiftsOnlyWhatFollowsAndReleasesTheSubtree)
{
    const std::string text = "<r>\r\n<a/>\r\n<b>\r\n<c/>\r\n<d/>\r\n</b>\r\n<e/>\r\n</r>\r\n";
    CXmlDoc doc(text);
    std::vector<ElementEntry> before;
    for (ElementNumber n = 0; n < 7; ++n)
        before.push_back(doc.Entry(n));
    ASSERT_TRUE(doc.FindChildElement("b"));
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_TRUE(doc.RemoveElement());
    // The cut is 5 + 6 + 6 + 6 = 23 bytes: b's tags, its two children and the CRLF after each.
    const std::uint32_t cut = std::uint32_t(std::string("<b>\r\n<c/>\r\n<d/>\r\n</b>\r\n").size());
    EXPECT_EQ(doc.GetDocumentText(), "<r>\r\n<a/>\r\n<e/>\r\n</r>\r\n");
    EXPECT_EQ(doc.GetCurrentPosition(), 2u) << "the previous sibling";
    // Elements before the cut keep their start, e moves back 23, and the ancestors r and the
    // document shrink by 23.
    EXPECT_EQ(doc.Entry(2).start, before[2].start);
    EXPECT_EQ(doc.Entry(6).start, before[6].start - cut);
    EXPECT_EQ(doc.Entry(1).length, before[1].length - cut);
    EXPECT_EQ(doc.Entry(0).length, before[0].length - cut);
    // Released entries hold EF_DELETED and nothing else.
    for (ElementNumber n : {3u, 4u, 5u})
        EXPECT_EQ(doc.Entry(n).flagsLevel, EF_DELETED) << n;
    // c and d are released before b, so b is the last one released and heads the chain.
    EXPECT_EQ(doc.GetDeletedChain(), 3u) << "the parent is released after its children";
    EXPECT_INDEX(doc);

    // Removing the first child leaves no current position and makes b (3) the first child, with
    // EF_FIRST set.
    CXmlDoc first(text);
    first.FindChildElement("a");
    first.IntoElement();
    ASSERT_TRUE(first.RemoveElement());
    EXPECT_EQ(first.GetCurrentPosition(), 0u);
    EXPECT_EQ(first.GetNodeKind(), 0);
    EXPECT_TRUE(first.Entry(3).Has(EF_FIRST));
    EXPECT_EQ(first.Entry(1).firstChild, 3u);
    // The first child's prev link points to the last sibling, e (6).
    EXPECT_EQ(first.Entry(3).prev, 6u);
    EXPECT_INDEX(first);
}

// After a (2) is removed, the adds land behind b; new entries take 4 and 5, so number 3 still
// means b.
TEST(Editing, ElementNumbersSurviveEditsAndNewOnesCountUp)
{
    CXmlDoc doc("<r>\r\n<a/>\r\n<b/>\r\n</r>\r\n");
    ASSERT_TRUE(doc.FindChildElement("a"));
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_TRUE(doc.RemoveElement());
    ASSERT_TRUE(doc.AddElement("c"));
    EXPECT_EQ(doc.GetCurrentPosition(), 4u) << "released entries are not reused";
    ASSERT_TRUE(doc.AddElement("d"));
    EXPECT_EQ(doc.GetCurrentPosition(), 5u);
    EXPECT_EQ(doc.GetDocumentText(), "<r>\r\n<b/>\r\n<c/>\r\n<d/>\r\n</r>\r\n");
    EXPECT_EQ(doc.ElementTagName(3), "b");
    EXPECT_EQ(doc.ElementTagName(4), "c");
    EXPECT_EQ(doc.Entry(2).flagsLevel, EF_DELETED);
    EXPECT_INDEX(doc);
}

// 70000 children push the index past its first segment; every element must stay reachable and
// consistent.
TEST(Editing, GrowsTheIndexAcrossASegmentWhileAdding)
{
    CXmlDoc doc("<r/>");
    doc.FindElement();
    for (int i = 0; i < 70000; ++i)
        ASSERT_TRUE(doc.AddChildElement("i", i, XA_CHILD | XA_NO_BREAK));
    EXPECT_GE(doc.GetSegmentCount(), 2);
    // The first child is 2 (0 is the document, 1 the root), so element 0x10000 holds i = 0x10000 -
    // 2.
    EXPECT_EQ(doc.ElementText(0x10000), std::to_string(0x10000 - 2));
    EXPECT_INDEX(doc);
}

// With 300000 levels, an edit that walks the subtree recursively would overflow the stack, so both
// the insert and the removal must iterate.
TEST(Editing, EditsInADeepDocumentNeedNoRecursion)
{
    const int depth = 300000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    CXmlDoc doc(text);
    ASSERT_TRUE(doc.FindElement());
    // Prepending "<z/>\r\n" (6 bytes) shifts every element; the element at depth n then starts at
    // 6 + 3(n - 1), since each "<a>" is 3 bytes.
    ASSERT_TRUE(doc.AddElement("z", "", XA_BEFORE)) << "shifts every element of the deep root";
    EXPECT_EQ(doc.Entry(1).start, 6u);
    EXPECT_EQ(doc.Entry(ElementNumber(depth)).start, 6u + 3u * (depth - 1));
    EXPECT_INDEX(doc);
    // FindElement("a") finds the top-level a, so removing it takes all 300000 levels and leaves
    // only z and its CRLF.
    ASSERT_TRUE(doc.FindElement("a"));
    ASSERT_TRUE(doc.RemoveElement());
    EXPECT_EQ(doc.GetDocumentText(), "<z/>\r\n");
    EXPECT_INDEX(doc);
}

// A lead byte in front of "<" makes the bytes scan as one character that
// swallows the markup; nodes still end where the index puts the markup.
TEST(Editing, NodesNeverReachIntoIndexedMarkup)
{
    CXmlDoc doc("<p><r/><!DOCTYPE x></p>");
    ASSERT_TRUE(doc.FindChildElement("r"));
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_EQ(doc.FindNextNode(XN_DOCTYPE), XN_DOCTYPE);
    // The doctype markup is replaced by the single lead byte, which now sits right before "</p>".
    ASSERT_TRUE(doc.SetElementText(doc.GetCurrentPosition(), "\xd6")) << "doctype text is written as it stands";
    EXPECT_EQ(doc.GetDocumentText(), "<p><r/>\xd6</p>");
    EXPECT_INDEX(doc);
    // Stepping out and back in puts the main position on r again, so the node search starts just
    // after "<r/>", at offset 7.
    ASSERT_TRUE(doc.OutOfElement());
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_EQ(doc.FindNextNode(0), XN_TEXT);
    EXPECT_EQ(doc.GetNodeOffset(), 7);
    EXPECT_EQ(doc.GetNodeLength(), 1) << "cut at the parent's end tag";
    // After the node the lead byte would pair with the new "<": the element
    // goes in front of the node, where it reads back.
    ASSERT_TRUE(doc.AddElement("z"));
    EXPECT_EQ(doc.GetDocumentText(), "<p><r/><z/>\r\n\xd6</p>");
    EXPECT_INDEX(doc);
}

// By default only <, > and & are encoded; quotes need XA_QUOTES, and XA_KEEP_REFS keeps references
// that have a valid name and a closing ";" while encoding malformed ones.
TEST(Editing, EncodeEntitiesAndCData)
{
    struct Case {
        std::string text;
        int options;
        std::string expected;
    } cases[] = {{"a<b>c&d", 0, "a&lt;b&gt;c&amp;d"},
                 {"it's \"x\"", 0, "it's \"x\""},
                 {"it's \"x\"", XA_QUOTES, "it&apos;s &quot;x&quot;"},
                 {"&amp;", 0, "&amp;amp;"},
                 {"&amp;&#x41;&_a-b.c:d;&\xd6\xd0;", XA_KEEP_REFS, "&amp;&#x41;&_a-b.c:d;&\xd6\xd0;"},
                 {"&1;&;& x;&amp", XA_KEEP_REFS, "&amp;1;&amp;;&amp; x;&amp;amp"},
                 {"\xd6<", 0, "?&lt;"},
                 {"\xd6\x3e\xd6\x26\xd6\x22", XA_QUOTES, "?&gt;?&amp;?&quot;"},
                 {"\x81\x40\x81\x7f", 0, "\x81\x40?\x7f"},
                 {"x\xd6", 0, "x?"},
                 {"\xd6\xd0\xd6", 0, "\xd6\xd0?"}};
    for (const Case& c : cases)
        EXPECT_EQ(CXmlDoc::EncodeEntities(c.text, c.options), c.expected) << c.text;
    // Each "]]>" is split across two sections, with "]]" ending one and ">" opening the next, so
    // no section holds the terminator.
    EXPECT_EQ(CXmlDoc::EncodeCData("a]]>b]]>"), "<![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]>");
    EXPECT_EQ(CXmlDoc::EncodeCData(""), "<![CDATA[]]>");
    // A null pointer encodes to an empty string.
    EXPECT_EQ(CXmlDoc::EncodeEntities(nullptr), "");
}

} // namespace
