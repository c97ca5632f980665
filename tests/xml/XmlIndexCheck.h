/*
 * Validates an element index with a depth-first walk that keeps an explicit stack of parent
 * numbers instead of recursing, so the nesting depth never grows the call stack. Each parent's
 * children are followed along their next links. A seen array sized to the used count rejects any
 * entry reached twice. After the walk the same array guards the deleted chain, and the linked and
 * deleted totals must add up to the used count. The position fields are checked last, once the
 * links they name are known to hold together.
 */
#pragma once
// Checks a CXmlDoc's whole element index against its text: offsets and
// lengths inside the text, tags where the entry says, links forming
// consistent rings, levels, flags, the deleted chain and the positions.
// Returns an empty string when everything holds, else the first fault.
// Shared by the tests and the fuzz target.

#include "xml/CXmlDoc.h"

#include <string>
#include <vector>

namespace lumiq::testing {

inline std::string CheckXmlIndex(const CXmlDoc& doc)
{
    const std::string& text = doc.GetDocumentText();
    const long long size = (long long)text.size();
    const int used = doc.GetUsedCount();
    auto fault = [](ElementNumber n, const std::string& what) { return "element " + std::to_string(n) + ": " + what; };
    // Entry 0 stands for the whole document, so at least one entry must be in use, and the checks
    // below index entries only under the used count.
    if (used < 1 || used > doc.GetCapacity())
        return "used count " + std::to_string(used) + " outside the capacity";
    const ElementEntry& root = doc.Entry(0);
    // The document entry has no tags of its own, so its content range below is the whole text.
    if (root.start != 0 || root.length != text.size() || root.tagLengths != 0)
        return fault(0, "document entry does not span the text");
    if ((root.flagsLevel & ~std::uint32_t(EF_DOC_BAD)) != 0)
        return fault(0, "document entry has flags other than EF_DOC_BAD");
    // Only firstChild may be set on the document entry; a parent or sibling link there would let
    // the walk leave the tree.
    if (root.parent || root.next || root.prev)
        return fault(0, "document entry has links other than its first child");

    // One flag per used entry, shared by the tree walk and the deleted chain, so an entry that is
    // both linked and chained is caught on its second visit.
    std::vector<char> seen(std::size_t(used), 0);
    seen[0] = 1;
    int visited = 1;
    // Walk the tree iteratively, checking each parent's children as a ring.
    std::vector<ElementNumber> parents{0};
    while (!parents.empty()) {
        const ElementNumber p = parents.back();
        parents.pop_back();
        const ElementEntry& pe = doc.Entry(p);
        // Children must lie between the end of the parent's start tag and the start of its end
        // tag; for the document entry both tag lengths are zero, so the range is the whole text.
        const long long contentFrom = (long long)pe.start + pe.StartTagLength();
        const long long contentTo = (long long)pe.start + pe.length - pe.EndTagLength();
        const ElementNumber first = pe.firstChild;
        if (!first)
            continue;
        if (first >= ElementNumber(used))
            return fault(p, "first child out of range");
        // The first child's prev link closes the ring and must name the last child; it is kept
        // here and compared once the loop has found the last one.
        ElementNumber prev = doc.Entry(first).prev;
        // Siblings must follow each other in text order without overlap: each starts at or after
        // the previous one's end, and the first at or after the content start.
        long long lastEnd = contentFrom;
        ElementNumber n = first, before = 0;
        while (n) {
            if (n >= ElementNumber(used))
                return fault(before, "next link out of range");
            if (seen[n])
                return fault(n, "reached twice");
            seen[n] = 1;
            ++visited;
            const ElementEntry& e = doc.Entry(n);
            if (e.Has(EF_DELETED))
                return fault(n, "linked although deleted");
            if (e.parent != p)
                return fault(n, "parent link " + std::to_string(e.parent) + ", expected " + std::to_string(p));
            if (e.Has(EF_FIRST) != (n == first))
                return fault(n, "EF_FIRST does not mark exactly the first child");
            if (n != first && e.prev != before)
                return fault(n, "previous link is not the previous sibling");
            // Children of the document are at level 0, any other child one above its parent,
            // wrapped to 16 bits: a parent at level 3 gives 4, one at 0xFFFF gives 0.
            const int level = p ? (pe.Level() + 1) & 0xFFFF : 0;
            if (e.Level() != level)
                return fault(n, "level " + std::to_string(e.Level()) + ", expected " + std::to_string(level));
            const long long start = e.start, end = (long long)e.start + e.length;
            // The end is also held to the text size, so the character reads below stay inside the
            // text.
            if (start < lastEnd || end > contentTo || end > size)
                return fault(n, "outside its parent's content or before its previous sibling");
            // A start tag needs at least '<' and '>', and both tags must fit in the element: a
            // 5-byte element cannot hold a 3-byte start tag and a 3-byte end tag.
            if (e.StartTagLength() < 2 || e.StartTagLength() + e.EndTagLength() > e.length)
                return fault(n, "tag lengths do not fit the length");
            if (text[std::size_t(start)] != '<' || text[std::size_t(start + e.StartTagLength() - 1)] != '>')
                return fault(n, "start tag is not delimited by < and >");
            if (e.EndTagLength()) {
                const long long endTag = end - e.EndTagLength();
                if (text.compare(std::size_t(endTag), 2, "</") != 0 || text[std::size_t(end - 1)] != '>')
                    return fault(n, "end tag is not delimited by </ and >");
            } else if (e.length != e.StartTagLength()) {
                return fault(n, "no end tag but longer than the start tag");
            }
            if (e.Has(EF_UNENDED) && e.EndTagLength())
                return fault(n, "unended with an end tag");
            // An element without an end tag must be flagged unended or be self-closing: "<a/>" has
            // a start tag of 4 bytes with '/' at start + 2, just before the '>'.
            if (!e.EndTagLength() && !e.Has(EF_UNENDED) &&
                (e.StartTagLength() < 3 || text[std::size_t(start + e.StartTagLength() - 2)] != '/'))
                return fault(n, "neither ended nor unended, but its tag does not end in />");
            // An element that is only its start tag has no content for children to sit in.
            if (e.StartTagLength() == e.length && e.firstChild)
                return fault(n, "empty element with children");
            lastEnd = end;
            parents.push_back(n);
            before = n;
            n = e.next;
        }
        // With a single child, before and prev are both that child, so its prev link must point to
        // itself.
        if (prev != before)
            return fault(first, "previous link of the first child is not the last child");
    }
    int deleted = 0;
    // The chain runs through next links and ends at 0; a cycle stops at the seen check, because
    // the first repeated entry is already marked.
    for (ElementNumber d = doc.GetDeletedChain(); d; d = doc.Entry(d).next) {
        if (d >= ElementNumber(used) || seen[d])
            return fault(d, "deleted chain is broken or names a live element");
        seen[d] = 1;
        // A deleted entry keeps no level and no flag besides EF_DELETED itself.
        if (doc.Entry(d).flagsLevel != EF_DELETED)
            return fault(d, "deleted entry's word is not exactly EF_DELETED");
        ++deleted;
    }
    // Every used entry must be reachable from the root or lie on the deleted chain: with 10 used,
    // 7 visited and 2 deleted, one entry is reported as lost.
    if (visited + deleted != used)
        return "index holds " + std::to_string(used - visited - deleted) + " entries neither linked nor deleted";

    const ElementNumber parent = doc.GetParentPosition(), current = doc.GetCurrentPosition(),
                        child = doc.GetChildPosition();
    // A position of 0 is unset; a set current position must hang under the parent position, and a
    // set child position under the current one.
    if (current && doc.Entry(current).parent != parent)
        return "current position is not a child of the parent position";
    if (child && doc.Entry(child).parent != current)
        return "child position is not a child of the current position";
    // A node range is checked only when it has a length, and must then lie wholly inside the text.
    if (doc.GetNodeLength()) {
        const long long off = doc.GetNodeOffset();
        if (off < 0 || off + doc.GetNodeLength() > size)
            return "node outside the text";
    }
    return {};
}

} // namespace lumiq::testing
