// Fuzz target for CXmlDoc: the input's first bytes choose a walk and a few
// edits, the rest is the document text. The whole index is checked against
// the text after the parse and after every step.
//
// The first byte: bits 0-4 count the control bytes that follow it; with bits
// 5-7 all set the text is loaded through a file with LoadFile, which keeps
// zero bytes when the declared encoding is not UTF-8, instead of with
// SetDocumentText, which stops at the first one.

#include "xml/CXmlDoc.h"

#include "tests/xml/XmlIndexCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

using namespace lumiq;

namespace {

void Check(const CXmlDoc& doc, const char* step)
{
    std::string fault = lumiq::testing::CheckXmlIndex(doc);
    if (!fault.empty()) {
        std::fprintf(stderr, "index check failed after %s: %s\n", step, fault.c_str());
        std::abort();
    }
}

class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    unsigned Next() { return m_pos < m_size ? m_data[m_pos++] : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

const char* const kNames[] = {"item", "kind", "", "a b", "\xd6\xd0", "x>y", "r/"};
const char* const kTexts[] = {"", "1", "a<b&c>d", "x]]>y", "&amp;&#65;", "\xd6\xd0", "it's \"q\"", "\xd6"};

// XML_FUZZ_TRACE=1 prints each step and the text after it, for reading a
// failing input.
const bool kTrace = std::getenv("XML_FUZZ_TRACE") != nullptr;

void Walk(CXmlDoc& doc, Choices& choices)
{
    for (int step = 0; step < 64 && choices.More(); ++step) {
        const unsigned c = choices.Next();
        if (kTrace)
            std::fprintf(stderr, "step %d: op %u name '%s' text '%s'\n", step, c % 14,
                         kNames[(c >> 4) % std::size(kNames)], kTexts[(c >> 4) % std::size(kTexts)]);
        const char* name = kNames[(c >> 4) % std::size(kNames)];
        const char* text = kTexts[(c >> 4) % std::size(kTexts)];
        switch (c % 14) {
        case 0:
            doc.FindElement((c & 0x10) ? name : nullptr);
            break;
        case 1:
            doc.FindChildElement((c & 0x10) ? name : nullptr);
            break;
        case 2:
            doc.IntoElement();
            break;
        case 3:
            doc.OutOfElement();
            break;
        case 4:
            (void)doc.GetChildText();
            (void)doc.ElementText(doc.GetCurrentPosition());
            break;
        case 5:
            doc.FindNextNode(int(c >> 4) == 0 ? 0 : (1 << ((c >> 4) % 8)));
            break;
        case 6:
            (void)doc.GetAttribute(name);
            (void)doc.ElementTagName(doc.GetCurrentPosition());
            break;
        case 7:
            doc.AddElement(name, text, int(choices.Next() | (choices.Next() << 8)) & 0x711F);
            break;
        case 8:
            doc.AddChildElement(name, text);
            break;
        case 9:
            doc.AddChildElement(name, int(c) - 128, XA_CHILD);
            break;
        case 10:
            doc.SetChildText(text);
            break;
        case 11:
            doc.SetElementText(doc.GetCurrentPosition(), text, int(choices.Next()) & 0x10F);
            break;
        case 12:
            doc.RemoveElement();
            break;
        case 13:
            doc.ParseDocument();
            break;
        }
        if (kTrace)
            std::fprintf(stderr, "  pos %u/%u/%u node %d+%d: [%s]\n", doc.GetParentPosition(), doc.GetCurrentPosition(),
                         doc.GetChildPosition(), doc.GetNodeOffset(), doc.GetNodeLength(),
                         doc.GetDocumentText().c_str());
        Check(doc, "a step");
    }
}

// The file lives in memory: a memfd, opened again through /proc.
void LoadThroughAFile(CXmlDoc& doc, std::string_view text)
{
    static const int fd = ::memfd_create("xml-fuzz-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        (!text.empty() && ::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))) {
        std::perror("xml fuzz input file");
        std::abort();
    }
    doc.LoadFile(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // First byte: how many of the following bytes drive the walk.
    const std::size_t control = size ? std::min<std::size_t>(data[0] % 32, size - 1) : 0;
    Choices choices(size ? data + 1 : data, control);
    const std::size_t skip = size ? 1 + control : 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + skip, size - skip);

    CXmlDoc doc;
    if (size && (data[0] & 0xE0) == 0xE0)
        LoadThroughAFile(doc, text);
    else
        doc.SetDocumentText(text);
    Check(doc, "the parse");
    Walk(doc, choices);

    // Text functions over the raw bytes: they must stay within them.
    (void)CXmlDoc::DeclaredEncoding(text);
    (void)CXmlDoc::Utf8ToAnsi(text);
    (void)CXmlDoc::AnsiToUtf8(text);
    (void)CXmlDoc::DecodeEntities(text.data(), int(text.size()));
    (void)CXmlDoc::EncodeEntities(text, XA_KEEP_REFS | XA_QUOTES);
    return 0;
}
