#pragma once
// Internal to the XML document's parse: the stack of open start tags.

#include "xml/CXmlDoc.h"
#include "xml/XmlScan.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumiq {

// 16 bytes, so the depth is the stack's byte size shifted, not divided.
struct alignas(16) OpenTag {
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
        : m_text(text), m_ignoreCase(ignoreCase), m_walkBudget(1024 + textLength / 16)
    {
        m_items.reserve(6);
    }
    bool Empty() const { return m_items.empty(); }
    int Size() const { return int(m_items.size()); }
    const OpenTag& At(int i) const { return m_items[i]; }
    const OpenTag& Top() const { return m_items.back(); }
    // Inlined: the parse pushes and pops once for each element.
    [[gnu::always_inline]] void Push(const OpenTag& tag)
    {
        if (m_items.size() == m_items.capacity()) [[unlikely]]
            m_items.reserve(2 * m_items.capacity() + 6);
        m_items.push_back(tag);
        if (m_indexed) [[unlikely]]
            Insert(Size() - 1);
    }
    [[gnu::always_inline]] void Pop()
    {
        if (m_indexed) [[unlikely]]
            m_root = EraseAt(m_root, Size() - 1);
        m_items.pop_back();
    }
    // Index of the innermost open tag the end tag name matches, or -1.
    int FindMatch(std::string_view endName)
    {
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
    bool Matches(std::string_view endName, int i) const
    {
        return xmlscan::NamePrefixMatches(Name(i), endName, m_ignoreCase);
    }
    int CompareBytes(std::string_view a, std::string_view b, std::size_t n) const;
    // Tree order: by key, then by stack index.
    bool Less(int a, int b) const;
    // Where open tag i lies against the names a range holds (prefix, or
    // exactly that name): before them (-1), among them (0) or after them (1).
    int Side(int i, std::string_view prefix, bool exact) const;
    void BuildTree();
    void Insert(int i);
    void Update(int t);
    int Deepest(int t) const { return t < 0 ? -1 : m_tree[std::size_t(t)].deepest; }
    // Treap operations; the random priorities keep the depth logarithmic.
    int InsertAt(int t, int i);
    void Split(int t, int pivot, int& before, int& after);
    int EraseAt(int t, int i);
    int Merge(int a, int b);
    // Deepest open tag whose key begins with prefix (exact: equals it), or -1.
    int DeepestIn(std::string_view prefix, bool exact) const;
    int FindInTree(std::string_view endName);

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

} // namespace lumiq
