/*
 * Moves a cursor over the element index built by parsing and reads names, text and attributes
 * straight out of m_strDoc. The cursor is m_iPosParent, m_iPos and m_iPosChild, plus
 * m_nNodeOffset, m_nNodeLength and m_nNodeKind when FindNextNode selects a node that is not an
 * element. Each move sets these together and clears the node length when it lands on an element,
 * since a nonzero length marks a selected node. Siblings are walked through next links from a
 * parent's firstChild. Text and attribute values pass through DecodeEntities, and two-byte
 * characters are stepped over whole so their trail bytes are not read as markup.
 */
#include "xml/CXmlDoc.h"

#include "xml/XmlScan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumiq {
using namespace xmlscan;

namespace {

// The element name of the start tag at start: after "<" and any spaces, up to
// the first byte that cannot belong to a name, never past the tag.
std::string_view NameInStartTag(const std::string& doc, std::size_t start, std::size_t tagLength)
{
    const uchar* t = reinterpret_cast<const uchar*>(doc.c_str());
    // Scanning starts after the "<" at start: for "< item a=1>" the space is skipped and "item" is
    // returned.
    int pos = int(start) + 1;
    const int limit = std::min<int>(int(start + tagLength), int(doc.size()));
    while (pos < limit && IsSpace(t[pos]))
        ++pos;
    int from = pos;
    while (pos < limit) {
        unsigned c = t[pos];
        if (c == 0 || IsSpace(c) || c == '<' || c == '>' || c == '=' || c == '\\' || c == '/' || c == '?' || c == '!')
            break;
        pos += CharLength(t + pos);
    }
    // CharLength can step one byte past limit over a two-byte character, so pos is pulled back.
    pos = std::min(pos, limit);
    return std::string_view(doc.data() + from, std::size_t(pos - from));
}

} // namespace

std::string CXmlDoc::ElementTagName(ElementNumber element) const
{
    if (element >= ElementNumber(m_nUsed))
        return {};
    const ElementEntry& e = EntryAt(element);
    // A start tag under 2 bytes has no room for a name.
    if (e.Has(EF_DELETED) || e.StartTagLength() < 2)
        return {};
    return std::string(NameInStartTag(m_strDoc, e.start, e.StartTagLength()));
}

bool CXmlDoc::NameMatches(ElementNumber element, XmlStr name) const
{
    // Reads the name in place; no copy.
    const ElementEntry& e = EntryAt(element);
    // There is no range check here, so element must be a valid entry; case is ignored under
    // XD_IGNORE_CASE.
    return NamePrefixMatches(name.View(), NameInStartTag(m_strDoc, e.start, e.StartTagLength()),
                             (m_nDocFlags & XD_IGNORE_CASE) != 0);
}

ElementNumber CXmlDoc::FindSibling(ElementNumber parent, ElementNumber after, XmlStr name) const
{
    // An after of 0 starts at the parent's first child; parent 0 is the document's own entry,
    // whose children are the top-level elements.
    ElementNumber n = after ? EntryAt(after).next : EntryAt(parent).firstChild;
    // An empty name takes the first candidate unchecked, which may be 0.
    if (!name.size)
        return n;
    for (; n; n = EntryAt(n).next) {
        if (NameMatches(n, name))
            return n;
    }
    return 0;
}

bool CXmlDoc::FindElement(XmlStr name)
{
    // A capacity of 0 means no index has been built, so nothing is found.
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

bool CXmlDoc::FindChildElement(XmlStr name)
{
    if (!m_nCapacity)
        return false;
    // With no current element the first top-level element is selected first; if there is none,
    // m_iPos stays 0 and the document entry's children are searched.
    if (!m_iPos)
        FindElement(nullptr);
    ElementNumber found = FindSibling(m_iPos, m_iPosChild, name);
    if (!found)
        return false;
    m_iPosChild = found;
    m_iPos = EntryAt(found).parent;
    m_iPosParent = EntryAt(m_iPos).parent;
    m_nNodeOffset = m_nNodeLength = 0;
    // m_iPos is 0 only when the child is top-level, under the document entry, which is not an
    // element node.
    m_nNodeKind = m_iPos ? XN_ELEMENT : 0;
    return true;
}

bool CXmlDoc::IntoElement()
{
    if (!m_iPos || m_nNodeKind != XN_ELEMENT)
        return false;
    m_iPosParent = m_iPos;
    // The current child becomes the current element; with no child m_iPos is 0, placing the cursor
    // before the first child so the next search starts there.
    m_iPos = m_iPosChild;
    m_iPosChild = 0;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeKind = m_iPos ? XN_ELEMENT : 0;
    return true;
}

bool CXmlDoc::OutOfElement()
{
    if (!m_iPosParent)
        return false;
    // The reverse of IntoElement: the current element becomes the remembered child.
    m_iPosChild = m_iPos;
    m_iPos = m_iPosParent;
    m_iPosParent = EntryAt(m_iPosParent).parent;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeKind = XN_ELEMENT;
    return true;
}

std::string CXmlDoc::GetChildText() const { return ElementText(m_iPosChild); }

std::string CXmlDoc::ElementText(ElementNumber element) const
{
    const int size = int(m_strDoc.size());
    // Both ends are clamped to the text, so out-of-range offsets give empty or short strings
    // instead of throwing.
    auto bytes = [&](long long from, long long count) {
        from = std::clamp<long long>(from, 0, size);
        count = std::clamp<long long>(count, 0, size - from);
        return std::string(m_strDoc, std::size_t(from), std::size_t(count));
    };
    // With element at the current position and a node selected, the node's content is returned
    // without markup: a comment "<!--x-->" gives offset+4 and length 8 - 7 = 1, so "x"; CDATA
    // drops its 9-byte opener and 3-byte closer.
    if (element == m_iPos && m_nNodeLength) {
        const int off = m_nNodeOffset, len = m_nNodeLength;
        switch (m_nNodeKind) {
        case XN_COMMENT:
            return bytes(off + 4, len - 7);
        case XN_PROCINST:
            return bytes(off + 2, len - 4);
        case XN_CDATA:
            return bytes(off + 9, len - 12);
        case XN_ENDTAG:
            return bytes(off + 2, len - 3);
        case XN_TEXT: {
            std::string raw = bytes(off, len);
            return DecodeEntities(raw.c_str(), int(raw.size()));
        }
        default:
            return bytes(off, len);
        }
    }
    if (element >= ElementNumber(m_nUsed))
        return {};
    const ElementEntry& e = EntryAt(element);
    // Deleted elements, elements with child elements and those with no end tag have no text.
    if (e.Has(EF_DELETED) || e.firstChild || e.StartTagLength() == e.length)
        return {};
    const long long from = std::min<long long>(e.start + (long long)e.StartTagLength(), size);
    const long long to = std::clamp<long long>((long long)e.start + e.length - e.EndTagLength(), from, size);
    const char* text = m_strDoc.c_str();
    if (!std::memchr(text + from, '<', std::size_t(to - from)))
        return DecodeEntities(text + from, int(to - from));

    std::string result;
    TagScanner scanner(text, int(from), m_nDocFlags);
    NodeToken token;
    // Mixed content keeps only text and CDATA, so "a<!--c-->b" yields "ab".
    while (scanner.nextOffset < to) {
        int kind = ScanToken(scanner, token);
        if (kind == kTokenEndOfText)
            break;
        long long tokenEnd = std::min<long long>(token.start + (long long)token.length, to);
        if (kind == XN_TEXT)
            result += DecodeEntities(text + token.start, int(tokenEnd - token.start));
        else if (kind == XN_CDATA && tokenEnd - token.start >= 12)
            result.append(text + token.start + 9, std::size_t(tokenEnd - token.start - 12));
    }
    return result;
}

std::string CXmlDoc::DecodeEntities(const char* text, int length)
{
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
            // If the byte before the "&" is a lead byte, the "&" is its trail byte and is copied
            // as part of that character instead of being decoded.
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
            // Only a lowercase x marks hex, and fewer than 8 characters may precede the ";":
            // "&#233;" gives code point 233 for CodePage::EncodeChar.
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
            // A malformed or unencodable reference keeps its "&" as text and scanning resumes
            // right after it.
            out += '&';
            ++i;
            continue;
        }
        bool replaced = false;
        for (const auto& named : kNamed) {
            // The size test keeps memcmp within the n bytes; an unknown name leaves the "&" as
            // text.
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

int CXmlDoc::FindNextNode(int kinds)
{
    if (!m_nCapacity)
        return 0;
    // Scanning resumes after the selected node, else after the current element, else just inside
    // the parent's start tag, else at the start of the text.
    int offset;
    if (m_nNodeLength) {
        offset = m_nNodeOffset + m_nNodeLength;
    } else if (m_iPos) {
        offset = int(EntryAt(m_iPos).start + EntryAt(m_iPos).length);
    } else if (m_iPosParent) {
        const ElementEntry& p = EntryAt(m_iPosParent);
        // A parent that is only a start tag has no content to scan.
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
        if (kind == kTokenEndOfText)
            return 0;
        // The index decides where elements are: a node never reaches into
        // the next element or the parent's end tag, even where the bytes
        // would scan otherwise (a lead byte in front of a "<"), so that
        // inserting at a node cannot split markup.
        const ElementNumber indexed = before ? EntryAt(before).next : EntryAt(m_iPosParent).firstChild;
        const int limit = indexed ? int(EntryAt(indexed).start) : (m_iPosParent ? parentEndTag : size);
        if (kind != XN_ELEMENT) {
            // A non-element token starting at or past the next indexed element is taken as that
            // element; one that runs over the limit is cut there and the scanner restarted at it.
            if (indexed && token.start >= limit) {
                kind = XN_ELEMENT;
            } else if (token.start < limit && token.start + token.length > limit) {
                token.length = limit - token.start;
                scanner.nextOffset = limit;
            }
        }
        if (kind == kTokenEndTag) {
            // Reaching the parent's own end tag means the parent has no more nodes; any other end
            // tag is returned as an XN_ENDTAG node.
            if (m_iPosParent && token.start == parentEndTag)
                return 0;
            kind = XN_ENDTAG;
        } else if (kind == kTokenError) {
            kind = XN_ERROR;
        } else if (kind == XN_ELEMENT) {
            ElementNumber next = before ? EntryAt(before).next : EntryAt(m_iPosParent).firstChild;
            if (!next)
                return 0;
            // A kinds of 0 accepts every kind; otherwise only kinds whose bits are set in it are
            // returned.
            if (!kinds || (kinds & XN_ELEMENT)) {
                m_iPos = next;
                m_iPosChild = 0;
                m_nNodeOffset = m_nNodeLength = 0;
                m_nNodeKind = XN_ELEMENT;
                return XN_ELEMENT;
            }
            // When elements are not wanted, the whole element is passed by moving the scanner to
            // its end.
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
        // m_iPos becomes the element before the node, or 0, and the node's own offset is where the
        // next call resumes.
        m_iPos = before;
        m_iPosChild = 0;
        return kind;
    }
}

bool CXmlDoc::FindAttribute(TagScanner& scanner, XmlStr name)
{
    // The first word, the tag or target name, is never matched. For "item id='7'>" the word "id"
    // matches, "=" sets valueNext, and the quoted value leaves tokenStart and tokenEnd on the "7",
    // both inclusive; with no value they are left on the name.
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

std::string CXmlDoc::GetAttribute(XmlStr name) const
{
    if (!name.size)
        return {};
    int start;
    // Attributes come from the current element's start tag after "<", or from a selected
    // processing instruction after "<?".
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
    // An empty value leaves tokenEnd one before tokenStart, giving length 0.
    return DecodeEntities(m_strDoc.c_str() + scanner.tokenStart,
                          std::max(0, scanner.tokenEnd - scanner.tokenStart + 1));
}

} // namespace lumiq
