/*
 * Keeps the open tags in a treap ordered by name key, then stack index, so the innermost tag an
 * end tag matches is found without walking the stack. Node i lives at index i and records the
 * largest index in its subtree; Update restores it after every change. DeepestIn narrows to a
 * contiguous key range and collects those maxima.
 */
#include "xml/OpenTagStack.h"

#include <algorithm>
#include <random>

namespace lumiq {
using namespace xmlscan;

// Only the sign of the result is used; when case is ignored, only "A"-"Z" fold.
int OpenTagStack::CompareBytes(std::string_view a, std::string_view b, std::size_t n) const
{
    if (!m_ignoreCase)
        return std::memcmp(a.data(), b.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned x = FoldCase(uchar(a[i])), y = FoldCase(uchar(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool OpenTagStack::Less(int a, int b) const
{
    std::string_view x = Key(a), y = Key(b);
    int c = CompareBytes(x, y, std::min(x.size(), y.size()));
    if (c == 0 && x.size() != y.size())
        c = x.size() < y.size() ? -1 : 1;
    // Ties on key break by stack index, so every node has a distinct place and EraseAt can find
    // node i by descending.
    return c < 0 || (c == 0 && a < b);
}

// With prefix "ab": key "a" gives -1, "ac" gives 1, and "abc" gives 0, or 1 when exact.
int OpenTagStack::Side(int i, std::string_view prefix, bool exact) const
{
    std::string_view key = Key(i);
    const int c = CompareBytes(key, prefix, std::min(key.size(), prefix.size()));
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (key.size() < prefix.size())
        return -1;
    return exact && key.size() > prefix.size() ? 1 : 0;
}

void OpenTagStack::BuildTree()
{
    m_indexed = true;
    std::random_device seed;
    // Or-ing in 1 keeps the xorshift state non-zero, since a zero state would stay zero.
    m_random = (std::uint64_t(seed()) << 32 | seed()) | 1;
    for (int i = 0; i < Size(); ++i)
        Insert(i);
}

void OpenTagStack::Insert(int i)
{
    // The nodes are sized to the stack's capacity, so pushes within that capacity need no resize
    // here.
    if (m_tree.size() < m_items.size())
        m_tree.resize(m_items.capacity());
    m_random ^= m_random << 13;
    m_random ^= m_random >> 7;
    m_random ^= m_random << 17;
    m_tree[std::size_t(i)] = {-1, -1, i, std::uint32_t(m_random >> 32)};
    m_root = InsertAt(m_root, i);
}

void OpenTagStack::Update(int t)
{
    Node& n = m_tree[std::size_t(t)];
    n.deepest = std::max({t, Deepest(n.left), Deepest(n.right)});
}

int OpenTagStack::InsertAt(int t, int i)
{
    if (t < 0)
        return i;
    Node& n = m_tree[std::size_t(t)];
    // A higher priority than the subtree root makes i the root of that subtree, with the subtree
    // split around i.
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

void OpenTagStack::Split(int t, int pivot, int& before, int& after)
{
    if (t < 0) {
        before = after = -1;
        return;
    }
    Node& n = m_tree[std::size_t(t)];
    // i is not yet in the tree, so each node falls strictly on one side of the pivot.
    if (Less(t, pivot)) {
        Split(n.right, pivot, n.right, after);
        before = t;
    } else {
        Split(n.left, pivot, before, n.left);
        after = t;
    }
    Update(t);
}

int OpenTagStack::EraseAt(int t, int i)
{
    Node& n = m_tree[std::size_t(t)];
    // i must be in the tree; it is replaced by the merge of its two children.
    if (t == i)
        return Merge(n.left, n.right);
    if (Less(i, t))
        n.left = EraseAt(n.left, i);
    else
        n.right = EraseAt(n.right, i);
    Update(t);
    return t;
}

int OpenTagStack::Merge(int a, int b)
{
    // Every key in a precedes every key in b; the higher priority becomes the root.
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


int OpenTagStack::DeepestIn(std::string_view prefix, bool exact) const
{
    int t = m_root;
    int side;
    while (t >= 0 && (side = Side(t, prefix, exact)) != 0)
        t = side < 0 ? m_tree[std::size_t(t)].right : m_tree[std::size_t(t)].left;
    if (t < 0)
        return -1;
    // t is in the range; so is everything between it and the range's ends.
    int best = t;
    // On this side, an in-range node's right subtree lies between that node and t, so all of it is
    // in range. An out-of-range node lies before the range, so only its right side can hold more.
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

int OpenTagStack::FindInTree(std::string_view endName)
{
    // Only names shorter than the key length reach here, so endName plus one follower fits in a
    // key and keys compare like whole names.
    int best = DeepestIn(endName, true);
    m_probe.assign(endName);
    m_probe += ' ';
    for (char follower : kNameFollowers) {
        m_probe.back() = follower;
        best = std::max(best, DeepestIn(m_probe, false));
    }
    return best;
}

} // namespace lumiq
