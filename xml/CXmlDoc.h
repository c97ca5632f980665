#pragma once
// CXmlDoc: an XML document whose text (GBK bytes) is the only copy of the
// document. The parse builds an index with one 32-byte entry per element,
// holding offsets into the text and links to other entries; nodes that are not
// elements are found by scanning the text again when needed. Edits splice the
// text in place and patch the index, so saving writes the text as it stands.
//
// A document is used by one thread at a time. Nothing here calls setlocale:
// the multibyte code page is always GBK (platform/CodePage.h).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lumiq {

// Token and node kinds. Bit values, so a set of kinds is a mask.
enum : int {
    XN_ELEMENT = 1,
    XN_TEXT = 2,
    XN_SPACE = 4,
    XN_CDATA = 8,
    XN_PROCINST = 16,
    XN_COMMENT = 32,
    XN_DOCTYPE = 64,
    XN_ENDTAG = 128,
    XN_ERROR = 32768,
};

// ScanToken results that are not node kinds.
enum : int {
    kTokenEndTag = 0,     // "</name>"
    kTokenError = -1,     // ill-formed markup, the token's text holds the message
    kTokenEndOfText = -2, // no bytes left
};

// Options of AddElement / SetElementText.
enum : int {
    XA_CDATA = 0x1,
    XA_NO_BREAK = 0x2,
    XA_SPACE_SLASH = 0x4,
    XA_KEEP_REFS = 0x8,
    XA_OPEN_ONLY = 0x10,
    XA_QUOTES = 0x100,
    XA_REPLACE = 0x1000,
    XA_BEFORE = 0x2000,
    XA_CHILD = 0x4000,
};

// Flags in the flags-and-level word of an entry (bits 0-15 are the level).
enum : std::uint32_t {
    kLevelMask = 0xFFFF,
    EF_DELETED = 0x20000,
    EF_FIRST = 0x80000,
    EF_UNENDED = 0x100000,
    EF_BAD_CONTENT = 0x200000,
    EF_DOC_BAD = 0x800000,
};

// Document flags.
enum : int { XD_IGNORE_CASE = 0x8 };

// Token flags.
enum : int { TF_EMPTY_TAG = 0x10000 };

// Largest tag lengths an entry can hold (22 and 10 bits).
constexpr std::uint32_t kMaxStartTagLength = 0x3FFFFF;
constexpr std::uint32_t kMaxEndTagLength = 0x3FF;

// Longest document text: offsets into it are int. Longer texts are refused.
constexpr std::size_t kMaxTextLength = 0x7FFFFFFF;

// Element number: high 16 bits segment, low 16 bits entry. 0 is the document
// itself, and as a link value means "none".
using ElementNumber = std::uint32_t;

struct ElementEntry {
    std::uint32_t start;      // offset of the "<" of the start tag
    std::uint32_t length;     // start tag through end tag (start tag alone if none)
    std::uint32_t tagLengths; // bits 0-21 start tag, bits 22-31 end tag
    std::uint32_t flagsLevel; // bits 0-15 level, EF_* above
    ElementNumber parent;
    ElementNumber firstChild;
    ElementNumber next;
    ElementNumber prev; // for the first child: the last child

    std::uint32_t StartTagLength() const { return tagLengths & kMaxStartTagLength; }
    std::uint32_t EndTagLength() const { return tagLengths >> 22; }
    void SetTagLengths(std::uint32_t startTag, std::uint32_t endTag)
    {
        tagLengths = (startTag & kMaxStartTagLength) | (endTag << 22);
    }
    void SetStartTagLength(std::uint32_t n)
    {
        tagLengths = (tagLengths & ~kMaxStartTagLength) | (n & kMaxStartTagLength);
    }
    void SetEndTagLength(std::uint32_t n) { tagLengths = (tagLengths & kMaxStartTagLength) | (n << 22); }
    int Level() const { return static_cast<int>(flagsLevel & kLevelMask); }
    void SetLevel(int level)
    {
        flagsLevel = (flagsLevel & ~kLevelMask) | (static_cast<std::uint32_t>(level) & kLevelMask);
    }
    bool Has(std::uint32_t flag) const { return (flagsLevel & flag) != 0; }
};
static_assert(sizeof(ElementEntry) == 32);

// A text argument: a C string (null counts as empty), std::string or
// std::string_view. Like a C string it ends at its first zero byte.
struct XmlStr {
    const char* data = "";
    std::size_t size = 0;
    XmlStr() = default;
    XmlStr(std::nullptr_t) {}
    XmlStr(const char* s) : data(s ? s : ""), size(s ? std::strlen(s) : 0) {}
    XmlStr(std::string_view s) : data(s.data()), size(s.empty() ? 0 : ::strnlen(s.data(), s.size())) {}
    XmlStr(const std::string& s) : XmlStr(std::string_view(s)) {}
    std::string_view View() const { return {data, size}; }
};

// One token of ScanToken.
struct NodeToken {
    int kind = kTokenEndOfText;
    int start = 0;
    int length = 0;
    int flags = 0; // TF_EMPTY_TAG
    // Start tag: its name; processing instruction: its target; error token:
    // the message; otherwise empty. Names are copied only when the scanner
    // asks for it (copyNames); nameOffset / nameLength always delimit them.
    std::string text;
    int nameOffset = 0;
    int nameLength = 0;
};

// Cursor over a zero-terminated text, shared by ScanToken and attribute scans.
struct TagScanner {
    int tokenStart = 0; // after an end tag or FindAttribute: first byte of the name / value
    int tokenEnd = -1;  // last byte (inclusive)
    int nextOffset = 0; // where scanning continues
    const char* text = "";
    int docFlags = 0;
    bool copyNames = true;

    TagScanner() = default;
    TagScanner(const char* t, int offset, int flags = 0) : nextOffset(offset), text(t), docFlags(flags) {}
};

class CXmlDoc {
public:
    CXmlDoc();
    explicit CXmlDoc(XmlStr text);
    ~CXmlDoc();
    CXmlDoc(const CXmlDoc&) = delete;
    CXmlDoc& operator=(const CXmlDoc&) = delete;

    // --- document and index ---
    bool ParseDocument();
    bool IsDocumentWellFormed() const;
    const std::string& GetStatusText() const { return m_strStatus; }
    bool GrowIndex(int count);

    // --- navigation and reading ---
    bool FindElement(XmlStr name = {});
    bool FindChildElement(XmlStr name = {});
    bool IntoElement();
    bool OutOfElement();
    std::string GetChildText() const;
    int FindNextNode(int kinds = 0);
    std::string GetAttribute(XmlStr name) const;
    std::string ElementText(ElementNumber element) const;
    std::string ElementTagName(ElementNumber element) const;
    // Decodes references in length bytes (-1: up to the zero byte).
    static std::string DecodeEntities(const char* text, int length);
    static bool FindAttribute(TagScanner& scanner, XmlStr name);

    // --- tokenizer ---
    static int ScanToken(TagScanner& scanner, NodeToken& token);

    // --- editing ---
    bool AddElement(XmlStr name, XmlStr text = {}, int options = 0);
    bool AddChildElement(XmlStr name, XmlStr text = {}) { return AddElement(name, text, XA_CHILD); }
    bool AddChildElement(XmlStr name, int number, int options);
    bool SetChildText(XmlStr text) { return SetElementText(m_iPosChild, text, 0); }
    bool SetElementText(ElementNumber element, XmlStr text, int options = 0);
    bool RemoveElement();
    static std::string EncodeEntities(XmlStr text, int options = 0);
    static std::string EncodeCData(XmlStr text);

    // --- files ---
    bool SetDocumentText(XmlStr text);
    // The same for a whole string, whose end (its first zero byte) is found
    // while it is copied rather than in a pass of its own.
    bool SetDocumentText(const std::string& text);
    bool SetDocumentText(const char* text) { return SetDocumentText(XmlStr(text)); }
    bool LoadFile(const std::filesystem::path& path);
    bool SaveFile(const std::filesystem::path& path);
    static bool ReadDocumentFile(const std::filesystem::path& path, std::string& text, std::string* status);
    static bool WriteDocumentFile(const std::filesystem::path& path, const std::string& text, std::string* status);
    static std::string DeclaredEncoding(std::string_view text);
    static std::string Utf8ToAnsi(std::string_view text);
    static std::string AnsiToUtf8(std::string_view text);
    // Decodes one sequence at cursor (never past end) and advances it.
    static int ReadUtf8Char(const char*& cursor, const char* end);
    // Appends the UTF-8 form at buffer + position (buffer may be null) and
    // advances position by its byte count.
    static void WriteUtf8Char(std::uint32_t codePoint, char* buffer, int& position);
    static std::string SystemErrorLine();

    // --- read access for callers and checks ---
    const std::string& GetDocumentText() const { return m_strDoc; }
    ElementNumber GetParentPosition() const { return m_iPosParent; }
    ElementNumber GetCurrentPosition() const { return m_iPos; }
    ElementNumber GetChildPosition() const { return m_iPosChild; }
    int GetNodeKind() const { return m_nNodeKind; }
    int GetNodeOffset() const { return m_nNodeOffset; }
    int GetNodeLength() const { return m_nNodeLength; }
    int GetUsedCount() const { return m_nUsed; }
    int GetCapacity() const { return m_nCapacity; }
    ElementNumber GetDeletedChain() const { return m_iDeletedChain; }
    int GetDocumentFlags() const { return m_nDocFlags; }
    // Entry of a number below the used count.
    const ElementEntry& Entry(ElementNumber element) const { return EntryAt(element); }
    // Number of segments allocated and the entries the one at index holds.
    int GetSegmentCount() const;
    int GetSegmentSize(int index) const;

private:
    struct InsertRequest {
        int offset = 0;     // in: node offset; out: where the new "<" lands
        int nodeLength = 0; // in: node length; out: markup length
        int options = 0;
        std::string markup;
    };

    ElementEntry& EntryAt(ElementNumber n) const { return m_pSegTable[n >> 16][n & 0xFFFF]; }
    static int ScanStartTag(TagScanner& scanner, NodeToken& token);
    static int ScanEndTag(TagScanner& scanner, NodeToken& token);
    static int ScanToTerminator(TagScanner& scanner, NodeToken& token, int kind, const char* pair);
    int ParseElements();
    void ResetPositions();
    void SetStatusOnce(const std::string& message);
    ElementNumber FindSibling(ElementNumber parent, ElementNumber after, XmlStr name) const;
    bool NameMatches(ElementNumber element, XmlStr name) const;
    void SetMainPosition(ElementNumber parent, ElementNumber current, ElementNumber child);
    int PrepareInsert(ElementNumber parent, ElementNumber& reference, InsertRequest& request);
    void LinkElement(ElementNumber parent, ElementNumber after, ElementNumber element);
    ElementNumber UnlinkElement(ElementNumber element);
    void ShiftOffsets(ElementNumber element, int delta, bool skipChildren);
    void ReplaceRange(int offset, int count, std::string_view text);
    ElementNumber CutElementText(ElementNumber element);
    bool SetNodeText(XmlStr text);
    void ReleaseSubtree(ElementNumber element);
    void FixLevels();
    bool CanGrowBy(std::size_t bytes) const { return bytes <= kMaxTextLength - m_strDoc.size(); }

    std::string m_strDoc;
    std::string m_strStatus;
    ElementNumber m_iPosParent = 0;
    ElementNumber m_iPos = 0;
    ElementNumber m_iPosChild = 0;
    int m_nUsed = 0;
    ElementNumber m_iDeletedChain = 0;
    int m_nNodeKind = 0;
    int m_nNodeOffset = 0;
    int m_nNodeLength = 0;
    int m_nDocFlags = 0;
    std::unique_ptr<ElementEntry*[]> m_pSegTable;
    int m_nCapacity = 0;
    int m_nSegTableSize = 0;
    bool m_bLevelsMoved = false; // the parse moved children of unended elements
};

} // namespace lumiq
