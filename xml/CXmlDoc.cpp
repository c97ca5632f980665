#include "xml/CXmlDoc.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <new>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumiq {
namespace {

static_assert(kMaxTextLength <= INT_MAX, "offsets into the text are int");

constexpr int kSegmentBits = 16;
constexpr int kSegmentSize = 1 << kSegmentBits;

using uchar = unsigned char;

// Byte classes, so the scanning loops test one table entry per byte.
enum : std::uint8_t { C_SPACE = 1, C_NAME_END = 2, C_LEAD = 4, C_MARKUP = 8 };
constexpr auto kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c : {' ', '\t', '\n', '\r'})
        table[std::size_t(c)] |= C_SPACE | C_NAME_END;
    for (int c : {0, int('/'), int('>')})
        table[std::size_t(c)] |= C_NAME_END;
    for (int c : {0, int('<')})
        table[std::size_t(c)] |= C_MARKUP;
    for (int c = 0x81; c <= 0xFE; ++c)
        table[std::size_t(c)] |= C_LEAD;
    return table;
}();

inline bool IsSpace(unsigned c) { return (kByteClass[c & 0xFF] & C_SPACE) != 0; }
inline bool IsLead(unsigned c) { return CodePage::IsLeadByte(static_cast<uchar>(c)); }
inline bool IsNameStart(unsigned c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c > 0x60;
}
inline bool IsNameFollower(unsigned c) { return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']'; }
// The same bytes, for the end tag search.
constexpr char kNameFollowers[] = {' ', '=', '/', '[', ']'};
inline unsigned FoldCase(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Length of the character at p: a lead byte followed by a non-zero byte is
// one two-byte character.
inline int CharLength(const uchar* p) { return (IsLead(*p) && p[1] != 0) ? 2 : 1; }

bool BytesEqual(const char* a, const char* b, std::size_t n, bool ignoreCase) {
    if (!ignoreCase)
        return std::memcmp(a, b, n) == 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (FoldCase(uchar(a[i])) != FoldCase(uchar(b[i])))
            return false;
    }
    return true;
}

// Given name g matches actual name n when n is a prefix of g and g ends
// there or goes on with a space, "=", "/", "[" or "]".
bool NamePrefixMatches(std::string_view given, std::string_view actual, bool ignoreCase) {
    if (given.size() < actual.size())
        return false;
    if (!BytesEqual(given.data(), actual.data(), actual.size(), ignoreCase))
        return false;
    return given.size() == actual.size() || IsNameFollower(uchar(given[actual.size()]));
}

// True when the "<" at p is the second byte of a two-byte character, counting
// the lead bytes that run up to it from from (a character boundary).
bool IsTrailByte(const uchar* from, const uchar* p) {
    int leads = 0;
    for (const uchar* q = p; q > from && IsLead(q[-1]); --q)
        ++leads;
    return (leads & 1) != 0;
}

// First "<" that starts a character, or the zero byte, from p on.
const uchar* FindMarkup(const uchar* from, const uchar* p) {
    // Most runs of character data are short: look at a few bytes before
    // calling the vectorised search.
    for (int i = 0; i < 16; ++i, ++p) {
        if (*p == 0)
            return p;
        if (*p == '<') {
            if (!IsTrailByte(from, p))
                return p;
            ++p;
            break;
        }
    }
    for (;;) {
        p = reinterpret_cast<const uchar*>(strchrnul(reinterpret_cast<const char*>(p), '<'));
        if (*p == 0 || !IsTrailByte(from, p))
            return p;
        ++p;
    }
}

// Offset of the byte that ends a name starting at pos: white space, "/",
// ">" or the zero byte.
inline int SkipName(const uchar* t, int pos) {
    for (;;) {
        // Bytes of neither class are one-byte characters of the name.
        std::uint8_t cls;
        while (!((cls = kByteClass[t[pos]]) & (C_NAME_END | C_LEAD)))
            ++pos;
        if (cls & C_NAME_END)
            return pos;
        pos += t[pos + 1] != 0 ? 2 : 1; // a lead byte
    }
}

inline std::uint64_t LoadWord(const uchar* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// True when the n bytes at offsets a and b of t are equal. A word is read
// from no offset past lastWord.
inline bool SameBytes(const uchar* t, int a, int b, int n, std::ptrdiff_t lastWord) {
    if constexpr (std::endian::native == std::endian::little) {
        while (n >= 8) {
            if (LoadWord(t + a) != LoadWord(t + b))
                return false;
            a += 8, b += 8, n -= 8;
        }
        if (n > 0 && a <= lastWord && b <= lastWord)
            return ((LoadWord(t + a) ^ LoadWord(t + b)) & ((std::uint64_t(1) << (8 * n)) - 1)) == 0;
    }
    for (int i = 0; i < n; ++i) {
        if (t[a + i] != t[b + i])
            return false;
    }
    return true;
}

// High bit set in each byte of w that is zero; the lowest one is exact.
inline std::uint64_t ZeroBytes(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    return (w - kOnes) & ~w & (kOnes << 7);
}

// SkipName, going a word at a time over bytes 0x30-0x7F other than ">"
// (none ends a name or leads a two-byte character) while pos is at most
// lastWord, the last offset a word can be read from.
inline int SkipNameWords(const uchar* t, int pos, std::ptrdiff_t lastWord) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = kOnes << 7;
        while (pos <= lastWord) {
            const std::uint64_t w = LoadWord(t + pos);
            const std::uint64_t found =
                (w & kHigh) | ((w - kOnes * 0x30) & ~w & kHigh) | ZeroBytes(w ^ (kOnes * '>'));
            if (!found) {
                pos += 8;
                continue;
            }
            pos += std::countr_zero(found) / 8;
            const std::uint8_t cls = kByteClass[t[pos]];
            if (cls & C_NAME_END)
                return pos;
            pos += (cls & C_LEAD) && t[pos + 1] != 0 ? 2 : 1;
        }
    }
    return SkipName(t, pos);
}

// End of the character data at pos (not "<"): the first "<" that starts a
// character, or the zero byte. Runs go by bytes first (a "<" after a
// one-byte character starts one), then by words read from no offset past
// lastWord, then by the library search.
inline int SkipText(const uchar* t, int pos, std::ptrdiff_t lastWord) {
    const uchar* p = t + pos;
    for (int i = 0; i < 8; ++i, ++p) {
        const std::uint8_t cls = kByteClass[*p];
        if (cls & C_MARKUP)
            return int(p - t);
        if (cls & C_LEAD)
            break;
    }
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kLess = 0x0101010101010101 * '<';
        for (int words = 0; words < 4 && p - t <= lastWord; ++words, p += 8) {
            const std::uint64_t w = LoadWord(p);
            const std::uint64_t found = ZeroBytes(w) | ZeroBytes(w ^ kLess);
            if (found) {
                p += std::countr_zero(found) / 8;
                if (*p == 0 || !IsTrailByte(t + pos, p))
                    return int(p - t);
                ++p;
                break;
            }
        }
    }
    return int(FindMarkup(t + pos, p) - t);
}

std::string Quoted(const char* what, std::string_view name) {
    std::string s(what);
    s += '\'';
    s.append(name);
    s += '\'';
    return s;
}

std::string IncorrectMessage(const char* what, int offset) {
    return std::string("Incorrect ") + what + " at offset " + std::to_string(offset);
}

bool HasPrefixNoCase(std::string_view text, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return text.size() >= n && BytesEqual(text.data(), prefix, n, true);
}

std::string TooLongMessage(const char* what, std::size_t length) {
    return std::string(what) + " too long: " + std::to_string(length) + " bytes, at most " +
           std::to_string(kMaxTextLength);
}

} // namespace

// ---------------------------------------------------------------- document

CXmlDoc::CXmlDoc() { ParseDocument(); }

CXmlDoc::CXmlDoc(XmlStr text) { SetDocumentText(text); }

CXmlDoc::~CXmlDoc() {
    for (int i = 0; i < m_nSegTableSize; ++i)
        std::free(m_pSegTable[i]);
}

int CXmlDoc::GetSegmentCount() const { return m_nCapacity ? ((m_nCapacity - 1) >> kSegmentBits) + 1 : 0; }

int CXmlDoc::GetSegmentSize(int index) const {
    int count = GetSegmentCount();
    if (index < 0 || index >= count)
        return 0;
    return index < count - 1 ? kSegmentSize : m_nCapacity - index * kSegmentSize;
}

bool CXmlDoc::GrowIndex(int count) {
    if (count == 0)
        count = m_nUsed + m_nUsed / 2;
    if (m_nCapacity >= count)
        return true;
    const int oldCapacity = m_nCapacity;
    const int oldLast = oldCapacity ? (oldCapacity - 1) >> kSegmentBits : -1;
    // One call adds at most one segment.
    long long limit = (long long)(oldLast + 2) * kSegmentSize;
    const int newCapacity = int(std::min<long long>(count, std::min<long long>(limit, INT_MAX)));
    const int newLast = (newCapacity - 1) >> kSegmentBits;

    if (newLast >= m_nSegTableSize) {
        int size = 2 * newLast + 4;
        auto table = std::make_unique<ElementEntry*[]>(size);
        for (int i = 0; i < m_nSegTableSize; ++i)
            table[i] = m_pSegTable[i];
        m_pSegTable = std::move(table);
        m_nSegTableSize = size;
    }
    // Segments are plain blocks so that growing one in place (realloc, which
    // moves large blocks by remapping pages) copies nothing where it can.
    auto resize = [](ElementEntry* block, int entries) {
        void* p = std::realloc(block, sizeof(ElementEntry) * std::size_t(entries));
        if (!p)
            throw std::bad_alloc();
        return static_cast<ElementEntry*>(p);
    };
    const int oldLastSize = oldLast >= 0 ? oldCapacity - oldLast * kSegmentSize : 0;
    if (oldLast >= 0 && newLast > oldLast && oldLastSize < kSegmentSize)
        m_pSegTable[oldLast] = resize(m_pSegTable[oldLast], kSegmentSize);
    const int newLastSize = newCapacity - newLast * kSegmentSize;
    m_pSegTable[newLast] = resize(newLast == oldLast ? m_pSegTable[oldLast] : nullptr, newLastSize);
    m_nCapacity = newCapacity;
    return true;
}

void CXmlDoc::ResetPositions() {
    m_iPosParent = m_iPos = m_iPosChild = 0;
    m_nNodeKind = m_nNodeOffset = m_nNodeLength = 0;
}

void CXmlDoc::SetStatusOnce(const std::string& message) {
    if (m_strStatus.empty())
        m_strStatus = message;
}

bool CXmlDoc::IsDocumentWellFormed() const {
    if (!m_nCapacity)
        return false;
    const ElementEntry& doc = EntryAt(0);
    return !doc.Has(EF_DOC_BAD) && doc.firstChild && !EntryAt(doc.firstChild).next;
}

bool CXmlDoc::ParseDocument() {
    std::string kept = m_strStatus;
    ResetPositions();
    m_nUsed = 1;
    const bool tooLong = m_strDoc.size() > kMaxTextLength;
    GrowIndex(tooLong ? 8 : int(m_strDoc.size() / 64 + 8));
    m_iDeletedChain = 0;
    EntryAt(0) = ElementEntry{};
    m_strStatus.clear();
    m_bLevelsMoved = false;
    if (m_strDoc.empty()) {
        m_strStatus = "Empty document";
    } else if (tooLong) {
        m_strStatus = TooLongMessage("Text", m_strDoc.size());
    } else {
        ElementNumber first = ParseElements();
        ElementEntry& doc = EntryAt(0);
        doc.length = std::uint32_t(m_strDoc.size());
        if (!first) {
            m_strStatus = "No root element";
        } else {
            doc.firstChild = first;
            if (EntryAt(first).next)
                m_strStatus = "Root element has sibling";
        }
        if (m_bLevelsMoved)
            FixLevels();
    }
    ResetPositions();
    if (!kept.empty())
        m_strStatus = m_strStatus.empty() ? kept : kept + ", " + m_strStatus;
    return IsDocumentWellFormed();
}

// Levels are depths below the document (top-level elements are 0). The
// parse's recovery moves children up, so it sets them again in one pass.
void CXmlDoc::FixLevels() {
    int depth = 0;
    ElementNumber n = EntryAt(0).firstChild;
    while (n) {
        EntryAt(n).SetLevel(depth);
        if (EntryAt(n).firstChild) {
            n = EntryAt(n).firstChild;
            ++depth;
            continue;
        }
        while (n && !EntryAt(n).next) {
            n = EntryAt(n).parent;
            --depth;
        }
        if (!n)
            break;
        n = EntryAt(n).next;
    }
}

namespace {

struct OpenTag {
    ElementNumber element;
    int nameOffset;
    int nameLength;
};

// End tag names are matched against open start tags innermost first. The
// innermost open tag is tried directly, then the stack is walked. Once the
// walks have cost more than a budget that grows with the text, the open tags
// are also kept in a tree ordered by name: every name an end tag E matches
// is E itself or begins with E and a follower byte, so the innermost match
// is the deepest tag within six ranges of names, found in logarithmic time.
// Mismatched end tags in a deep document then cost no walk over the stack.
class OpenTagStack {
public:
    OpenTagStack(const char* text, std::size_t textLength, bool ignoreCase)
        : m_text(text), m_ignoreCase(ignoreCase), m_walkBudget(1024 + textLength / 16) {
        m_items.reserve(6);
    }
    bool Empty() const { return m_items.empty(); }
    int Size() const { return int(m_items.size()); }
    const OpenTag& At(int i) const { return m_items[i]; }
    const OpenTag& Top() const { return m_items.back(); }
    void Push(const OpenTag& tag) {
        if (m_items.size() == m_items.capacity())
            m_items.reserve(2 * m_items.capacity() + 6);
        m_items.push_back(tag);
        if (m_indexed)
            Insert(Size() - 1);
    }
    void Pop() {
        if (m_indexed)
            m_root = EraseAt(m_root, Size() - 1);
        m_items.pop_back();
    }
    // Index of the innermost open tag the end tag name matches, or -1.
    int FindMatch(std::string_view endName) {
        if (m_items.empty())
            return -1;
        int top = Size() - 1;
        const OpenTag& innermost = m_items[std::size_t(top)];
        if (std::size_t(innermost.nameLength) == endName.size() && !m_ignoreCase) {
            const char* a = m_text + innermost.nameOffset;
            std::size_t i = 0;
            while (i < endName.size() && a[i] == endName[i])
                ++i;
            if (i == endName.size())
                return top;
        }
        if (Matches(endName, top))
            return top;
        const bool searchable = endName.size() < kKeyLength;
        if (m_indexed && searchable)
            return FindInTree(endName);
        for (int i = top - 1; i >= 0; --i) {
            if (Matches(endName, i))
                return i;
            if (--m_walkBudget <= 0 && !m_indexed && searchable) {
                BuildTree();
                return FindInTree(endName);
            }
        }
        return -1;
    }

private:
    // Names are ordered by their first kKeyLength bytes, enough for every end
    // tag name that can match (the end tag's length field caps it) and one
    // follower byte.
    static constexpr std::size_t kKeyLength = kMaxEndTagLength;
    struct Node {
        int left, right;
        int deepest; // largest stack index in the subtree
        std::uint32_t priority;
    };

    std::string_view Name(int i) const { return {m_text + m_items[i].nameOffset, std::size_t(m_items[i].nameLength)}; }
    std::string_view Key(int i) const { return Name(i).substr(0, kKeyLength); }
    bool Matches(std::string_view endName, int i) const { return NamePrefixMatches(Name(i), endName, m_ignoreCase); }

    int CompareBytes(std::string_view a, std::string_view b, std::size_t n) const {
        if (!m_ignoreCase)
            return std::memcmp(a.data(), b.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned x = FoldCase(uchar(a[i])), y = FoldCase(uchar(b[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        return 0;
    }
    // Tree order: by key, then by stack index.
    bool Less(int a, int b) const {
        std::string_view x = Key(a), y = Key(b);
        int c = CompareBytes(x, y, std::min(x.size(), y.size()));
        if (c == 0 && x.size() != y.size())
            c = x.size() < y.size() ? -1 : 1;
        return c < 0 || (c == 0 && a < b);
    }
    // Where open tag i lies against the names a range holds (prefix, or
    // exactly that name): before them (-1), among them (0) or after them (1).
    int Side(int i, std::string_view prefix, bool exact) const {
        std::string_view key = Key(i);
        const int c = CompareBytes(key, prefix, std::min(key.size(), prefix.size()));
        if (c != 0)
            return c < 0 ? -1 : 1;
        if (key.size() < prefix.size())
            return -1;
        return exact && key.size() > prefix.size() ? 1 : 0;
    }

    void BuildTree() {
        m_indexed = true;
        std::random_device seed;
        m_random = (std::uint64_t(seed()) << 32 | seed()) | 1;
        for (int i = 0; i < Size(); ++i)
            Insert(i);
    }
    void Insert(int i) {
        if (m_tree.size() < m_items.size())
            m_tree.resize(m_items.capacity());
        m_random ^= m_random << 13;
        m_random ^= m_random >> 7;
        m_random ^= m_random << 17;
        m_tree[std::size_t(i)] = {-1, -1, i, std::uint32_t(m_random >> 32)};
        m_root = InsertAt(m_root, i);
    }
    void Update(int t) {
        Node& n = m_tree[std::size_t(t)];
        n.deepest = std::max({t, Deepest(n.left), Deepest(n.right)});
    }
    int Deepest(int t) const { return t < 0 ? -1 : m_tree[std::size_t(t)].deepest; }
    // Treap operations; the random priorities keep the depth logarithmic.
    int InsertAt(int t, int i) {
        if (t < 0)
            return i;
        Node& n = m_tree[std::size_t(t)];
        if (m_tree[std::size_t(i)].priority > n.priority) {
            Split(t, i, m_tree[std::size_t(i)].left, m_tree[std::size_t(i)].right);
            Update(i);
            return i;
        }
        if (Less(i, t))
            n.left = InsertAt(n.left, i);
        else
            n.right = InsertAt(n.right, i);
        Update(t);
        return t;
    }
    void Split(int t, int pivot, int& before, int& after) {
        if (t < 0) {
            before = after = -1;
            return;
        }
        Node& n = m_tree[std::size_t(t)];
        if (Less(t, pivot)) {
            Split(n.right, pivot, n.right, after);
            before = t;
        } else {
            Split(n.left, pivot, before, n.left);
            after = t;
        }
        Update(t);
    }
    int EraseAt(int t, int i) {
        Node& n = m_tree[std::size_t(t)];
        if (t == i)
            return Merge(n.left, n.right);
        if (Less(i, t))
            n.left = EraseAt(n.left, i);
        else
            n.right = EraseAt(n.right, i);
        Update(t);
        return t;
    }
    int Merge(int a, int b) {
        if (a < 0 || b < 0)
            return a < 0 ? b : a;
        if (m_tree[std::size_t(a)].priority > m_tree[std::size_t(b)].priority) {
            m_tree[std::size_t(a)].right = Merge(m_tree[std::size_t(a)].right, b);
            Update(a);
            return a;
        }
        m_tree[std::size_t(b)].left = Merge(a, m_tree[std::size_t(b)].left);
        Update(b);
        return b;
    }

    // Deepest open tag whose key begins with prefix (exact: equals it), or -1.
    int DeepestIn(std::string_view prefix, bool exact) const {
        int t = m_root;
        int side;
        while (t >= 0 && (side = Side(t, prefix, exact)) != 0)
            t = side < 0 ? m_tree[std::size_t(t)].right : m_tree[std::size_t(t)].left;
        if (t < 0)
            return -1;
        // t is in the range; so is everything between it and the range's ends.
        int best = t;
        for (int x = m_tree[std::size_t(t)].left; x >= 0;) {
            const Node& n = m_tree[std::size_t(x)];
            if (Side(x, prefix, exact) == 0) {
                best = std::max({best, x, Deepest(n.right)});
                x = n.left;
            } else {
                x = n.right;
            }
        }
        for (int x = m_tree[std::size_t(t)].right; x >= 0;) {
            const Node& n = m_tree[std::size_t(x)];
            if (Side(x, prefix, exact) == 0) {
                best = std::max({best, x, Deepest(n.left)});
                x = n.right;
            } else {
                x = n.left;
            }
        }
        return best;
    }
    int FindInTree(std::string_view endName) {
        int best = DeepestIn(endName, true);
        m_probe.assign(endName);
        m_probe += ' ';
        for (char follower : kNameFollowers) {
            m_probe.back() = follower;
            best = std::max(best, DeepestIn(m_probe, false));
        }
        return best;
    }

    const char* m_text;
    bool m_ignoreCase;
    bool m_indexed = false;
    long long m_walkBudget;
    std::vector<OpenTag> m_items;
    std::vector<Node> m_tree; // node i is open tag i
    int m_root = -1;
    std::uint64_t m_random = 1;
    std::string m_probe;
};

} // namespace

int CXmlDoc::ParseElements() {
    m_strStatus.clear();
    const char* text = m_strDoc.c_str();
    const std::size_t textSize = m_strDoc.size();
    const bool ignoreCase = (m_nDocFlags & XD_IGNORE_CASE) != 0;
    TagScanner scanner(text, 0, m_nDocFlags);
    scanner.copyNames = false;
    NodeToken token;
    OpenTagStack stack(text, m_strDoc.size(), ignoreCase);
    ElementNumber parent = 0;
    const int baseLevel = EntryAt(0).Level();
    ElementNumber first = 0;

    auto markBad = [&](ElementNumber where) {
        EntryAt(0).flagsLevel |= EF_DOC_BAD;
        if (where)
            EntryAt(where).flagsLevel |= EF_BAD_CONTENT;
    };
    auto nameOf = [&](const OpenTag& tag) { return std::string_view(text + tag.nameOffset, tag.nameLength); };

    // Closes the open tags above index keep as unended, innermost first; their
    // children become following siblings. Everything moved ends up under the
    // element at keep (or the document), so parent links are set once at the end.
    auto closeUnended = [&](int keep, const NodeToken* endTag, std::string_view endName) {
        const int outermost = keep + 1;
        const ElementNumber outer = stack.At(outermost).element;
        bool moved = false;
        for (int i = stack.Size() - 1; i >= outermost; --i) {
            const OpenTag& tag = stack.At(i);
            ElementEntry& x = EntryAt(tag.element);
            EntryAt(0).flagsLevel |= EF_DOC_BAD;
            x.SetEndTagLength(0);
            x.flagsLevel |= EF_UNENDED;
            x.length = x.StartTagLength();
            ElementEntry& p = EntryAt(x.parent);
            if (x.firstChild) {
                ElementNumber firstMoved = x.firstChild;
                ElementNumber lastMoved = EntryAt(firstMoved).prev;
                EntryAt(lastMoved).next = x.next;
                x.next = firstMoved;
                EntryAt(firstMoved).prev = tag.element;
                EntryAt(firstMoved).flagsLevel &= ~EF_FIRST;
                EntryAt(p.firstChild).prev = lastMoved;
                x.firstChild = 0;
                moved = true;
            }
            if (x.Has(EF_BAD_CONTENT)) {
                x.flagsLevel &= ~EF_BAD_CONTENT;
                if (x.parent)
                    p.flagsLevel |= EF_BAD_CONTENT;
            }
            if (m_strStatus.empty()) {
                if (endTag) {
                    m_strStatus = Quoted("End tag ", endName) + " at offset " + std::to_string(endTag->start + 1) +
                                  Quoted(" does not match start tag ", nameOf(tag)) + " at offset " +
                                  std::to_string(x.start);
                } else {
                    m_strStatus = Quoted("Element ", nameOf(tag)) + " at offset " + std::to_string(x.start) +
                                  " not ended";
                }
            }
            stack.Pop();
        }
        if (moved) {
            m_bLevelsMoved = true;
            const ElementNumber target = keep >= 0 ? stack.At(keep).element : 0;
            // The outermost closed element was the target's last child, so
            // everything after it was moved.
            for (ElementNumber n = EntryAt(outer).next; n; n = EntryAt(n).next)
                EntryAt(n).parent = target;
        }
    };

    // Indexes the element whose start tag was just read; unless it is an
    // empty-element tag it becomes the parent of what follows. Inlined: a
    // call for each element costs more than the work.
    auto addElement = [&](int start, int length, int nameOffset, int nameLength,
                          bool empty) __attribute__((always_inline)) {
        if (std::uint32_t(length) > kMaxStartTagLength) {
            markBad(parent);
            SetStatusOnce("Element tag at offset " + std::to_string(start) + " too long");
            return;
        }
        if (m_nUsed == m_nCapacity)
            GrowIndex(0);
        ElementNumber e = ElementNumber(m_nUsed++);
        if (!first)
            first = e;
        ElementEntry& p = EntryAt(parent);
        ElementEntry& x = EntryAt(e);
        x.parent = parent;
        x.next = 0;
        x.firstChild = 0;
        x.flagsLevel = std::uint32_t(baseLevel + stack.Size()) & EF_LEVEL_MASK;
        if (!p.firstChild) {
            p.firstChild = e;
            x.prev = e;
            x.flagsLevel |= EF_FIRST;
        } else {
            ElementEntry& f = EntryAt(p.firstChild);
            EntryAt(f.prev).next = e;
            x.prev = f.prev;
            f.prev = e;
        }
        x.start = std::uint32_t(start);
        x.SetTagLengths(std::uint32_t(length), 0);
        x.length = std::uint32_t(length);
        if (!empty) {
            stack.Push({e, nameOffset, nameLength});
            parent = e;
        }
    };
    // The end tag at start, of length bytes, ends the innermost open tag.
    auto endInnermost = [&](int start, int length) {
        ElementEntry& x = EntryAt(stack.Top().element);
        x.length = std::uint32_t(start + length) - x.start;
        x.SetEndTagLength(std::uint32_t(length));
        stack.Pop();
        parent = x.parent;
    };

    const uchar* bytes = reinterpret_cast<const uchar*>(text);
    // Words of 8 bytes are read up to the zero byte at textSize.
    const std::ptrdiff_t lastWord = std::ptrdiff_t(textSize) - 7;
    for (;;) {
        // The common tags are read here, the others by the tokenizer's fast
        // paths; character data is not indexed, so it is only skipped.
        int kind;
        const int pos = scanner.nextOffset;
        const unsigned c = bytes[pos];
        if (c == '<' && IsNameStart(bytes[pos + 1])) {
            // A start tag without attributes is read here.
            const int nameEnd = SkipNameWords(bytes, pos + 1, lastWord);
            const int tagEnd = bytes[nameEnd] == '>'                              ? nameEnd + 1
                               : bytes[nameEnd] == '/' && bytes[nameEnd + 1] == '>' ? nameEnd + 2
                                                                                    : 0;
            if (tagEnd) {
                scanner.nextOffset = tagEnd;
                addElement(pos, tagEnd - pos, pos + 1, nameEnd - pos - 1, tagEnd - nameEnd == 2);
                continue;
            }
            token.start = pos;
            token.flags = 0;
            kind = ScanStartTag(scanner, token);
        } else if (c == '<' && bytes[pos + 1] == '/') {
            // An end tag that repeats the innermost open tag's name and
            // closes at once is matched here.
            if (!stack.Empty()) {
                const OpenTag& top = stack.Top();
                const std::size_t close = std::size_t(pos) + 2 + std::size_t(top.nameLength);
                if (close < textSize && bytes[close] == '>' && close + 1 - std::size_t(pos) <= kMaxEndTagLength &&
                    SameBytes(bytes, top.nameOffset, pos + 2, top.nameLength, lastWord)) {
                    scanner.nextOffset = int(close) + 1;
                    endInnermost(pos, int(close) + 1 - pos);
                    continue;
                }
            }
            token.start = pos;
            token.flags = 0;
            kind = ScanEndTag(scanner, token);
        } else if (c != '<' && c != 0) {
            scanner.nextOffset = SkipText(bytes, pos, lastWord);
            continue;
        } else {
            kind = ScanToken(scanner, token);
        }
        if (kind == XN_ELEMENT) {
            addElement(token.start, token.length, token.nameOffset, token.nameLength,
                       (token.flags & TF_EMPTY_TAG) != 0);
        } else if (kind == XT_ENDTAG) {
            std::string_view endName(text + scanner.tokenStart,
                                     std::size_t(std::max(0, scanner.tokenEnd - scanner.tokenStart + 1)));
            int match = std::uint32_t(token.length) <= kMaxEndTagLength ? stack.FindMatch(endName) : -1;
            if (match < 0) {
                markBad(parent);
                if (m_strStatus.empty())
                    m_strStatus = Quoted("No start tag for end tag ", endName) + " at offset " +
                                  std::to_string(token.start);
                continue;
            }
            if (match < stack.Size() - 1)
                closeUnended(match, &token, endName);
            endInnermost(token.start, token.length);
        } else if (kind == XT_ERROR) {
            markBad(parent);
            SetStatusOnce(token.text);
        } else if (kind == XT_END_TEXT) {
            if (!stack.Empty())
                closeUnended(-1, nullptr, {});
            return int(first);
        }
        // Character data, CDATA, processing instructions, comments and
        // document type declarations are not indexed.
    }
}

// ---------------------------------------------------------------- tokenizer

namespace {

// First ">" that starts a character, or the zero byte, from p on.
const uchar* FindGreater(const uchar* from, const uchar* p) {
    for (;;) {
        p = reinterpret_cast<const uchar*>(strchrnul(reinterpret_cast<const char*>(p), '>'));
        if (*p == 0 || !IsTrailByte(from, p))
            return p;
        ++p;
    }
}

} // namespace

// The common tokens are scanned by the fast paths below; each follows the
// general state machine of ScanToken exactly for its kind.
int CXmlDoc::ScanStartTag(TagScanner& scanner, NodeToken& token) {
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    const int start = token.start;
    const int nameStart = start + 1;
    int pos = SkipName(t, nameStart);
    if (t[pos] != 0) {
        token.nameOffset = nameStart;
        token.nameLength = pos - nameStart;
        if (scanner.copyNames)
            token.text.assign(scanner.text + nameStart, std::size_t(pos - nameStart));
        unsigned last1 = 0, last2 = 0;
        bool value = false;
        for (;;) {
            const unsigned c = t[pos];
            if (c == 0)
                break;
            if (c == '>') {
                if (last1 == '/' && (last2 == 0 || IsSpace(last2) || last2 == '\'' || last2 == '"'))
                    token.flags |= TF_EMPTY_TAG;
                ++pos;
                scanner.nextOffset = pos;
                token.length = pos - start;
                token.kind = XN_ELEMENT;
                return XN_ELEMENT;
            }
            if (c == '\'' || c == '"') {
                if (value) {
                    value = false;
                    // Inside the quotes only the closing quote matters.
                    int q = pos + 1;
                    while (t[q] && t[q] != c)
                        q += (IsLead(t[q]) && t[q + 1] != 0) ? 2 : 1;
                    if (!t[q]) {
                        pos = q;
                        break;
                    }
                    last1 = c;
                    last2 = q - 1 > pos ? t[q - 1] : c;
                    pos = q + 1;
                    continue;
                }
            } else if (c == '=') {
                value = last1 != '=' ? true : false;
            } else if (value && !IsSpace(c)) {
                value = false;
            }
            last2 = last1;
            last1 = c;
            pos += (IsLead(c) && t[pos + 1] != 0) ? 2 : 1;
        }
    }
    scanner.nextOffset = pos;
    token.length = pos - start;
    token.nameOffset = token.nameLength = 0;
    token.text = "Element tag at offset " + std::to_string(start) + " unterminated";
    token.kind = XT_ERROR;
    return XT_ERROR;
}

int CXmlDoc::ScanEndTag(TagScanner& scanner, NodeToken& token) {
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    const int start = token.start;
    int pos = SkipName(t, start + 2);
    if (t[pos] != 0) {
        scanner.tokenStart = start + 2;
        scanner.tokenEnd = pos - 1;
        if (t[pos] != '>')
            pos = int(FindGreater(t + pos, t + pos) - t);
        if (t[pos] != 0) {
            ++pos;
            scanner.nextOffset = pos;
            token.length = pos - start;
            token.kind = XT_ENDTAG;
            return XT_ENDTAG;
        }
    }
    scanner.nextOffset = pos;
    token.length = pos - start;
    token.text = "Element end tag at offset " + std::to_string(start) + " unterminated";
    token.kind = XT_ERROR;
    return XT_ERROR;
}

// "<!--" and "<![C": up to the first ">" preceded by the terminator's
// other two bytes.
int CXmlDoc::ScanToTerminator(TagScanner& scanner, NodeToken& token, int kind, const char* pair) {
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    const int start = token.start;
    const uchar* from = t + start + 4;
    const uchar* p = from;
    for (;;) {
        p = FindGreater(from, p);
        if (*p == 0)
            break;
        const int pos = int(p - t);
        if (pos > 3 && t[pos - 2] == uchar(pair[0]) && t[pos - 1] == uchar(pair[1])) {
            scanner.nextOffset = pos + 1;
            token.length = pos + 1 - start;
            token.kind = kind;
            return kind;
        }
        ++p;
    }
    const int end = int(p - t);
    scanner.nextOffset = end;
    token.length = end - start;
    token.text = std::string(kind == XN_CDATA ? "CDATA Section" : "Comment") + " at offset " + std::to_string(start) +
                 " unterminated";
    token.kind = XT_ERROR;
    return XT_ERROR;
}

int CXmlDoc::ScanToken(TagScanner& scanner, NodeToken& token) {
    enum : int {
        S_LT = 0x1,
        S_BANG = 0x2,
        S_BANG_DASH = 0x4,
        S_BANG_BRACKET = 0x8,
        S_SPACE_RUN = 0x10,
        S_DECLARATION = 0x20,
        S_SINGLE = 0x40,
        S_DOUBLE = 0x80,
        S_VALUE = 0x100,
        S_UNDECIDED = S_LT | S_BANG | S_BANG_DASH | S_BANG_BRACKET | S_SPACE_RUN | S_DECLARATION,
    };
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    const int start = scanner.nextOffset;
    token.start = start;
    token.flags = 0;
    token.text.clear();
    token.nameOffset = token.nameLength = 0;
    const unsigned first = t[start];
    if (first == 0) {
        token.length = 0;
        token.kind = 0;
        return XT_END_TEXT;
    }
    if (first == '<') {
        const unsigned second = t[start + 1];
        if (IsNameStart(second))
            return ScanStartTag(scanner, token);
        if (second == '/')
            return ScanEndTag(scanner, token);
        if (second == '!' && t[start + 2] == '-' && t[start + 3] == '-')
            return ScanToTerminator(scanner, token, XN_COMMENT, "--");
        if (second == '!' && t[start + 2] == '[' && t[start + 3] == 'C')
            return ScanToTerminator(scanner, token, XN_CDATA, "]]");
    } else {
        int kind = XN_SPACE;
        int end = start;
        while (IsSpace(t[end]))
            ++end;
        if (t[end] != '<' && t[end] != 0) {
            kind = XN_TEXT;
            end = int(FindMarkup(t + start, t + end) - t);
        }
        scanner.nextOffset = end;
        token.length = end - start;
        token.kind = kind;
        return kind;
    }

    int kind = XT_ERROR;
    const char* term = nullptr;
    int termLength = 0;
    int bits = 0;
    int nameStart = 0;
    unsigned last1 = 0, last2 = 0;
    int pos = start;
    int end = 0; // one past the token's last byte

    auto setError = [&](const char* what) {
        kind = XT_ERROR;
        term = ">";
        termLength = 1;
        token.text = IncorrectMessage(what, start);
    };
    auto scanText = [&](int from) {
        kind = XN_TEXT;
        return int(FindMarkup(t + start, t + from) - t);
    };

    for (;;) {
        const unsigned c = t[pos];
        if (c == 0) {
            if (kind == XN_TEXT || kind == XN_SPACE) {
                end = pos;
                break;
            }
            const char* word = "tag";
            if ((bits & S_DECLARATION) || kind == XN_DOCTYPE)
                word = "Doctype";
            else if (kind == XN_ELEMENT)
                word = "Element tag";
            else if (kind == XT_ENDTAG)
                word = "Element end tag";
            else if (kind == XN_CDATA)
                word = "CDATA Section";
            else if (kind == XN_PROCINST)
                word = "Processing instruction";
            else if (kind == XN_COMMENT)
                word = "Comment";
            kind = XT_ERROR;
            token.text = std::string(word) + " at offset " + std::to_string(start) + " unterminated";
            end = pos;
            break;
        }
        const int length = CharLength(t + pos);

        if (nameStart) {
            if (IsSpace(c) || c == '/' || c == '>') {
                if (kind == XT_ENDTAG) {
                    scanner.tokenStart = nameStart;
                    scanner.tokenEnd = pos - 1;
                } else {
                    token.nameOffset = nameStart;
                    token.nameLength = pos - nameStart;
                    if (scanner.copyNames)
                        token.text.assign(scanner.text + nameStart, std::size_t(pos - nameStart));
                }
                nameStart = 0;
                last1 = last2 = 0;
            } else {
                pos += length;
                continue;
            }
        }

        if (!term) {
            if (!(bits & S_UNDECIDED)) {
                if (c == '<') {
                    bits |= S_LT;
                } else if (IsSpace(c)) {
                    kind = XN_SPACE;
                    bits |= S_SPACE_RUN;
                } else {
                    end = scanText(pos);
                    break;
                }
            } else if (bits & S_SPACE_RUN) {
                if (c == '<') {
                    end = pos;
                    break;
                }
                if (!IsSpace(c)) {
                    end = scanText(pos);
                    break;
                }
            } else if (bits & S_LT) {
                bits &= ~S_LT;
                if (IsNameStart(c)) {
                    kind = XN_ELEMENT;
                    term = ">";
                    termLength = 1;
                    nameStart = pos;
                } else if (c == '/') {
                    kind = XT_ENDTAG;
                    term = ">";
                    termLength = 1;
                    nameStart = pos + 1;
                } else if (c == '!') {
                    bits |= S_BANG;
                } else if (c == '?') {
                    kind = XN_PROCINST;
                    term = "?>";
                    termLength = 2;
                    nameStart = pos + 1;
                } else {
                    setError("tag name character");
                }
            } else if (bits & S_BANG) {
                bits &= ~S_BANG;
                if (c == '-') {
                    bits |= S_BANG_DASH;
                } else if (c == '[' && !(bits & S_DECLARATION)) {
                    bits |= S_BANG_BRACKET;
                } else if (c == 'D' && !(bits & S_DECLARATION)) {
                    bits |= S_DECLARATION;
                } else if (c == 'E' || c == 'A' || c == 'N') {
                    kind = XN_DOCTYPE;
                    term = ">";
                    termLength = 1;
                } else {
                    setError("! tag");
                }
            } else if (bits & S_BANG_DASH) {
                bits &= ~S_BANG_DASH;
                if (c == '-') {
                    kind = XN_COMMENT;
                    term = "-->";
                    termLength = 3;
                } else {
                    setError("comment tag");
                }
            } else if (bits & S_BANG_BRACKET) {
                bits &= ~S_BANG_BRACKET;
                if (c == 'C') {
                    kind = XN_CDATA;
                    term = "]]>";
                    termLength = 3;
                } else {
                    setError("tag");
                }
            } else { // S_DECLARATION
                if (c == '<') {
                    bits |= S_LT;
                } else if (c == '>') {
                    kind = XN_DOCTYPE;
                    end = pos + 1;
                    break;
                }
            }
            pos += length;
            continue;
        }

        // A terminator is set.
        if (c == '>' && !(bits & (S_SINGLE | S_DOUBLE))) {
            bool cleared = false;
            if (termLength == 1) {
                cleared = true;
                if (kind == XN_ELEMENT && last1 == '/' &&
                    (last2 == 0 || IsSpace(last2) || last2 == '\'' || last2 == '"'))
                    token.flags |= TF_EMPTY_TAG;
            } else if (pos > termLength && std::memcmp(t + pos - (termLength - 1), term, termLength - 1) == 0) {
                cleared = true;
            }
            if (cleared) {
                term = nullptr;
                termLength = 0;
                if (!(bits & S_DECLARATION)) {
                    end = pos + 1;
                    break;
                }
            }
            pos += 1;
            continue;
        }
        if (c == '<' && kind == XT_ERROR) {
            end = pos;
            break;
        }
        if (kind == XN_ELEMENT || kind == XT_ERROR) {
            if (bits & S_SINGLE) {
                if (c == '\'')
                    bits &= ~S_SINGLE;
            } else if (bits & S_DOUBLE) {
                if (c == '"')
                    bits &= ~S_DOUBLE;
            } else if (c == '\'' || c == '"') {
                if (bits & S_VALUE)
                    bits = (bits & ~S_VALUE) | (c == '\'' ? S_SINGLE : S_DOUBLE);
            } else if (c == '=') {
                if (last1 != '=')
                    bits |= S_VALUE;
                else
                    bits &= ~S_VALUE;
            } else if ((bits & S_VALUE) && !IsSpace(c)) {
                bits &= ~S_VALUE;
            }
            last2 = last1;
            last1 = c;
        } else if (kind == XN_DOCTYPE) {
            if (c == '"' && !(bits & S_SINGLE))
                bits ^= S_DOUBLE;
            else if (c == '\'' && !(bits & S_DOUBLE))
                bits ^= S_SINGLE;
        }
        pos += length;
    }

    scanner.nextOffset = end;
    token.length = end - start;
    token.kind = kind;
    return kind;
}

// ---------------------------------------------------------------- navigation

std::string CXmlDoc::ElementTagName(ElementNumber element) const {
    if (element >= ElementNumber(m_nUsed))
        return {};
    const ElementEntry& e = EntryAt(element);
    if (e.Has(EF_DELETED) || e.StartTagLength() < 2)
        return {};
    const uchar* t = reinterpret_cast<const uchar*>(m_strDoc.c_str());
    int pos = int(e.start) + 1;
    const int limit = std::min<int>(int(e.start + e.StartTagLength()), int(m_strDoc.size()));
    while (pos < limit && IsSpace(t[pos]))
        ++pos;
    int from = pos;
    while (pos < limit) {
        unsigned c = t[pos];
        if (c == 0 || IsSpace(c) || c == '<' || c == '>' || c == '=' || c == '\\' || c == '/' || c == '?' ||
            c == '!')
            break;
        pos += CharLength(t + pos);
    }
    pos = std::min(pos, limit);
    return std::string(m_strDoc, std::size_t(from), std::size_t(pos - from));
}

bool CXmlDoc::NameMatches(ElementNumber element, XmlStr name) const {
    // Reads the name in place; no copy.
    const ElementEntry& e = EntryAt(element);
    const uchar* t = reinterpret_cast<const uchar*>(m_strDoc.c_str());
    int pos = int(e.start) + 1;
    const int limit = std::min<int>(int(e.start + e.StartTagLength()), int(m_strDoc.size()));
    while (pos < limit && IsSpace(t[pos]))
        ++pos;
    int from = pos;
    while (pos < limit) {
        unsigned c = t[pos];
        if (c == 0 || IsSpace(c) || c == '<' || c == '>' || c == '=' || c == '\\' || c == '/' || c == '?' ||
            c == '!')
            break;
        pos += CharLength(t + pos);
    }
    pos = std::min(pos, limit);
    return NamePrefixMatches(name.View(), std::string_view(m_strDoc.data() + from, std::size_t(pos - from)),
                             (m_nDocFlags & XD_IGNORE_CASE) != 0);
}

ElementNumber CXmlDoc::FindSibling(ElementNumber parent, ElementNumber after, XmlStr name) const {
    ElementNumber n = after ? EntryAt(after).next : EntryAt(parent).firstChild;
    if (!name.size)
        return n;
    for (; n; n = EntryAt(n).next) {
        if (NameMatches(n, name))
            return n;
    }
    return 0;
}

bool CXmlDoc::FindElement(XmlStr name) {
    if (!m_nCapacity)
        return false;
    ElementNumber found = FindSibling(m_iPosParent, m_iPos, name);
    if (!found)
        return false;
    m_iPos = found;
    m_iPosParent = EntryAt(found).parent;
    m_iPosChild = 0;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeKind = XN_ELEMENT;
    return true;
}

bool CXmlDoc::FindChildElement(XmlStr name) {
    if (!m_nCapacity)
        return false;
    if (!m_iPos)
        FindElement(nullptr);
    ElementNumber found = FindSibling(m_iPos, m_iPosChild, name);
    if (!found)
        return false;
    m_iPosChild = found;
    m_iPos = EntryAt(found).parent;
    m_iPosParent = EntryAt(m_iPos).parent;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeKind = m_iPos ? XN_ELEMENT : 0;
    return true;
}

bool CXmlDoc::IntoElement() {
    if (!m_iPos || m_nNodeKind != XN_ELEMENT)
        return false;
    m_iPosParent = m_iPos;
    m_iPos = m_iPosChild;
    m_iPosChild = 0;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeKind = m_iPos ? XN_ELEMENT : 0;
    return true;
}

bool CXmlDoc::OutOfElement() {
    if (!m_iPosParent)
        return false;
    m_iPosChild = m_iPos;
    m_iPos = m_iPosParent;
    m_iPosParent = EntryAt(m_iPosParent).parent;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeKind = XN_ELEMENT;
    return true;
}

std::string CXmlDoc::GetChildText() const { return ElementText(m_iPosChild); }

std::string CXmlDoc::ElementText(ElementNumber element) const {
    const int size = int(m_strDoc.size());
    auto bytes = [&](long long from, long long count) {
        from = std::clamp<long long>(from, 0, size);
        count = std::clamp<long long>(count, 0, size - from);
        return std::string(m_strDoc, std::size_t(from), std::size_t(count));
    };
    if (element == m_iPos && m_nNodeLength) {
        const int off = m_nNodeOffset, len = m_nNodeLength;
        switch (m_nNodeKind) {
        case XN_COMMENT: return bytes(off + 4, len - 7);
        case XN_PROCINST: return bytes(off + 2, len - 4);
        case XN_CDATA: return bytes(off + 9, len - 12);
        case XN_ENDTAG: return bytes(off + 2, len - 3);
        case XN_TEXT: {
            std::string raw = bytes(off, len);
            return DecodeEntities(raw.c_str(), int(raw.size()));
        }
        default: return bytes(off, len);
        }
    }
    if (element >= ElementNumber(m_nUsed))
        return {};
    const ElementEntry& e = EntryAt(element);
    if (e.Has(EF_DELETED) || e.firstChild || e.StartTagLength() == e.length)
        return {};
    const long long from = std::min<long long>(e.start + (long long)e.StartTagLength(), size);
    const long long to =
        std::clamp<long long>((long long)e.start + e.length - e.EndTagLength(), from, size);
    const char* text = m_strDoc.c_str();
    if (!std::memchr(text + from, '<', std::size_t(to - from)))
        return DecodeEntities(text + from, int(to - from));

    std::string result;
    TagScanner scanner(text, int(from), m_nDocFlags);
    NodeToken token;
    while (scanner.nextOffset < to) {
        int kind = ScanToken(scanner, token);
        if (kind == XT_END_TEXT)
            break;
        long long tokenEnd = std::min<long long>(token.start + (long long)token.length, to);
        if (kind == XN_TEXT)
            result += DecodeEntities(text + token.start, int(tokenEnd - token.start));
        else if (kind == XN_CDATA && tokenEnd - token.start >= 12)
            result.append(text + token.start + 9, std::size_t(tokenEnd - token.start - 12));
    }
    return result;
}

std::string CXmlDoc::DecodeEntities(const char* text, int length) {
    if (!text)
        return {};
    const std::size_t n = length < 0 ? std::strlen(text) : std::size_t(length);
    const uchar* t = reinterpret_cast<const uchar*>(text);
    std::string out;
    out.reserve(n);
    static const struct {
        const char* name;
        std::size_t size;
        char value;
    } kNamed[] = {{"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
    std::size_t i = 0;
    while (i < n) {
        if (t[i] != '&') {
            const void* amp = std::memchr(t + i, '&', n - i);
            std::size_t stop = amp ? std::size_t(static_cast<const uchar*>(amp) - t) : n;
            // Copy up to the "&", keeping a two-byte character whole.
            std::size_t j = i;
            while (j < stop) {
                if (IsLead(t[j]) && j + 1 < n && t[j + 1] != 0)
                    j += 2;
                else
                    ++j;
            }
            out.append(text + i, j - i);
            i = j;
            continue;
        }
        if (i + 1 < n && t[i + 1] == '#') {
            const bool hex = i + 2 < n && t[i + 2] == 'x';
            const std::size_t digits = i + (hex ? 3 : 2);
            std::size_t semi = digits;
            while (semi < n && semi < digits + 8 && t[semi] != ';')
                ++semi;
            if (semi < n && semi < digits + 8 && t[semi] == ';') {
                char buf[9] = {};
                std::memcpy(buf, text + digits, semi - digits);
                long cp = std::strtol(buf, nullptr, hex ? 16 : 10);
                char bytes[2];
                int count = (cp > 0 && cp <= 0x10FFFF) ? CodePage::EncodeChar(char32_t(cp), bytes) : -1;
                if (count >= 1) {
                    out.append(bytes, std::size_t(count));
                    i = semi + 1;
                    continue;
                }
            }
            out += '&';
            ++i;
            continue;
        }
        bool replaced = false;
        for (const auto& named : kNamed) {
            if (n - i - 1 >= named.size && std::memcmp(text + i + 1, named.name, named.size) == 0) {
                out += named.value;
                i += 1 + named.size;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += '&';
            ++i;
        }
    }
    return out;
}

int CXmlDoc::FindNextNode(int kinds) {
    if (!m_nCapacity)
        return 0;
    int offset;
    if (m_nNodeLength) {
        offset = m_nNodeOffset + m_nNodeLength;
    } else if (m_iPos) {
        offset = int(EntryAt(m_iPos).start + EntryAt(m_iPos).length);
    } else if (m_iPosParent) {
        const ElementEntry& p = EntryAt(m_iPosParent);
        if (p.StartTagLength() == p.length)
            return 0;
        offset = int(p.start + p.StartTagLength());
    } else {
        offset = 0;
    }
    offset = std::min<int>(offset, int(m_strDoc.size()));
    const int parentEndTag = m_iPosParent ? int(EntryAt(m_iPosParent).start + EntryAt(m_iPosParent).length -
                                                EntryAt(m_iPosParent).EndTagLength())
                                          : -1;
    TagScanner scanner(m_strDoc.c_str(), offset, m_nDocFlags);
    NodeToken token;
    ElementNumber before = m_iPos;
    const int size = int(m_strDoc.size());
    for (;;) {
        int kind = ScanToken(scanner, token);
        if (kind == XT_END_TEXT)
            return 0;
        // The index decides where elements are: a node never reaches into
        // the next element or the parent's end tag, even where the bytes
        // would scan otherwise (a lead byte in front of a "<"), so that
        // inserting at a node cannot split markup.
        const ElementNumber indexed = before ? EntryAt(before).next : EntryAt(m_iPosParent).firstChild;
        const int limit = indexed ? int(EntryAt(indexed).start) : (m_iPosParent ? parentEndTag : size);
        if (kind != XN_ELEMENT) {
            if (indexed && token.start >= limit) {
                kind = XN_ELEMENT;
            } else if (token.start < limit && token.start + token.length > limit) {
                token.length = limit - token.start;
                scanner.nextOffset = limit;
            }
        }
        if (kind == XT_ENDTAG) {
            if (m_iPosParent && token.start == parentEndTag)
                return 0;
            kind = XN_ENDTAG;
        } else if (kind == XT_ERROR) {
            kind = XN_ERROR;
        } else if (kind == XN_ELEMENT) {
            ElementNumber next = before ? EntryAt(before).next : EntryAt(m_iPosParent).firstChild;
            if (!next)
                return 0;
            if (!kinds || (kinds & XN_ELEMENT)) {
                m_iPos = next;
                m_iPosChild = 0;
                m_nNodeOffset = m_nNodeLength = 0;
                m_nNodeKind = XN_ELEMENT;
                return XN_ELEMENT;
            }
            before = next;
            const ElementEntry& e = EntryAt(next);
            scanner.nextOffset = std::max<int>(scanner.nextOffset,
                                               std::min<int>(int(e.start + e.length), int(m_strDoc.size())));
            continue;
        }
        if (kinds && !(kind & kinds))
            continue;
        m_nNodeOffset = token.start;
        m_nNodeLength = token.length;
        m_nNodeKind = kind;
        m_iPos = before;
        m_iPosChild = 0;
        return kind;
    }
}

bool CXmlDoc::FindAttribute(TagScanner& scanner, XmlStr name) {
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    const bool ignoreCase = (scanner.docFlags & XD_IGNORE_CASE) != 0;
    int pos = scanner.nextOffset;
    bool first = true, found = false, valueNext = false;
    int foundStart = 0, foundEnd = -1;
    auto result = [&](int from, int last) {
        scanner.tokenStart = from;
        scanner.tokenEnd = last;
        scanner.nextOffset = pos;
        return true;
    };
    for (;;) {
        while (IsSpace(t[pos]))
            ++pos;
        const unsigned c = t[pos];
        if (c == 0)
            break;
        if (c == '\'' || c == '"') {
            const int from = pos + 1;
            int q = from;
            while (t[q] && t[q] != c)
                q += CharLength(t + q);
            pos = t[q] ? q + 1 : q;
            valueNext = false;
            if (found)
                return result(from, q - 1);
            continue;
        }
        if (valueNext) {
            const int from = pos;
            while (t[pos] && !IsSpace(t[pos]) && t[pos] != '>')
                pos += CharLength(t + pos);
            valueNext = false;
            if (found)
                return result(from, pos - 1);
            continue;
        }
        const int from = pos;
        while (t[pos] && !IsSpace(t[pos]) && t[pos] != '=' && t[pos] != '>' && t[pos] != '/' && t[pos] != '?')
            pos += CharLength(t + pos);
        if (pos == from) {
            ++pos;
            if (c == '=') {
                valueNext = true;
                continue;
            }
            // "/", ">" or "?" ends the tag.
            if (found)
                return result(foundStart, foundEnd);
            scanner.nextOffset = pos;
            return false;
        }
        if (found) // the wanted attribute had no value
            return result(foundStart, foundEnd);
        if (first) {
            first = false;
            continue;
        }
        std::string_view attr(scanner.text + from, std::size_t(pos - from));
        if (NamePrefixMatches(name.View(), attr, ignoreCase)) {
            found = true;
            foundStart = from;
            foundEnd = pos - 1;
        }
    }
    if (found)
        return result(foundStart, foundEnd);
    scanner.nextOffset = pos;
    return false;
}

std::string CXmlDoc::GetAttribute(XmlStr name) const {
    if (!name.size)
        return {};
    int start;
    if (m_iPos && m_nNodeKind == XN_ELEMENT)
        start = int(EntryAt(m_iPos).start) + 1;
    else if (m_nNodeLength && m_nNodeKind == XN_PROCINST)
        start = m_nNodeOffset + 2;
    else
        return {};
    if (start > int(m_strDoc.size()))
        return {};
    TagScanner scanner(m_strDoc.c_str(), start, m_nDocFlags);
    if (!FindAttribute(scanner, name))
        return {};
    return DecodeEntities(m_strDoc.c_str() + scanner.tokenStart, std::max(0, scanner.tokenEnd - scanner.tokenStart + 1));
}

// ---------------------------------------------------------------- editing

std::string CXmlDoc::EncodeEntities(XmlStr text, int options) {
    const uchar* t = reinterpret_cast<const uchar*>(text.data);
    const std::size_t n = text.size;
    std::string out;
    out.reserve(n + n / 8);
    auto isRefChar = [](unsigned c, bool firstChar) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (letter || c == '_' || c == ':' || c >= 0x80)
            return true;
        return firstChar ? c == '#' : ((c >= '0' && c <= '9') || c == '-' || c == '.');
    };
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = t[i];
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            std::size_t j = i + 1;
            if ((options & XA_KEEP_REFS) && j < n && isRefChar(t[j], true)) {
                ++j;
                while (j < n && isRefChar(t[j], false))
                    ++j;
                if (j < n && t[j] == ';') {
                    out.append(text.data + i, j + 1 - i);
                    i = j + 1;
                    continue;
                }
            }
            out += "&amp;";
        } else if ((options & XA_QUOTES) && c == '\'') {
            out += "&apos;";
        } else if ((options & XA_QUOTES) && c == '"') {
            out += "&quot;";
        } else if (IsLead(c) && i + 1 < n) {
            out.append(text.data + i, 2);
            i += 2;
            continue;
        } else if (IsLead(c)) {
            // A lead byte without its trail would pair with the "<" that
            // follows the text in the document.
            out += '?';
        } else {
            out += char(c);
        }
        ++i;
    }
    return out;
}

std::string CXmlDoc::EncodeCData(XmlStr text) {
    std::string out = "<![CDATA[";
    std::string_view rest = text.View();
    for (std::size_t at; (at = rest.find("]]>")) != std::string_view::npos;) {
        out.append(rest.substr(0, at));
        out += "]]]]><![CDATA[>";
        rest.remove_prefix(at + 3);
    }
    out.append(rest);
    out += "]]>";
    return out;
}

void CXmlDoc::ReplaceRange(int offset, int count, std::string_view text) {
    const std::size_t size = m_strDoc.size();
    const std::size_t at = std::min<std::size_t>(std::size_t(std::max(offset, 0)), size);
    const std::size_t cut = std::min<std::size_t>(std::size_t(std::max(count, 0)), size - at);
    const std::size_t newLength = size - cut + text.size();
    if (newLength > m_strDoc.capacity())
        m_strDoc.reserve(newLength + newLength / 2 + 128);
    m_strDoc.replace(at, cut, text);
}

void CXmlDoc::LinkElement(ElementNumber parent, ElementNumber after, ElementNumber element) {
    ElementEntry& e = EntryAt(element);
    ElementEntry& p = EntryAt(parent);
    e.parent = parent;
    if (after) {
        ElementEntry& a = EntryAt(after);
        e.flagsLevel &= ~EF_FIRST;
        e.next = a.next;
        if (e.next)
            EntryAt(e.next).prev = element;
        else
            EntryAt(p.firstChild).prev = element;
        a.next = element;
        e.prev = after;
    } else {
        e.flagsLevel |= EF_FIRST;
        if (p.firstChild) {
            ElementEntry& f = EntryAt(p.firstChild);
            e.next = p.firstChild;
            e.prev = f.prev;
            f.prev = element;
            f.flagsLevel &= ~EF_FIRST;
        } else {
            e.next = 0;
            e.prev = element;
        }
        p.firstChild = element;
    }
    if (parent)
        e.SetLevel(p.Level() + 1);
}

ElementNumber CXmlDoc::UnlinkElement(ElementNumber element) {
    ElementEntry& e = EntryAt(element);
    ElementEntry& p = EntryAt(e.parent);
    if (e.Has(EF_FIRST)) {
        if (e.next) {
            ElementEntry& n = EntryAt(e.next);
            p.firstChild = e.next;
            n.prev = e.prev;
            n.flagsLevel |= EF_FIRST;
        } else {
            p.firstChild = 0;
        }
        return 0;
    }
    EntryAt(e.prev).next = e.next;
    if (e.next)
        EntryAt(e.next).prev = e.prev;
    else
        EntryAt(p.firstChild).prev = e.prev;
    return e.prev;
}

void CXmlDoc::ShiftOffsets(ElementNumber element, int delta, bool skipChildren) {
    if (!element)
        return;
    // Every element of the subtree below root, in document order, without
    // recursion.
    auto shiftBelow = [&](ElementNumber root) {
        ElementNumber n = EntryAt(root).firstChild;
        while (n) {
            EntryAt(n).start += std::uint32_t(delta);
            if (EntryAt(n).firstChild) {
                n = EntryAt(n).firstChild;
                continue;
            }
            while (n != root && !EntryAt(n).next)
                n = EntryAt(n).parent;
            if (n == root)
                break;
            n = EntryAt(n).next;
        }
    };
    if (!skipChildren)
        shiftBelow(element);
    ElementNumber n = element;
    for (;;) {
        for (ElementNumber s = EntryAt(n).next; s; s = EntryAt(s).next) {
            EntryAt(s).start += std::uint32_t(delta);
            shiftBelow(s);
        }
        ElementNumber parent = EntryAt(n).parent;
        ElementEntry& p = EntryAt(parent);
        p.length += std::uint32_t(delta);
        if (!parent || p.StartTagLength() == 0)
            break;
        n = parent;
    }
}

int CXmlDoc::PrepareInsert(ElementNumber parent, ElementNumber& reference, InsertRequest& request) {
    ElementEntry& p = EntryAt(parent);
    const int options = request.options;
    const bool noBreak = (options & XA_NO_BREAK) != 0;
    const bool before = (options & XA_BEFORE) != 0;
    const bool replace = (options & XA_REPLACE) != 0;
    const bool pEmpty = parent && p.StartTagLength() == p.length;
    const bool pBare = parent && !pEmpty && p.EndTagLength() && p.length == p.StartTagLength() + p.EndTagLength();

    long long offset;
    if (request.nodeLength) {
        offset = (long long)request.offset + (before ? 0 : request.nodeLength);
    } else if (reference) {
        const ElementEntry& r = EntryAt(reference);
        offset = (long long)r.start + (before ? 0 : r.length);
    } else if (pEmpty) {
        offset = (long long)p.start + p.StartTagLength() - (p.Has(EF_UNENDED) ? 0 : 1);
    } else if (replace || before) {
        offset = (long long)p.start + p.StartTagLength();
    } else {
        offset = (long long)p.start + p.length - p.EndTagLength();
    }
    offset = std::clamp<long long>(offset, 0, (long long)m_strDoc.size());

    if (!replace && !noBreak && !pEmpty) {
        std::size_t q = std::size_t(offset);
        while (q < m_strDoc.size() && IsSpace(uchar(m_strDoc[q])))
            ++q;
        if (q >= m_strDoc.size() || m_strDoc[q] == '<' || m_strDoc[q] == 0)
            offset = (long long)q;
    }

    if (!request.nodeLength) {
        if (reference && before)
            reference = EntryAt(reference).Has(EF_FIRST) ? 0 : EntryAt(reference).prev;
        else if (!reference && !before)
            reference = p.firstChild ? EntryAt(p.firstChild).prev : 0;
    }

    request.nodeLength = int(request.markup.size());
    if (!noBreak) {
        if (pEmpty || pBare)
            offset += 2;
        request.markup += "\r\n";
    }

    int at = int(offset), count = 0;
    if (pEmpty) {
        std::string name = ElementTagName(parent);
        std::string wrapped = noBreak ? ">" : ">\r\n";
        wrapped += request.markup;
        wrapped += "</";
        wrapped += name;
        request.markup = std::move(wrapped);
        if (p.Has(EF_UNENDED)) {
            p.flagsLevel &= ~EF_UNENDED;
            at = int(p.start + p.length - 1);
        } else {
            p.SetStartTagLength(p.StartTagLength() - 1);
            at = int(p.start + p.length - 2);
            count = 1;
        }
        p.SetEndTagLength(std::uint32_t(name.size() + 3));
    } else if (replace) {
        at = int(p.start + p.StartTagLength());
        count = int(p.length - p.StartTagLength() - p.EndTagLength());
        offset = at; // the markup is the whole content, wherever the position was
    } else if (pBare) {
        if (!noBreak)
            request.markup.insert(0, "\r\n");
        at = int(p.start + p.StartTagLength());
    }
    ReplaceRange(at, count, request.markup);
    request.offset = int(offset);
    return count;
}

bool CXmlDoc::AddElement(XmlStr name, XmlStr text, int options) {
    const bool child = (options & XA_CHILD) != 0;
    if (child && !m_iPos)
        return false;
    ElementNumber parent = child ? m_iPos : m_iPosParent;
    ElementNumber reference = child ? m_iPosChild : m_iPos;
    InsertRequest request;
    if (!child) {
        request.offset = m_nNodeOffset;
        request.nodeLength = m_nNodeLength;
    }
    request.options = options;
    if ((options & XA_OPEN_ONLY) && text.size)
        return false;
    // Replacing the parent's whole content would cut the text of child
    // elements the index still holds.
    if ((options & XA_REPLACE) && EntryAt(parent).firstChild)
        return false;
    // Tags must fit their fields in the entry, also the end tag an empty
    // parent gets when it is opened up.
    const std::size_t n = name.size;
    if (n + 3 > kMaxEndTagLength)
        return false;
    {
        const ElementEntry& p = EntryAt(parent);
        if (parent && p.StartTagLength() == p.length && ElementTagName(parent).size() + 3 > kMaxEndTagLength)
            return false;
    }

    std::uint32_t length, startTag, endTag = 0;
    std::string& markup = request.markup;
    markup = "<";
    markup.append(name.data, n);
    if (text.size) {
        std::string encoded = (options & XA_CDATA) ? EncodeCData(text) : EncodeEntities(text, options);
        markup += '>';
        markup += encoded;
        markup += "</";
        markup.append(name.data, n);
        markup += '>';
        length = std::uint32_t(encoded.size() + 2 * n + 5);
        startTag = std::uint32_t(n + 2);
        endTag = std::uint32_t(n + 3);
    } else if (options & XA_OPEN_ONLY) {
        markup += '>';
        length = startTag = std::uint32_t(n + 2);
    } else if (options & XA_SPACE_SLASH) {
        markup += " />";
        length = startTag = std::uint32_t(n + 4);
    } else {
        markup += "/>";
        length = startTag = std::uint32_t(n + 3);
    }

    // The insertion adds at most line breaks and an end tag for an opened parent.
    if (!CanGrowBy(markup.size() + kMaxEndTagLength + 8))
        return false;
    if (m_nUsed == m_nCapacity)
        GrowIndex(0);
    const ElementNumber element = ElementNumber(m_nUsed++);
    const int replaced = PrepareInsert(parent, reference, request);
    ElementEntry& e = EntryAt(element);
    e.start = std::uint32_t(request.offset);
    e.length = length;
    e.SetTagLengths(startTag, endTag);
    e.firstChild = 0;
    e.flagsLevel = (options & XA_OPEN_ONLY) ? std::uint32_t(EF_UNENDED) : 0u;
    LinkElement(parent, reference, element);
    ShiftOffsets(element, int(request.markup.size()) - replaced, false);
    if (child) {
        m_iPosChild = element;
    } else {
        m_iPosParent = parent;
        m_iPos = element;
        m_iPosChild = 0;
    }
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeKind = XN_ELEMENT;
    return true;
}

bool CXmlDoc::AddChildElement(XmlStr name, int number, int options) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    return AddElement(name, digits, options);
}

bool CXmlDoc::SetNodeText(XmlStr text) {
    std::string replacement;
    switch (m_nNodeKind) {
    case XN_TEXT:
    case XN_SPACE: replacement = EncodeEntities(text, 0); break;
    case XN_CDATA:
        if (text.View().find("]]>") != std::string_view::npos)
            return false;
        replacement = "<![CDATA[" + std::string(text.View()) + "]]>";
        break;
    case XN_PROCINST: replacement = "<?" + std::string(text.View()) + "?>"; break;
    case XN_COMMENT: replacement = "<!--" + std::string(text.View()) + "-->"; break;
    case XN_DOCTYPE: replacement = std::string(text.View()); break;
    case XN_ENDTAG: return false;
    default: break;
    }
    if (replacement.size() > std::size_t(m_nNodeLength) && !CanGrowBy(replacement.size() - std::size_t(m_nNodeLength)))
        return false;
    const int delta = int(replacement.size()) - m_nNodeLength;
    ReplaceRange(m_nNodeOffset, m_nNodeLength, replacement);
    if (m_iPos) {
        ShiftOffsets(m_iPos, delta, true);
    } else if (ElementNumber first = EntryAt(m_iPosParent).firstChild) {
        EntryAt(first).start += std::uint32_t(delta);
        ShiftOffsets(first, delta, false);
    } else {
        EntryAt(m_iPosParent).length += std::uint32_t(delta);
        ShiftOffsets(m_iPosParent, delta, true);
    }
    m_nNodeLength = int(replacement.size());
    return true;
}

bool CXmlDoc::SetElementText(ElementNumber element, XmlStr text, int options) {
    if (element == m_iPos && m_nNodeLength)
        return SetNodeText(text);
    if (!element || element >= ElementNumber(m_nUsed))
        return false;
    ElementEntry& e = EntryAt(element);
    if (e.Has(EF_DELETED) || e.firstChild)
        return false;
    if (e.StartTagLength() == e.length && ElementTagName(element).size() + 3 > kMaxEndTagLength)
        return false;
    InsertRequest request;
    request.options = XA_REPLACE | XA_NO_BREAK;
    request.markup = (options & XA_CDATA) ? EncodeCData(text) : EncodeEntities(text, options);
    if (!CanGrowBy(request.markup.size() + kMaxEndTagLength + 8))
        return false;
    ElementNumber reference = 0;
    const int replaced = PrepareInsert(element, reference, request);
    const int delta = int(request.markup.size()) - replaced;
    ShiftOffsets(element, delta, false);
    ElementEntry& changed = EntryAt(element);
    changed.length += std::uint32_t(delta);
    changed.flagsLevel &= ~EF_BAD_CONTENT;
    return true;
}

void CXmlDoc::ReleaseSubtree(ElementNumber element) {
    // Children before their parents, without recursion.
    auto deepestFirst = [&](ElementNumber n) {
        while (EntryAt(n).firstChild)
            n = EntryAt(n).firstChild;
        return n;
    };
    ElementNumber n = deepestFirst(element);
    for (;;) {
        ElementEntry& e = EntryAt(n);
        const ElementNumber sibling = n == element ? 0 : e.next;
        const ElementNumber parent = e.parent;
        e.flagsLevel = EF_DELETED;
        e.next = m_iDeletedChain;
        m_iDeletedChain = n;
        if (n == element)
            break;
        n = sibling ? deepestFirst(sibling) : parent;
    }
}

ElementNumber CXmlDoc::CutElementText(ElementNumber element) {
    const ElementEntry& e = EntryAt(element);
    const std::size_t size = m_strDoc.size();
    const std::size_t from = std::min<std::size_t>(e.start, size);
    std::size_t to = std::min<std::size_t>(std::size_t(e.start) + e.length, size);
    std::size_t q = to;
    while (q < size && IsSpace(uchar(m_strDoc[q])))
        ++q;
    if (q >= size || m_strDoc[q] == '<' || m_strDoc[q] == 0)
        to = q;
    ReplaceRange(int(from), int(to - from), {});
    ShiftOffsets(element, -int(to - from), true);
    ElementNumber previous = UnlinkElement(element);
    ReleaseSubtree(element);
    return previous;
}

bool CXmlDoc::RemoveElement() {
    if (!m_iPos || m_nNodeKind != XN_ELEMENT)
        return false;
    ElementNumber previous = CutElementText(m_iPos);
    m_iPos = previous;
    m_iPosChild = 0;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeKind = previous ? XN_ELEMENT : 0;
    return true;
}

// ---------------------------------------------------------------- files

bool CXmlDoc::SetDocumentText(XmlStr text) {
    if (text.size > kMaxTextLength) {
        // Refused unread: the document is left empty, saying why.
        m_strDoc.clear();
        m_strStatus.clear();
        ParseDocument();
        m_strStatus = TooLongMessage("Text", text.size);
        return false;
    }
    m_strDoc.assign(text.data, text.size);
    m_strStatus.clear();
    return ParseDocument();
}

bool CXmlDoc::LoadFile(const std::filesystem::path& path) {
    std::string text;
    if (!ReadDocumentFile(path, text, &m_strStatus))
        return false;
    m_strDoc = std::move(text);
    return ParseDocument();
}

bool CXmlDoc::SaveFile(const std::filesystem::path& path) { return WriteDocumentFile(path, m_strDoc, &m_strStatus); }

std::string CXmlDoc::SystemErrorLine() {
    char buffer[256];
    const int error = errno;
    const char* message = strerror_r(error, buffer, sizeof buffer);
    std::string line(message ? message : "");
    std::size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos)
        line.resize(cut);
    return line;
}

namespace {

std::string ByteCountText(long long count) { return std::to_string(count) + " bytes"; }

bool IsUtf8Name(std::string_view encoding) { return encoding.empty() || HasPrefixNoCase(encoding, "UTF-8"); }

} // namespace

bool CXmlDoc::ReadDocumentFile(const std::filesystem::path& path, std::string& text, std::string* status) {
    FILE* file = std::fopen(path.c_str(), "rb");
    struct stat info {};
    if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        file = nullptr;
        errno = EISDIR;
    }
    if (!file) {
        if (status)
            *status = SystemErrorLine();
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
    }
    auto tooLong = [&](std::size_t length) {
        std::fclose(file);
        if (status)
            *status = TooLongMessage("File", length);
        return false;
    };
    if (size > 0 && std::size_t(size) > kMaxTextLength)
        return tooLong(std::size_t(size));
    text.clear();
    std::size_t read = 0;
    if (size > 0) {
        text.resize(std::size_t(size));
        read = std::fread(text.data(), 1, text.size(), file);
        text.resize(read);
    } else if (size < 0) {
        // Not seekable (a pipe): read until its end.
        char chunk[65536];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            text.append(chunk, got);
            if (text.size() > kMaxTextLength) {
                const std::size_t length = text.size();
                std::string().swap(text);
                return tooLong(length);
            }
        }
        read = text.size();
    }
    if (!text.empty() && IsUtf8Name(DeclaredEncoding(text)))
        text = Utf8ToAnsi(text);
    if (status)
        *status = ByteCountText((long long)read);
    std::fclose(file);
    return true;
}

// Replaces the file atomically (platform/AtomicFile.h): a failure at any
// step leaves the old file as it was.
bool CXmlDoc::WriteDocumentFile(const std::filesystem::path& path, const std::string& text, std::string* status) {
    std::string bytes;
    const std::string* out = &text;
    if (!text.empty() && IsUtf8Name(DeclaredEncoding(text))) {
        bytes = AnsiToUtf8(text);
        out = &bytes;
    }
    if (!WriteFileAtomically(path, *out)) {
        if (status)
            *status = SystemErrorLine();
        return false;
    }
    if (status)
        *status = ByteCountText((long long)out->size());
    return true;
}

std::string CXmlDoc::DeclaredEncoding(std::string_view text) {
    const uchar* t = reinterpret_cast<const uchar*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && t[i] != 0 && t[i] != '<')
        i += (IsLead(t[i]) && i + 1 < n && t[i + 1] != 0) ? 2 : 1;
    if (i >= n || t[i] != '<' || i + 1 >= n || t[i + 1] != '?')
        return {};
    std::size_t close = text.find("?>", i + 2);
    if (close == std::string_view::npos)
        return {};
    CXmlDoc declaration(text.substr(i, close + 2 - i));
    if (!declaration.FindNextNode(0))
        return {};
    return declaration.GetAttribute("encoding");
}

int CXmlDoc::ReadUtf8Char(const char*& cursor, const char* end) {
    if (cursor >= end)
        return -1;
    const unsigned lead = uchar(*cursor++);
    if (lead < 0x80)
        return int(lead);
    int continuations;
    int value;
    if (!(lead & 0x20)) {
        continuations = 1;
        value = int(lead & 0x1F);
    } else if (!(lead & 0x10)) {
        continuations = 2;
        value = int(lead & 0x0F);
    } else if (!(lead & 0x08)) {
        continuations = 3;
        value = int(lead & 0x07);
    } else {
        return -1;
    }
    while (continuations-- > 0) {
        if (cursor >= end || !(uchar(*cursor) & 0x80))
            return -1;
        value = value * 64 + (uchar(*cursor++) & 0x3F);
    }
    return value;
}

void CXmlDoc::WriteUtf8Char(std::uint32_t cp, char* buffer, int& position) {
    char bytes[4];
    int count;
    if (cp < 0x80) {
        bytes[0] = char(cp);
        count = 1;
    } else if (cp < 0x800) {
        bytes[0] = char(0xC0 + ((cp >> 6) & 0x1F));
        bytes[1] = char(0x80 + (cp & 0x3F));
        count = 2;
    } else if (cp <= 0xFFFF) {
        bytes[0] = char(0xE0 + ((cp >> 12) & 0x0F));
        bytes[1] = char(0x80 + ((cp >> 6) & 0x3F));
        bytes[2] = char(0x80 + (cp & 0x3F));
        count = 3;
    } else {
        bytes[0] = char(0xF0 + ((cp >> 18) & 0x07));
        bytes[1] = char(0x80 + ((cp >> 12) & 0x3F));
        bytes[2] = char(0x80 + ((cp >> 6) & 0x3F));
        bytes[3] = char(0x80 + (cp & 0x3F));
        count = 4;
    }
    if (buffer)
        std::memcpy(buffer + position, bytes, std::size_t(count));
    position += count;
}

std::string CXmlDoc::Utf8ToAnsi(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    while (cursor < end && *cursor != 0) {
        if (uchar(*cursor) < 0x80) {
            // Runs of ASCII convert to themselves.
            const char* run = cursor;
            while (run < end && uchar(*run) < 0x80 && *run != 0)
                ++run;
            out.append(cursor, std::size_t(run - cursor));
            cursor = run;
            continue;
        }
        int cp = ReadUtf8Char(cursor, end);
        char bytes[2];
        // A zero code point (an overlong form) would end the text early.
        int count = (cp > 0 && cp < 0x10000) ? CodePage::EncodeChar(char32_t(cp), bytes) : -1;
        if (count >= 1)
            out.append(bytes, std::size_t(count));
        else
            out += '?';
    }
    return out;
}

std::string CXmlDoc::AnsiToUtf8(std::string_view text) {
    std::string out;
    out.resize(2 * text.size() + 4);
    // The output may pass what an int counts, so each character is written
    // at a running size_t offset.
    std::size_t position = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end && *p != 0) {
        if (out.size() - position < 4)
            out.resize(out.size() * 4);
        char32_t cp = 0;
        int used = CodePage::DecodeChar(p, std::size_t(std::min<std::ptrdiff_t>(end - p, 5)), &cp);
        if (used <= 0 || cp > 0xFFFF) {
            cp = '?';
            used = 1;
        }
        int written = 0;
        WriteUtf8Char(std::uint32_t(cp), out.data() + position, written);
        position += std::size_t(written);
        p += used;
    }
    out.resize(position);
    return out;
}

} // namespace lumiq
