// Edits whose saved text must read back as the edited tree: the element
// outline of the edited index, of the saved and reloaded file, and the
// expected one must agree.

#include "xml/CXmlDoc.h"

#include "tests/support/TempDir.h"
#include "tests/xml/XmlIndexCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace lumiq;

namespace {

// Element name as the tokenizer reads it: up to white space, "/" or ">".
std::string ScannedName(const CXmlDoc& doc, ElementNumber n)
{
    const std::string& text = doc.GetDocumentText();
    std::size_t end = doc.Entry(n).start + 1;
    while (end < text.size() && !std::strchr(" \t\r\n/>", text[end]))
        end += (static_cast<unsigned char>(text[end]) >= 0x81 && end + 1 < text.size()) ? 2 : 1;
    return text.substr(doc.Entry(n).start + 1, end - doc.Entry(n).start - 1);
}

// "name(child,child)", with "=text" after a leaf that holds text.
std::string Outline(const CXmlDoc& doc, ElementNumber parent = 0)
{
    std::string out;
    for (ElementNumber n = doc.Entry(parent).firstChild; n; n = doc.Entry(n).next) {
        if (!out.empty())
            out += ',';
        out += ScannedName(doc, n);
        if (doc.Entry(n).firstChild)
            out += "(" + Outline(doc, n) + ")";
        else if (std::string text = doc.ElementText(n); !text.empty())
            out += "=" + text;
    }
    return out;
}

const char kUtf8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
const char kGb[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";

struct Case {
    const char* name;
    std::string text; // GBK bytes, loaded from a file as they stand
    std::function<bool(CXmlDoc&)> edit;
    std::string outline;
};

bool IntoFirst(CXmlDoc& doc) { return doc.FindElement() && doc.FindChildElement() && doc.IntoElement(); }

const Case kCases[] = {
    // A lead byte in front of "<" in a text pairs with nothing a UTF-8 file can hold.
    {"LeadByteBeforeLessInUtf8", std::string(kUtf8) + "<r/>",
     [](CXmlDoc& d) { return d.FindElement() && d.AddChildElement("a", "x\xd6<b/>y"); }, "r(a=x?<b/>y)"},
    {"LeadByteBeforeLessUndeclared", "<r/>",
     [](CXmlDoc& d) { return d.FindElement() && d.AddChildElement("a", "\xd6<\xd6&\xd6\xd0"); }, "r(a=?<?&\xd6\xd0)"},
    {"LeadByteBeforeLessInGbk", std::string(kGb) + "<r/>",
     [](CXmlDoc& d) { return d.FindElement() && d.SetElementText(d.GetCurrentPosition(), "\xd6</r>"); }, "r=?</r>"},
    // Opening an empty element writes an end tag with its whole name.
    {"OpenedNameWithQuestionMark", "<r><c?/></r>", [](CXmlDoc& d) { return IntoFirst(d) && d.AddChildElement("d"); },
     "r(c?(d))"},
    {"OpenedNameWithBang", "<r><c! a='1'/></r>", [](CXmlDoc& d) { return IntoFirst(d) && d.AddChildElement("d", "t"); },
     "r(c!(d=t))"},
    {"OpenedNameWithBackslash", "<r><c\\ /></r>",
     [](CXmlDoc& d) { return IntoFirst(d) && d.SetElementText(d.GetCurrentPosition(), "t"); }, "r(c\\=t)"},
    {"OpenedNameWithLess", "<r><c<d/></r>", [](CXmlDoc& d) { return IntoFirst(d) && d.AddChildElement("e"); },
     "r(c<d(e))"},
    // Markup added at the very end of a text must not be swallowed by what
    // the text ends in.
    {"AddedAfterLoneLeadByte", std::string(kGb) + "x\xd6", [](CXmlDoc& d) { return d.AddElement("e"); }, "e"},
    {"AddedAfterLess", "text <", [](CXmlDoc& d) { return d.AddElement("e", "1"); }, "e=1"},
    {"AddedAfterOpenComment", "<!-- open", [](CXmlDoc& d) { return d.AddElement("e") && d.AddElement("f"); }, "e,f"},
    {"AddedAfterZeroByte", std::string(kGb) + std::string("ab\0cd", 5), [](CXmlDoc& d) { return d.AddElement("e"); },
     "e"},
    {"AddedAfterOpenCDataBeforeZeroByte", std::string(kGb) + std::string("<![CDATA[x\0<!--", 16),
     [](CXmlDoc& d) { return d.AddElement("e", "1", XA_NO_BREAK); }, "e=1"},
    {"AddedAfterLeadByteBehindRoot", "<r/>\r\n\xd6", [](CXmlDoc& d) { return d.FindElement() && d.AddElement("s"); },
     "r,s"},
    // In front of everything, a new element still follows the declaration
    // that names the encoding; without one it goes at the very start.
    {"AddedBeforeAllBehindGbkDeclaration", std::string(kGb) + "<r><a>\xd6 </a><b/></r>",
     [](CXmlDoc& d) { return d.AddElement("n", "\xd6\xd0", XA_BEFORE); }, "n=\xd6\xd0,r(a=\xd6 ,b)"},
    {"AddedBeforeAllUndeclared", "<r/>", [](CXmlDoc& d) { return d.AddElement("n", "", XA_BEFORE | XA_NO_BREAK); },
     "n,r"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, SavedTextReadsBackAsEdited)
{
    const Case& c = GetParam();
    test::TempDir dir("lumiq-xml");
    const auto path = dir.Path() / "doc.xml";
    std::ofstream(path, std::ios::binary) << c.text;
    CXmlDoc doc;
    ASSERT_TRUE(doc.LoadFile(path) || !doc.GetStatusText().empty());
    ASSERT_TRUE(c.edit(doc));
    EXPECT_EQ(lumiq::testing::CheckXmlIndex(doc), "");
    EXPECT_EQ(Outline(doc), c.outline) << "edited index";
    ASSERT_TRUE(doc.SaveFile(path)) << doc.GetStatusText();
    CXmlDoc reread;
    reread.LoadFile(path);
    EXPECT_EQ(Outline(reread), c.outline) << "reloaded: " << reread.GetDocumentText();
}

// The bytes of a GB2312 file with text no UTF-8 file could hold (a lone lead
// byte without its trail byte) survive an element added in front of everything.
TEST(RoundTripDeclaration, AddedBeforeAllKeepsGbkFile)
{
    test::TempDir dir("lumiq-xml");
    const auto path = dir.Path() / "doc.xml";
    const std::string body = "<r><a>x\xd6 </a><b>\xd5\xc5</b><c/></r>\r\n";
    std::ofstream(path, std::ios::binary) << kGb << body;
    CXmlDoc doc;
    ASSERT_TRUE(doc.LoadFile(path)) << doc.GetStatusText();
    ASSERT_TRUE(doc.AddElement("n", "\xd6\xd0", XA_BEFORE));
    EXPECT_EQ(doc.GetDocumentText(), std::string(kGb) + "<n>\xd6\xd0</n>\r\n" + body);
    EXPECT_EQ(lumiq::testing::CheckXmlIndex(doc), "");
    ASSERT_TRUE(doc.SaveFile(path)) << doc.GetStatusText();

    std::ifstream in(path, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, doc.GetDocumentText()) << "saved as GBK bytes, unchanged";
    CXmlDoc reread;
    reread.LoadFile(path);
    EXPECT_EQ(CXmlDoc::DeclaredEncoding(reread.GetDocumentText()), "GB2312");
    EXPECT_EQ(Outline(reread), "n=\xd6\xd0,r(a=x\xd6 ,b=\xd5\xc5,c)");
}

INSTANTIATE_TEST_SUITE_P(Edits, RoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
