// Model-checking fuzz target for CXmlDoc's edits. The input builds a small
// document and a tree model of it, then drives a walk of navigation and
// edits; every edit is applied to the model as well. After each step the
// document's element index must hold the model's tree (names, order,
// texts of leaves), and at the end the document is saved, loaded again and
// compared with the model once more.
//
// Input bytes, read in order (missing bytes read as 0):
//   declaration (none, UTF-8, GB2312), the top-level elements and their
//   subtrees, fragments of text after the elements, then one byte per step.

#include "xml/CXmlDoc.h"

#include "platform/CodePage.h"
#include "tests/xml/XmlIndexCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace lumiq;

namespace {

const bool kTrace = std::getenv("XML_FUZZ_TRACE") != nullptr;

[[noreturn]] void Fail(const std::string& what, const CXmlDoc& doc)
{
    std::fprintf(stderr, "round trip: %s\ntext: [%s]\n", what.c_str(), doc.GetDocumentText().c_str());
    std::abort();
}

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool More() const { return m_pos < m_size; }
    unsigned Next() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    template <std::size_t N>
    const char* Pick(const char* const (&table)[N])
    {
        return table[Next() % N];
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Names as callers may pass them; the odd ones end where the tokenizer ends
// a name, but not where the other name readers do.
const char* const kNames[] = {"item", "a", "b1", "\xd6\xd0", "c?", "d!", "e\\", "f<g", "x:y", "_"};
// Text fragments; the last ones hold lead bytes without a valid trail byte.
const char* const kFragments[] = {"a",        "<",   ">", "&",        "&amp;", "'",    "\"",    " ",       "\r\n",
                                  "\xd6\xd0", "]]>", "?", "\x81\x40", "&#65;", "\xd6", "\xd6<", "\x81\x7f"};
constexpr std::size_t kCleanFragments = 14;
// What the text may hold after the elements: none of it is an element.
const char* const kTails[] = {
    "\xd6", "<",        "<!-- open", "<!-- c -->", " text ",     std::string_view("\0", 1).data(),
    "\r\n", "<?pi x?>", "&amp;",     "</zz>",      "<![CDATA[x", "<!DOCTYPE"};

struct Node {
    std::string name;
    std::string text;      // what ElementText reads for a leaf
    bool textKnown = true; // false once children were added next to text
    std::vector<Node*> children;
    Node* parent = nullptr;
};

std::string TextOf(Bytes& in, bool clean)
{
    std::string text;
    for (unsigned n = in.Next() % 4; n > 0; --n)
        text += kFragments[in.Next() % (clean ? kCleanFragments : std::size(kFragments))];
    return text;
}

// The text an edit is expected to leave: a lead byte that forms no GBK
// character with the byte after it cannot be stored and reads back as "?".
std::string StoredText(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        if (!CodePage::IsLeadByte(c)) {
            out += char(c);
        } else if (i + 1 < text.size() && CodePage::DecodeChar(text.data() + i, 2, &cp) == 2) {
            out.append(text.data() + i, 2);
            ++i;
        } else {
            out += '?';
        }
    }
    return out;
}

// Written by the model itself, independently of CXmlDoc's editing.
std::string Escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

class Model {
public:
    Node* Root() { return &m_root; }
    Node* Make(std::string name, std::string text, Node* parent)
    {
        m_nodes.push_back(std::make_unique<Node>());
        Node* n = m_nodes.back().get();
        n->name = std::move(name);
        n->text = std::move(text);
        n->parent = parent;
        return n;
    }
    void Build(Bytes& in, Node* parent, int depth)
    {
        const unsigned count = depth == 0 ? in.Next() % 3 : in.Next() % (depth < 4 ? 4 : 1);
        for (unsigned i = 0; i < count; ++i) {
            Node* n = Make(in.Pick(kNames), {}, parent);
            parent->children.push_back(n);
            Build(in, n, depth + 1);
            if (n->children.empty())
                n->text = TextOf(in, true);
        }
    }
    static void Write(const Node* n, std::string& out)
    {
        out += "<" + n->name;
        if (n->children.empty() && n->text.empty()) {
            out += "/>";
            return;
        }
        out += ">" + Escape(n->text);
        for (const Node* c : n->children)
            Write(c, out);
        out += "</" + n->name + ">";
    }

private:
    Node m_root;
    std::vector<std::unique_ptr<Node>> m_nodes;
};

// The element's name as the tokenizer reads it.
std::string ScannedName(const CXmlDoc& doc, ElementNumber n)
{
    const std::string& text = doc.GetDocumentText();
    std::size_t end = doc.Entry(n).start + 1;
    while (end < text.size() && !std::strchr(" \t\r\n/>", text[end]) && text[end] != 0)
        end += (CodePage::IsLeadByte(static_cast<unsigned char>(text[end])) && end + 1 < text.size()) ? 2 : 1;
    return text.substr(doc.Entry(n).start + 1, end - doc.Entry(n).start - 1);
}

using ElementMap = std::map<ElementNumber, Node*>;

// Compares the children of element e with those of model node m; with a
// map, records which element is which node (after a parse).
void Compare(const CXmlDoc& doc, ElementNumber e, const Node* m, ElementMap& map, bool record, const char* when)
{
    ElementNumber n = doc.Entry(e).firstChild;
    for (const Node* child : m->children) {
        const std::string where = std::string(when) + ", element " + std::to_string(n) + " / " + child->name;
        if (!n)
            Fail(where + ": element missing", doc);
        if (record)
            map[n] = const_cast<Node*>(child);
        else if (map.count(n) && map[n] != child)
            Fail(where + ": another node's element", doc);
        if (ScannedName(doc, n) != child->name)
            Fail(where + ": name reads '" + ScannedName(doc, n) + "'", doc);
        if (child->children.empty() && child->textKnown && doc.Entry(n).firstChild == 0 &&
            doc.ElementText(n) != child->text)
            Fail(where + ": text reads '" + doc.ElementText(n) + "', expected '" + child->text + "'", doc);
        Compare(doc, n, child, map, record, when);
        n = doc.Entry(n).next;
    }
    if (n)
        Fail(std::string(when) + ": element " + std::to_string(n) + " not in the model", doc);
}

void CheckIndex(const CXmlDoc& doc)
{
    const std::string fault = lumiq::testing::CheckXmlIndex(doc);
    if (!fault.empty())
        Fail("index: " + fault, doc);
}

// The saved file, in a private directory made once and removed at exit.
const std::filesystem::path& SavePath()
{
    static const struct SaveDirectory {
        std::filesystem::path file;
        SaveDirectory()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "xml-roundtrip-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                std::perror("xml round trip directory");
                std::abort();
            }
            file = std::filesystem::path(pattern) / "doc.xml";
        }
        ~SaveDirectory()
        {
            std::error_code ignored;
            std::filesystem::remove_all(file.parent_path(), ignored);
        }
    } directory;
    return directory.file;
}

void LoadThroughAFile(CXmlDoc& doc, std::string_view text)
{
    static const int fd = ::memfd_create("xml-roundtrip-input", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        (!text.empty() && ::pwrite(fd, text.data(), text.size(), 0) != ssize_t(text.size()))) {
        std::perror("xml round trip input file");
        std::abort();
    }
    doc.LoadFile(path);
}

Node* Placed(Node* parent, Node* reference, bool before, Node* added)
{
    auto& list = parent->children;
    auto at = list.end();
    if (reference) {
        at = std::find(list.begin(), list.end(), reference);
        if (!before)
            ++at;
    } else if (before) {
        at = list.begin();
    }
    list.insert(at, added);
    added->parent = parent;
    // Line breaks now sit beside the text; it is no longer a leaf's text.
    parent->textKnown = false;
    return added;
}

class Run {
public:
    Run(CXmlDoc& doc, Model& model) : m_doc(doc), m_model(model) {}

    void Step(Bytes& in)
    {
        const unsigned op = in.Next();
        const char* name = kNames[(op >> 4) % std::size(kNames)];
        switch (op % 11) {
        case 0:
            m_doc.FindElement();
            break;
        case 1:
            m_doc.FindChildElement();
            break;
        case 2:
            m_doc.IntoElement();
            break;
        case 3:
            m_doc.OutOfElement();
            break;
        case 4:
            Add(name, in, false);
            break;
        case 5:
            Add(name, in, true);
            break;
        case 6:
            SetText(m_doc.GetCurrentPosition(), in, false);
            break;
        case 7:
            SetText(m_doc.GetChildPosition(), in, true);
            break;
        case 8:
            Remove();
            break;
        case 9:
            m_doc.ParseDocument();
            Reread("the parse");
            break;
        case 10:
            SaveAndLoad(m_doc, "save and load in the walk");
            break;
        }
        if (kTrace)
            std::fprintf(stderr, "op %u: pos %u/%u/%u [%s]\n", op % 11, m_doc.GetParentPosition(),
                         m_doc.GetCurrentPosition(), m_doc.GetChildPosition(), m_doc.GetDocumentText().c_str());
        CheckIndex(m_doc);
        Compare(m_doc, 0, m_model.Root(), m_map, false, "after a step");
    }

    void Reread(const char* when)
    {
        m_map.clear();
        Compare(m_doc, 0, m_model.Root(), m_map, true, when);
    }

    void SaveAndLoad(CXmlDoc& into, const char* when)
    {
        if (!m_doc.SaveFile(SavePath()))
            Fail("SaveFile: " + m_doc.GetStatusText(), m_doc);
        into.LoadFile(SavePath());
        if (&into == &m_doc) {
            Reread(when);
        } else {
            ElementMap none;
            Compare(into, 0, m_model.Root(), none, true, when);
        }
    }

private:
    Node* NodeOf(ElementNumber n)
    {
        if (!n)
            return m_model.Root();
        auto it = m_map.find(n);
        if (it == m_map.end())
            Fail("position " + std::to_string(n) + " names no model node", m_doc);
        return it->second;
    }

    void Add(const char* name, Bytes& in, bool child)
    {
        static const int kOptions[] = {
            0, XA_BEFORE, XA_NO_BREAK, XA_SPACE_SLASH, XA_QUOTES, XA_CDATA, XA_BEFORE | XA_NO_BREAK};
        const int options = kOptions[in.Next() % std::size(kOptions)];
        const std::string text = TextOf(in, (options & XA_CDATA) != 0);
        const ElementNumber parentPos = child ? m_doc.GetCurrentPosition() : m_doc.GetParentPosition();
        const ElementNumber referencePos = child ? m_doc.GetChildPosition() : m_doc.GetCurrentPosition();
        const bool ok = m_doc.AddElement(name, text, options | (child ? XA_CHILD : 0));
        if (child && !parentPos) {
            if (ok)
                Fail("child added without a current element", m_doc);
            return;
        }
        if (!ok)
            Fail("AddElement refused", m_doc);
        Node* parent = NodeOf(parentPos);
        Node* reference = referencePos ? NodeOf(referencePos) : nullptr;
        Node* added = m_model.Make(name, (options & XA_CDATA) ? text : StoredText(text), parent);
        Placed(parent, reference, (options & XA_BEFORE) != 0, added);
        m_map[child ? m_doc.GetChildPosition() : m_doc.GetCurrentPosition()] = added;
    }

    void SetText(ElementNumber element, Bytes& in, bool viaChild)
    {
        const int options = (in.Next() & 1) ? XA_CDATA : 0;
        const std::string text = TextOf(in, options != 0);
        const bool ok = viaChild && !options ? m_doc.SetChildText(text) : m_doc.SetElementText(element, text, options);
        Node* node = element ? NodeOf(element) : nullptr;
        const bool expected = node && node->children.empty();
        if (ok != expected)
            Fail(std::string("SetElementText returned ") + (ok ? "true" : "false"), m_doc);
        if (ok) {
            node->text = options ? text : StoredText(text);
            node->textKnown = true;
        }
    }

    void Remove()
    {
        const ElementNumber current = m_doc.GetCurrentPosition();
        const bool ok = m_doc.RemoveElement();
        if (ok != (current != 0))
            Fail("RemoveElement result", m_doc);
        if (!ok)
            return;
        Node* node = NodeOf(current);
        auto& list = node->parent->children;
        auto at = std::find(list.begin(), list.end(), node);
        Node* previous = at == list.begin() ? nullptr : *(at - 1);
        list.erase(at);
        const ElementNumber now = m_doc.GetCurrentPosition();
        if ((now ? NodeOf(now) : nullptr) != previous)
            Fail("position after a removal is not the previous sibling", m_doc);
        std::erase_if(m_map, [&](const auto& entry) {
            for (Node* n = entry.second; n; n = n->parent) {
                if (n == node)
                    return true;
            }
            return false;
        });
    }

    CXmlDoc& m_doc;
    Model& m_model;
    ElementMap m_map;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes in(data, size);
    static const char* const kDeclarations[] = {"", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n",
                                                "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"};
    const unsigned declaration = in.Next() % 3;
    Model model;
    model.Build(in, model.Root(), 0);
    std::string text = kDeclarations[declaration];
    for (const Node* n : model.Root()->children) {
        Model::Write(n, text);
        text += "\r\n";
    }
    for (unsigned n = in.Next() % 3; n > 0; --n) {
        const char* tail = in.Pick(kTails);
        text.append(tail, *tail ? std::strlen(tail) : 1);
    }

    // Loaded as a file holds it: GBK bytes as they stand (zero bytes too),
    // or their UTF-8 form.
    CXmlDoc doc;
    LoadThroughAFile(doc, declaration == 2 ? text : CXmlDoc::AnsiToUtf8(text));
    CheckIndex(doc);
    Run run(doc, model);
    run.Reread("the first parse");
    for (int step = 0; step < 48 && in.More(); ++step)
        run.Step(in);

    CXmlDoc reread;
    run.SaveAndLoad(reread, "the saved file");
    return 0;
}
