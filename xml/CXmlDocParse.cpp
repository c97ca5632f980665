#include "xml/CXmlDoc.h"

#include "xml/OpenTagStack.h"
#include "xml/XmlScan.h"

#include <algorithm>
#include <string>

namespace lumiq {
using namespace xmlscan;

int CXmlDoc::ParseElements()
{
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
    auto addElement = [&](int start, int length, int nameOffset, int nameLength, bool empty)
        __attribute__((always_inline))
    {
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
        x.flagsLevel = std::uint32_t(baseLevel + stack.Size()) & kLevelMask;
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
            // A start tag without attributes, or with attributes written
            // name="value", is read here. "/>" right after the name or a
            // closing quote makes an empty-element tag.
            const int nameEnd = SkipNameWords(bytes, pos + 1, lastWord);
            int end = nameEnd;
            if (bytes[nameEnd] != '>') {
                unsigned last1 = 0, last2 = 0;
                end = SkipUsualAttributes(bytes, nameEnd, lastWord, last1, last2);
            }
            const int tagEnd = bytes[end] == '>' ? end + 1 : bytes[end] == '/' && bytes[end + 1] == '>' ? end + 2 : 0;
            if (tagEnd) {
                scanner.nextOffset = tagEnd;
                addElement(pos, tagEnd - pos, pos + 1, nameEnd - pos - 1, tagEnd - end == 2);
                continue;
            }
            token.start = pos;
            token.flags = 0;
            kind = ScanStartTagWords(scanner, token, lastWord, nameEnd);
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
        } else if (kind == kTokenEndTag) {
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
        } else if (kind == kTokenError) {
            markBad(parent);
            SetStatusOnce(token.text);
        } else if (kind == kTokenEndOfText) {
            if (!stack.Empty())
                closeUnended(-1, nullptr, {});
            return int(first);
        }
        // Character data, CDATA, processing instructions, comments and
        // document type declarations are not indexed.
    }
}

} // namespace lumiq
