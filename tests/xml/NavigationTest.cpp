/*
 * Tests how CXmlDoc moves its parent, current and child positions through the element index and
 * what it reads at them: child text, node text, attributes and tag names. Each test builds a
 * document from a string, steps with FindElement, FindChildElement, IntoElement, OutOfElement or
 * FindNextNode, and compares the positions and the bytes reached. Elements are numbered by start
 * tag in document order from 1, and 0 stands for the document itself, so expected positions are
 * plain numbers. Tests that edit or walk several levels end by expecting an empty report from
 * CheckXmlIndex.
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

TEST(Navigation, FindChildElementWalksTheRecordsInOrder)
{
    CXmlDoc doc("<set><item/><item/></set>");
    // With no current element, the search first moves the current position to the first element,
    // set (1), then finds its first item child, number 2.
    ASSERT_TRUE(doc.FindChildElement("item"));
    EXPECT_EQ(doc.GetCurrentPosition(), 1u);
    EXPECT_EQ(doc.GetChildPosition(), 2u);
    EXPECT_EQ(doc.GetNodeKind(), XN_ELEMENT);
    // The next search starts after child 2 and finds the second item, number 3.
    ASSERT_TRUE(doc.FindChildElement("item"));
    EXPECT_EQ(doc.GetChildPosition(), 3u);
    // Nothing follows child 3, so the third search fails.
    EXPECT_FALSE(doc.FindChildElement("item"));
    EXPECT_EQ(doc.GetChildPosition(), 3u) << "a failed search leaves the child position";
}

TEST(Navigation, FindElementWithoutNameMovesToTheRootThenPastIt)
{
    CXmlDoc doc("<r><a/></r>");
    // No name matches any element; at the top level that is the root r, element 1, whose parent is
    // the document, 0.
    ASSERT_TRUE(doc.FindElement());
    EXPECT_EQ(doc.GetCurrentPosition(), 1u);
    EXPECT_EQ(doc.GetParentPosition(), 0u);
    // FindElement searches siblings after the current element; r has none, so the call fails and
    // current stays 1.
    EXPECT_FALSE(doc.FindElement(nullptr));
    EXPECT_EQ(doc.GetCurrentPosition(), 1u);
    EXPECT_FALSE(doc.FindElement("missing"));
    // Two top-level elements are still both reachable as siblings.
    EXPECT_TRUE(CXmlDoc("<a/><b/>").FindElement("b"));
}

// The given name counts up to its first space, "=", "/", "[" or "]", so "item x" and "item[" look
// for "item". The tag must hold exactly those bytes, case included, and then a delimiter such as
// "/", a space or a line break, so "items" and "ite" fail. An empty name matches any element.
TEST(Navigation, NamesMatchByPrefixAndFollowingDelimiter)
{
    struct Case {
        const char* given;
        const char* text;
        bool match;
    } cases[] = {{"item", "<item/>", true},         {"item", "<item a='1'/>", true}, {"item", "<items/>", false},
                 {"item", "<ite/>", false},         {"item x", "<item/>", true},     {"item=", "<item/>", true},
                 {"item/", "<item/>", true},        {"item[", "<item/>", true},      {"item]", "<item/>", true},
                 {"itemx", "<item/>", false},       {"Item", "<item/>", false},      {"", "<zz/>", true},
                 {"\xd6\xd0", "<\xd6\xd0/>", true}, {"a", "<a\r\n/>", true}};
    for (const Case& c : cases) {
        CXmlDoc doc(c.text);
        EXPECT_EQ(doc.FindElement(c.given), c.match) << c.given << " vs " << c.text;
    }
}

// IntoElement needs a current element and OutOfElement needs a parent, so both fail on a fresh
// document.
TEST(Navigation, IntoAndOutOfElementsMoveTheThreePositions)
{
    CXmlDoc doc("<r><e><a>1</a><b>2</b></e><e><a>3</a></e></r>");
    EXPECT_FALSE(doc.IntoElement()) << "no current element";
    EXPECT_FALSE(doc.OutOfElement()) << "top level";
    ASSERT_TRUE(doc.FindChildElement("e"));
    // Going in, the parent becomes the old current (1), the current becomes the old child (2) and
    // the child resets to 0.
    ASSERT_TRUE(doc.IntoElement());
    EXPECT_EQ(doc.GetParentPosition(), 1u);
    EXPECT_EQ(doc.GetCurrentPosition(), 2u);
    EXPECT_EQ(doc.GetChildPosition(), 0u);
    ASSERT_TRUE(doc.FindChildElement("b"));
    EXPECT_EQ(doc.GetChildText(), "2");
    // The search only runs forward from child b, and a comes before it, so it fails.
    ASSERT_TRUE(doc.FindChildElement("a") == false);
    // Going out reverses the move: current returns to r, the child becomes the e just left (2) and
    // the parent returns to 0.
    ASSERT_TRUE(doc.OutOfElement());
    EXPECT_EQ(doc.GetCurrentPosition(), 1u);
    EXPECT_EQ(doc.GetChildPosition(), 2u);
    EXPECT_EQ(doc.GetParentPosition(), 0u);
    // The child position is 2, so this search starts after the first e and finds the second.
    ASSERT_TRUE(doc.FindChildElement("e"));
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_TRUE(doc.FindChildElement("a"));
    EXPECT_EQ(doc.GetChildText(), "3");
    EXPECT_EQ(CheckXmlIndex(doc), "");
}

TEST(Navigation, IntoElementWithoutChildThenFindChildSearchesTheFirstElement)
{
    CXmlDoc doc("<r><e><a>1</a></e><f/></r>");
    ASSERT_TRUE(doc.FindElement());
    // r has no child position, so going in leaves current at 0 with node kind 0.
    ASSERT_TRUE(doc.IntoElement());
    EXPECT_EQ(doc.GetCurrentPosition(), 0u);
    EXPECT_EQ(doc.GetNodeKind(), 0);
    ASSERT_TRUE(doc.FindChildElement("a")) << "moves to e first, then finds a inside it";
    EXPECT_EQ(doc.GetCurrentPosition(), 2u);
    EXPECT_EQ(doc.GetChildText(), "1");
}

// The predefined entities and numeric references decode. Unknown names such as &foo; and &nbsp;
// stay as written. CDATA content is copied raw, and comments and processing instructions are
// dropped. Whitespace-only text is kept. An element holding an element child, an empty element and
// an unended one all give "". Numeric references the decoder refuses, and an entity without its
// ";", are copied as written.
TEST(Navigation, ChildTextDecodesAndSkipsMarkup)
{
    struct Case {
        std::string text, expected;
    } cases[] = {{"<a>x &amp; y</a>", "x & y"},
                 {"<a>&#65;&#x42;</a>", "AB"},
                 {"<a>&foo;</a>", "&foo;"},
                 {"<a>&nbsp;&lt;&gt;&apos;&quot;</a>", "&nbsp;<>'\""},
                 {"<a><![CDATA[<b>&amp;]]></a>", "<b>&amp;"},
                 {"<a>1<!--c-->2<?p?>3</a>", "123"},
                 {"<a>  </a>", "  "},
                 {"<a> <!--c--> x\r\n</a>", " x\r\n"},
                 {"<a/>", ""},
                 {"<a><b/>x</a>", ""},
                 {"<a>&#20013;&#x6587;</a>", "\xd6\xd0\xce\xc4"},
                 {"<a>&#0;&#xD800;&#12345678;&#1a;</a>", "&#0;&#xD800;&#12345678;\x01"},
                 {"<a>&#1234567;</a>", "&#1234567;"},
                 {"<a>&amp</a>", "&amp"},
                 {"<a>\xd6\xd0&amp;</a>", "\xd6\xd0&"},
                 {"<a>unended", ""}};
    for (const Case& c : cases) {
        // Wrapping each case in r makes a the root's child, so FindChildElement reaches it.
        CXmlDoc doc("<r>" + c.text + "</r>");
        ASSERT_TRUE(doc.FindChildElement("a")) << c.text;
        EXPECT_EQ(doc.GetChildText(), c.expected) << c.text;
    }
}

TEST(Navigation, ChildTextOfPositionZeroReadsTheDocument)
{
    // Position 0 reads the document as a whole; a document with a root element has element
    // content, so its text is "".
    CXmlDoc withRoot("<r>x</r>");
    EXPECT_EQ(withRoot.GetChildText(), "");
    // A document of bare text decodes whole.
    CXmlDoc noRoot("a &lt; b");
    EXPECT_EQ(noRoot.GetChildText(), "a < b");
}

TEST(Navigation, DecodeEntitiesStopsAtTheGivenLength)
{
    // An entity cut short by the length stays as written: "&amp;" read for 4 bytes is "&amp".
    EXPECT_EQ(CXmlDoc::DecodeEntities("&amp;", 4), "&amp");
    EXPECT_EQ(CXmlDoc::DecodeEntities("&#65;", 4), "&#65");
    EXPECT_EQ(CXmlDoc::DecodeEntities("&#", 2), "&#");
    EXPECT_EQ(CXmlDoc::DecodeEntities("&#x", 3), "&#x");
    // A length of -1 reads the whole string.
    EXPECT_EQ(CXmlDoc::DecodeEntities("x&lt;y", -1), "x<y");
    // A lone lead byte at the end of the range is kept.
    EXPECT_EQ(CXmlDoc::DecodeEntities("\xd6", 1), "\xd6");
    EXPECT_EQ(CXmlDoc::DecodeEntities(nullptr, 3), "");
}

// FindNextNode steps one node at a time through the nodes at the current level. It returns the
// kind found, or 0 when the level is used up. A nonzero argument stops only at that kind.
TEST(Navigation, FindNextNodeVisitsNodesBetweenElements)
{
    const std::string text = "<?xml version='1.0'?>\r\n<!--c--><r>t<a/>u<![CDATA[v]]></r>";
    CXmlDoc doc(text);
    struct Step {
        int kinds, kind;
        const char* bytes;
    } steps[] = {{0, XN_PROCINST, "<?xml version='1.0'?>"},
                 {0, XN_SPACE, "\r\n"},
                 {0, XN_COMMENT, "<!--c-->"},
                 {0, XN_ELEMENT, nullptr}};
    for (const Step& s : steps) {
        ASSERT_EQ(doc.FindNextNode(s.kinds), s.kind);
        if (s.bytes) {
            EXPECT_EQ(text.substr(std::size_t(doc.GetNodeOffset()), std::size_t(doc.GetNodeLength())), s.bytes);
        }
    }
    EXPECT_EQ(doc.GetCurrentPosition(), 1u);
    EXPECT_EQ(doc.FindNextNode(0), 0) << "nothing after the root";
    ASSERT_TRUE(doc.IntoElement());
    // Inside r, the text t and the element a are passed over on the way to the CDATA section.
    ASSERT_EQ(doc.FindNextNode(XN_CDATA), XN_CDATA) << "text and the element are stepped over";
    EXPECT_EQ(doc.GetCurrentPosition(), 2u) << "the element before the node";
    // While on a non-element node, ElementText of the current position gives that node's text,
    // here the CDATA content.
    EXPECT_EQ(doc.ElementText(doc.GetCurrentPosition()), "v");
    EXPECT_EQ(doc.FindNextNode(0), 0) << "the parent's end tag ends the level";
    EXPECT_EQ(CheckXmlIndex(doc), "");
}

// The kinds FindNextNode(0) returns in turn within one level, up to the 0 that
// ends it; a 0 leaves every position as it was.
TEST(Navigation, FindNextNodeEndsALevelWithoutMoving)
{
    // intoRoot leaves the position at the level inside r. In intoA, the second IntoElement enters
    // a itself, leaving current 0 with a as parent.
    auto intoRoot = [](CXmlDoc& d) { return d.FindElement() && d.IntoElement(); };
    auto intoA = [](CXmlDoc& d) { return d.FindChildElement("a") && d.IntoElement() && d.IntoElement(); };
    struct Case {
        const char* text;
        std::function<bool(CXmlDoc&)> position;
        std::vector<int> kinds;
    } cases[] = {
        {"<r><a/>x</r>", intoA, {0}},                                  // an empty-element parent holds nothing
        {"<r><a>x</r>", intoA, {0}},                                   // nor does an unended one: x follows it
        {"<r>x</e>y</r>", intoRoot, {XN_TEXT, XN_ENDTAG, XN_TEXT, 0}}, // a stray end tag is a node
        {"<r><a/></r>", intoRoot, {XN_ELEMENT, 0}},
        {"<r/><!--c-->", [](CXmlDoc&) { return true; }, {XN_ELEMENT, XN_COMMENT, 0}},
        {"<r>x", intoRoot, {0}},
    };
    for (const Case& c : cases) {
        CXmlDoc doc(c.text);
        ASSERT_TRUE(c.position(doc)) << c.text;
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            // The positions and node fields are saved before each call, so a returned 0 can be
            // checked to have moved nothing.
            const ElementNumber parent = doc.GetParentPosition(), current = doc.GetCurrentPosition(),
                                child = doc.GetChildPosition();
            const int kind = doc.GetNodeKind(), offset = doc.GetNodeOffset(), length = doc.GetNodeLength();
            ASSERT_EQ(doc.FindNextNode(0), c.kinds[i]) << c.text << " call " << i;
            if (c.kinds[i] == 0) {
                EXPECT_EQ(doc.GetParentPosition(), parent) << c.text;
                EXPECT_EQ(doc.GetCurrentPosition(), current) << c.text;
                EXPECT_EQ(doc.GetChildPosition(), child) << c.text;
                EXPECT_EQ(doc.GetNodeKind(), kind) << c.text;
                EXPECT_EQ(doc.GetNodeOffset(), offset) << c.text;
                EXPECT_EQ(doc.GetNodeLength(), length) << c.text;
            }
        }
    }
    CXmlDoc stray("<r>x</e>y</r>");
    intoRoot(stray);
    // A stray end tag is reached as a node of its own, and its text is the name it closes.
    ASSERT_EQ(stray.FindNextNode(XN_ENDTAG), XN_ENDTAG);
    EXPECT_EQ(stray.ElementText(stray.GetCurrentPosition()), "e");
}

// Comments, processing instructions and CDATA give their inner text, text nodes decode and end
// tags give their name. DOCTYPE and error nodes give all their bytes. "<!-->" is a complete empty
// comment. "<1>" is an error node because a tag name cannot start with a digit.
TEST(Navigation, NodeTextByKind)
{
    struct Case {
        std::string text;
        int kind;
        std::string expected;
    } cases[] = {{"<!--c-->", XN_COMMENT, "c"},    {"<?pi x?>", XN_PROCINST, "pi x"},
                 {"<![CDATA[c]]>", XN_CDATA, "c"}, {"a&amp;b", XN_TEXT, "a&b"},
                 {"</e>", XN_ENDTAG, "e"},         {"<!DOCTYPE r>", XN_DOCTYPE, "<!DOCTYPE r>"},
                 {"<!-->", XN_COMMENT, ""},        {"<1>", XN_ERROR, "<1>"}};
    for (const Case& c : cases) {
        CXmlDoc doc(c.text);
        ASSERT_EQ(doc.FindNextNode(0), c.kind) << c.text;
        EXPECT_EQ(doc.ElementText(doc.GetCurrentPosition()), c.expected) << c.text;
    }
}

TEST(Navigation, GetAttributeReadsValuesOfElementsAndDeclarations)
{
    CXmlDoc decl("<?xml version='1.0' encoding='GB2312'?>");
    // Before FindNextNode the position is the document, which has no attributes.
    EXPECT_EQ(decl.GetAttribute("encoding"), "") << "not on the node yet";
    ASSERT_EQ(decl.FindNextNode(0), XN_PROCINST);
    EXPECT_EQ(decl.GetAttribute("encoding"), "GB2312");
    EXPECT_EQ(decl.GetAttribute("version"), "1.0");
    EXPECT_EQ(decl.GetAttribute("xml"), "") << "the target is not an attribute";

    struct Case {
        // Spaces may surround "=". An unquoted value runs on through the "/". A name must match
        // whole, so "bc" is not b. A valueless attribute gives its own name, and an empty name
        // gives "". A double quote inside single quotes is kept.
        std::string text, name, expected;
    } cases[] = {{"<a b='1' c=\"2\"/>", "c", "2"},
                 {"<a b = '1'/>", "b", "1"},
                 {"<a b=x/>", "b", "x/"},
                 {"<a b='x &amp; y'/>", "b", "x & y"},
                 {"<a bc='1' b='2'/>", "b", "2"},
                 {"<a b c='1'/>", "b", "b"},
                 {"<a b/>", "b", "b"},
                 {"<a b='1'/>", "", ""},
                 {"<a b='1'/>", "z", ""},
                 {"<a b='it\"s'/>", "b", "it\"s"}};
    for (const Case& c : cases) {
        CXmlDoc doc(c.text);
        doc.FindElement();
        EXPECT_EQ(doc.GetAttribute(c.name), c.expected) << c.text << " " << c.name;
    }
    CXmlDoc bare("<?xml encoding?>");
    bare.FindNextNode(0);
    // A valueless pseudo-attribute in a declaration also gives its own name.
    EXPECT_EQ(bare.GetAttribute("encoding"), "encoding");
}

TEST(Navigation, ElementTagNameStopsAtDelimiters)
{
    // A tag name ends at a space, "/", "=" or a backslash. "< c/>" is not an element, so d is
    // element 3 and the double-byte name is element 4.
    CXmlDoc doc("<r><a b='1'/>< c/><d\\e/><\xd6\xd0=x/></r>");
    EXPECT_EQ(doc.ElementTagName(1), "r");
    EXPECT_EQ(doc.ElementTagName(2), "a");
    EXPECT_EQ(doc.ElementTagName(3), "d") << "< c/> is ill-formed, not an element";
    EXPECT_EQ(doc.ElementTagName(4), "\xd6\xd0");
    // Position 0 and numbers past the used count give "".
    EXPECT_EQ(doc.ElementTagName(0), "");
    EXPECT_EQ(doc.ElementTagName(99), "");
}

} // namespace
