/*
 * Keeps the element index of the document: entries live in blocks of 65536 reached through a
 * growable table of block pointers, so an element number's high 16 bits pick the block and its low
 * 16 bits the entry. ParseDocument resets the positions and the status, sizes the index from the
 * text length, lets ParseElements fill it, records the root in entry 0 and puts any problem in the
 * status. FixLevels then sets depths again when the parse moved children. GrowIndex is the only
 * place here that allocates or enlarges blocks, and the destructor frees them with free to match
 * its realloc.
 */
#include "xml/CXmlDoc.h"

#include "xml/XmlScan.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

namespace lumiq {
using namespace xmlscan;

namespace {

// Must agree with EntryAt, which splits a number with n >> 16 and n & 0xFFFF.
constexpr int kSegmentBits = 16;
constexpr int kSegmentSize = 1 << kSegmentBits;

} // namespace

// ---------------------------------------------------------------- document

CXmlDoc::CXmlDoc() { ParseDocument(); }

CXmlDoc::CXmlDoc(XmlStr text) { SetDocumentText(text); }

CXmlDoc::~CXmlDoc()
{
    // Blocks come from realloc, so they are released with free. Table slots never filled stay
    // null, and freeing null does nothing.
    for (int i = 0; i < m_nSegTableSize; ++i)
        std::free(m_pSegTable[i]);
}

// Capacity 65536 gives ((65535 >> 16) + 1) = 1 block, and 65537 gives 2.
int CXmlDoc::GetSegmentCount() const { return m_nCapacity ? ((m_nCapacity - 1) >> kSegmentBits) + 1 : 0; }

int CXmlDoc::GetSegmentSize(int index) const
{
    int count = GetSegmentCount();
    if (index < 0 || index >= count)
        return 0;
    // Every block but the last is full, and the last holds the remainder: with capacity 70000,
    // block 1 holds 70000 - 65536 = 4464 entries.
    return index < count - 1 ? kSegmentSize : m_nCapacity - index * kSegmentSize;
}

bool CXmlDoc::GrowIndex(int count)
{
    // A count of 0 asks for half again the used entries: 100 used gives 150.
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

    // The table doubles with slack. make_unique value-initialises the new slots to null, so
    // realloc on them allocates a fresh block.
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
    // Before a new block starts, a partial last block is filled up to a whole block, because
    // GetSegmentSize counts every block but the last as full.
    if (oldLast >= 0 && newLast > oldLast && oldLastSize < kSegmentSize)
        m_pSegTable[oldLast] = resize(m_pSegTable[oldLast], kSegmentSize);
    const int newLastSize = newCapacity - newLast * kSegmentSize;
    m_pSegTable[newLast] = resize(newLast == oldLast ? m_pSegTable[oldLast] : nullptr, newLastSize);
    m_nCapacity = newCapacity;
    return true;
}

void CXmlDoc::ResetPositions()
{
    m_iPosParent = m_iPos = m_iPosChild = 0;
    m_nNodeKind = m_nNodeOffset = m_nNodeLength = 0;
}

void CXmlDoc::SetStatusOnce(const std::string& message)
{
    if (m_strStatus.empty())
        m_strStatus = message;
}

bool CXmlDoc::IsDocumentWellFormed() const
{
    if (!m_nCapacity)
        return false;
    const ElementEntry& doc = EntryAt(0);
    // Well formed means no EF_DOC_BAD on the document entry, a root element, and no sibling after
    // that root.
    return !doc.Has(EF_DOC_BAD) && doc.firstChild && !EntryAt(doc.firstChild).next;
}

bool CXmlDoc::ParseDocument()
{
    // A status set before the parse, for example by a loader, is kept and put in front of the
    // parse's own messages.
    std::string kept = m_strStatus;
    ResetPositions();
    m_nUsed = 1;
    // Too long texts are not parsed, so they get only a minimal index. Otherwise one entry per 64
    // bytes plus 8 is reserved: 6400 bytes gives 108.
    const bool tooLong = m_strDoc.size() > kMaxTextLength;
    GrowIndex(tooLong ? 8 : int(m_strDoc.size() / 64 + 8));
    m_iDeletedChain = 0;
    // Entry 0 stands for the document itself and is cleared before each parse.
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
        // The document entry spans the whole text, so ShiftOffsets can later grow it like any
        // parent.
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
void CXmlDoc::FixLevels()
{
    // This is a depth-first walk without recursion. When it climbs past a top-level element, it
    // reaches parent 0 and the loop ends.
    int depth = 0;
    ElementNumber n = EntryAt(0).firstChild;
    while (n) {
        EntryAt(n).SetLevel(depth);
        if (EntryAt(n).firstChild) {
            n = EntryAt(n).firstChild;
            ++depth;
            continue;
        }
        // This climbs until an ancestor has a next sibling, taking one off the depth for each step
        // up.
        while (n && !EntryAt(n).next) {
            n = EntryAt(n).parent;
            --depth;
        }
        if (!n)
            break;
        n = EntryAt(n).next;
    }
}

} // namespace lumiq
