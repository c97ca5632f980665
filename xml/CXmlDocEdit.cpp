/*
 * Edits the document text in place and keeps the element index in step with it. AddElement builds
 * the markup for a new element. PrepareInsert chooses where the markup goes and splices it in,
 * opening an empty parent or replacing content when needed. LinkElement then joins the entry to
 * its siblings, and ShiftOffsets moves the start of every later element and grows each enclosing
 * length by the size change. SetElementText and SetNodeText replace content the same way.
 * RemoveElement cuts an element's bytes, unlinks it and puts its subtree on the deleted chain.
 * Here each text change goes through ReplaceRange, and the index is then corrected by the same
 * byte difference.
 */
#include "xml/CXmlDoc.h"

#include "xml/XmlScan.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace lumiq {
using namespace xmlscan;

namespace {

// True when the two bytes at p are one GBK character.
bool IsCharacterPair(const char* p)
{
    char32_t codePoint;
    // DecodeChar reports how many bytes it read, so a result of 2 means lead and trail form one
    // character.
    return CodePage::DecodeChar(p, 2, &codePoint) == 2;
}

// The element's name as the tokenizer reads it, so that an end tag written
// for it matches its start tag: up to white space, "/" or ">".
std::string ScannedTagName(const std::string& text, const ElementEntry& e)
{
    // For a start tag "<a b='1'>" at offset 10, the name starts at 11 and reads "a".
    const uchar* t = reinterpret_cast<const uchar*>(text.c_str());
    const int from = int(e.start) + 1;
    const int limit = std::min<int>(int(e.start + e.StartTagLength()), int(text.size()));
    // The clamp keeps the end inside the start tag, so a scan that runs off never takes bytes from
    // beyond it.
    const int end = std::clamp(SkipName(t, from), from, std::max(from, limit));
    return text.substr(std::size_t(from), std::size_t(end - from));
}

// Where markup meant for offset can go so that the text reads it back as
// its start tag: offset itself, unless the bytes between from (where a
// token starts) and offset end in an unfinished token that would run into
// it (a lone lead byte, "<", an open comment or CDATA section) or in a zero
// byte, which ends the text for the tokenizer. Then the markup goes before
// that token, and the place in front of it is checked the same way.
int UnswallowedOffset(const std::string& text, int from, int offset, std::string_view markup)
{
    // Each pass moves offset back to the start of the token that would swallow the markup. It
    // stops at from at the latest.
    while (offset > from) {
        // The probe is the bytes between from and offset with the markup appended, scanned as the
        // tokenizer would scan the document.
        std::string probe(text, std::size_t(from), std::size_t(offset - from));
        probe.append(markup);
        const int at = offset - from;
        TagScanner scanner(probe.c_str(), 0);
        scanner.copyNames = false;
        NodeToken token;
        int cut;
        for (;;) {
            const int kind = CXmlDoc::ScanToken(scanner, token);
            // A token starting at or after the markup's place means everything before it ended
            // cleanly, so the markup starts a token of its own there.
            if (token.start >= at)
                return offset;
            // A token that reaches into the markup, or a scan that ends early at a zero byte,
            // means the markup must go before that token.
            if (kind == kTokenEndOfText || token.start + token.length > at) {
                cut = token.start;
                break;
            }
        }
        offset = from + cut;
    }
    return offset;
}

// Offset just past an XML declaration at the very start of the text, 0 when
// the text does not begin with one. Nothing may go in front of it: it names
// the encoding the file is saved and read in.
int DeclarationEnd(const std::string& text)
{
    // The 7-byte minimum fits the shortest declaration, "<?xml?>".
    if (text.compare(0, 5, "<?xml") != 0 || text.size() < 7)
        return 0;
    const uchar after = uchar(text[5]);
    // "<?xmlfoo ...?>" is a processing instruction named xmlfoo, not a declaration, so nothing is
    // held in front of it.
    if (!IsSpace(after) && after != '?')
        return 0;
    const std::size_t end = text.find("?>", 5);
    return end == std::string::npos ? 0 : int(end + 2);
}

} // namespace

std::string CXmlDoc::EncodeEntities(XmlStr text, int options)
{
    const uchar* t = reinterpret_cast<const uchar*>(text.data);
    const std::size_t n = text.size;
    std::string out;
    // This reserves about one eighth extra for escapes so that most texts need no second
    // allocation.
    out.reserve(n + n / 8);
    // Bytes from 0x80 up count as name characters, so references with multibyte names are kept.
    // After the first character, digits, "-" and "." are allowed.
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
            // With XA_KEEP_REFS, "&amp;" or "&#38;" is copied unchanged, while "&x y" becomes
            // "&amp;x y".
            if ((options & XA_KEEP_REFS) && j < n && isRefChar(t[j], true)) {
                ++j;
                while (j < n && isRefChar(t[j], false))
                    ++j;
                // A reference with no ";" before the end of the text or before the first byte that
                // is not a name character does not count as one, so its "&" is escaped.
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
        } else if (IsLead(c) && i + 1 < n && IsCharacterPair(text.data + i)) {
            out.append(text.data + i, 2);
            i += 2;
            continue;
        } else if (IsLead(c)) {
            // A lead byte without its trail would pair with the byte that
            // follows it in the document, a "<" or the "<" of the end tag,
            // and a UTF-8 file could not hold the pair: it becomes "?" and
            // the next byte is written for itself.
            out += '?';
        } else {
            out += char(c);
        }
        ++i;
    }
    return out;
}

std::string CXmlDoc::EncodeCData(XmlStr text)
{
    std::string out = "<![CDATA[";
    std::string_view rest = text.View();
    // Each "]]>" is split across two sections: "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>".
    for (std::size_t at; (at = rest.find("]]>")) != std::string_view::npos;) {
        out.append(rest.substr(0, at));
        out += "]]]]><![CDATA[>";
        rest.remove_prefix(at + 3);
    }
    out.append(rest);
    out += "]]>";
    return out;
}

void CXmlDoc::ReplaceRange(int offset, int count, std::string_view text)
{
    const std::size_t size = m_strDoc.size();
    // Offset and count are clamped into the text: an offset of -5 becomes 0, and a count past the
    // end stops at the end.
    const std::size_t at = std::min<std::size_t>(std::size_t(std::max(offset, 0)), size);
    const std::size_t cut = std::min<std::size_t>(std::size_t(std::max(count, 0)), size - at);
    const std::size_t newLength = size - cut + text.size();
    // Capacity grows by half plus 128, so a run of small inserts does not reallocate the whole
    // text each time.
    if (newLength > m_strDoc.capacity())
        m_strDoc.reserve(newLength + newLength / 2 + 128);
    m_strDoc.replace(at, cut, text);
}

void CXmlDoc::LinkElement(ElementNumber parent, ElementNumber after, ElementNumber element)
{
    ElementEntry& e = EntryAt(element);
    ElementEntry& p = EntryAt(parent);
    e.parent = parent;
    // Without after, the element becomes the first child. The first child's prev holds the last
    // child, so that link is kept up on both paths.
    if (after) {
        ElementEntry& a = EntryAt(after);
        e.flagsLevel &= ~EF_FIRST;
        e.next = a.next;
        // When the new element is the last one, the first child's prev is pointed at it.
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
            // A sole child is its own last child.
            e.prev = element;
        }
        p.firstChild = element;
    }
    // Only elements under a real parent get a level here. Top-level elements keep the level bits
    // already in their entry, which AddElement clears to 0.
    if (parent)
        e.SetLevel(p.Level() + 1);
}

ElementNumber CXmlDoc::UnlinkElement(ElementNumber element)
{
    ElementEntry& e = EntryAt(element);
    ElementEntry& p = EntryAt(e.parent);
    // When the first child goes, the next one takes the EF_FIRST flag and the link to the last
    // child. The result 0 tells the caller there is no previous sibling.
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
    // When the removed element was the last, the first child's prev is moved to the new last
    // child. The removed entry's own links are left as they were.
    if (e.next)
        EntryAt(e.next).prev = e.prev;
    else
        EntryAt(p.firstChild).prev = e.prev;
    return e.prev;
}

void CXmlDoc::ShiftOffsets(ElementNumber element, int delta, bool skipChildren)
{
    // This moves the start of every element after the change in document order and adds delta to
    // each enclosing length. The changed element's own start and length are left to the caller.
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
    // Callers skip the children when the change lies after them or when the element itself is
    // being removed.
    if (!skipChildren)
        shiftBelow(element);
    ElementNumber n = element;
    for (;;) {
        // Later siblings move with their whole subtrees. For example, inserting 12 bytes before
        // sibling B at offset 100 moves B to 112.
        for (ElementNumber s = EntryAt(n).next; s; s = EntryAt(s).next) {
            EntryAt(s).start += std::uint32_t(delta);
            shiftBelow(s);
        }
        ElementNumber parent = EntryAt(n).parent;
        ElementEntry& p = EntryAt(parent);
        // Each ancestor's length grows by delta, up to and including the document entry.
        p.length += std::uint32_t(delta);
        // The walk stops after the document entry (parent 0) or after an entry without a start
        // tag.
        if (!parent || p.StartTagLength() == 0)
            break;
        n = parent;
    }
}

int CXmlDoc::PrepareInsert(ElementNumber parent, ElementNumber& reference, InsertRequest& request)
{
    ElementEntry& p = EntryAt(parent);
    const int options = request.options;
    const bool noBreak = (options & XA_NO_BREAK) != 0;
    const bool before = (options & XA_BEFORE) != 0;
    const bool replace = (options & XA_REPLACE) != 0;
    // An empty parent is a single tag, either "<a/>" or an unended "<a>", whose length equals its
    // start tag.
    const bool pEmpty = parent && p.StartTagLength() == p.length;
    // A bare parent is "<a></a>" with nothing between its tags.
    const bool pBare = parent && !pEmpty && p.EndTagLength() && p.length == p.StartTagLength() + p.EndTagLength();

    long long offset;
    // A current node that is not an element sets the place: just after it, or at its start with
    // XA_BEFORE.
    if (request.nodeLength) {
        offset = (long long)request.offset + (before ? 0 : request.nodeLength);
    } else if (reference) {
        const ElementEntry& r = EntryAt(reference);
        offset = (long long)r.start + (before ? 0 : r.length);
    } else if (pEmpty) {
        // For "<a/>" at 0 this is offset 3, its ">". For an unended "<a>" it is 3, just past the
        // tag.
        offset = (long long)p.start + p.StartTagLength() - (p.Has(EF_UNENDED) ? 0 : 1);
    } else if (replace || before) {
        offset = (long long)p.start + p.StartTagLength();
    } else {
        offset = (long long)p.start + p.length - p.EndTagLength();
    }
    offset = std::clamp<long long>(offset, 0, (long long)m_strDoc.size());
    // At the top level, nothing is put in front of an XML declaration.
    if (offset == 0 && !parent)
        offset = DeclarationEnd(m_strDoc);

    // When only white space stands between the place and the next "<", a zero byte or the end, the
    // place moves past it, so the new element starts right where the next tag did.
    if (!replace && !noBreak && !pEmpty) {
        std::size_t q = std::size_t(offset);
        while (q < m_strDoc.size() && IsSpace(uchar(m_strDoc[q])))
            ++q;
        if (q >= m_strDoc.size() || m_strDoc[q] == '<' || m_strDoc[q] == 0)
            offset = (long long)q;
    }

    if (!request.nodeLength) {
        // Reference becomes the sibling to link after. Inserting before R links after R's previous
        // sibling, or as first child when R is first. Appending with no reference links after the
        // last child.
        if (reference && before)
            reference = EntryAt(reference).Has(EF_FIRST) ? 0 : EntryAt(reference).prev;
        else if (!reference && !before)
            reference = p.firstChild ? EntryAt(p.firstChild).prev : 0;
    }

    // The place is checked only when it lies among existing content, starting from the end of the
    // preceding sibling or else from the parent's start tag.
    if (!pEmpty && !pBare && !replace) {
        const ElementEntry* r = reference ? &EntryAt(reference) : nullptr;
        const long long from = r ? (long long)r->start + r->length : (long long)p.start + p.StartTagLength();
        if (from <= offset)
            offset = UnswallowedOffset(m_strDoc, int(from), int(offset), request.markup);
    }

    // From here nodeLength reports the markup's own length, before line breaks or parent tags are
    // added.
    request.nodeLength = int(request.markup.size());
    if (!noBreak) {
        // In an empty or bare parent, the new element follows the line break written after the
        // parent's start tag, so its "<" lands 2 bytes later.
        if (pEmpty || pBare)
            offset += 2;
        request.markup += "\r\n";
    }

    int at = int(offset), count = 0;
    if (pEmpty) {
        // The end tag is built from the name as the tokenizer reads it, so it matches the start
        // tag on a later parse.
        std::string name = ScannedTagName(m_strDoc, p);
        std::string wrapped = noBreak ? ">" : ">\r\n";
        wrapped += request.markup;
        wrapped += "</";
        wrapped += name;
        request.markup = std::move(wrapped);
        if (p.Has(EF_UNENDED)) {
            p.flagsLevel &= ~EF_UNENDED;
            at = int(p.start + p.length - 1);
        } else {
            // The "/" of "<a/>" is replaced: the start tag shrinks from 4 to 3 bytes and the text
            // becomes "<a>\r\n<b/>\r\n</a>". The "<b" sits at 5, which is 3 + 2.
            p.SetStartTagLength(p.StartTagLength() - 1);
            at = int(p.start + p.length - 2);
            count = 1;
        }
        p.SetEndTagLength(std::uint32_t(name.size() + 3));
    } else if (replace) {
        // Everything between the start tag and the end tag is cut and replaced by the markup.
        at = int(p.start + p.StartTagLength());
        count = int(p.length - p.StartTagLength() - p.EndTagLength());
        offset = at; // the markup is the whole content, wherever the position was
    } else if (pBare) {
        if (!noBreak)
            request.markup.insert(0, "\r\n");
        // "<a></a>" becomes "<a>\r\n<b/>\r\n</a>" by inserting right after the start tag.
        at = int(p.start + p.StartTagLength());
    }
    ReplaceRange(at, count, request.markup);
    request.offset = int(offset);
    // The removed byte count lets the caller compute the net size change as the markup size minus
    // this count.
    return count;
}

bool CXmlDoc::AddElement(XmlStr name, XmlStr text, int options)
{
    const bool child = (options & XA_CHILD) != 0;
    // Child mode needs a current element to be the parent.
    if (child && !m_iPos)
        return false;
    // Sibling mode inserts next to the current element under the current parent. Child mode
    // inserts under the current element, next to the current child.
    ElementNumber parent = child ? m_iPos : m_iPosParent;
    ElementNumber reference = child ? m_iPosChild : m_iPos;
    InsertRequest request;
    // In sibling mode a selected text, comment or other node is the place of insertion.
    if (!child) {
        request.offset = m_nNodeOffset;
        request.nodeLength = m_nNodeLength;
    }
    request.options = options;
    // An element left open has no end tag, so it cannot take text.
    if ((options & XA_OPEN_ONLY) && text.size)
        return false;
    // Replacing the parent's whole content would cut the text of child
    // elements the index still holds.
    if ((options & XA_REPLACE) && EntryAt(parent).firstChild)
        return false;
    // Tags must fit their fields in the entry, also the end tag an empty
    // parent gets when it is opened up.
    const std::size_t n = name.size;
    // "</name>" must fit the 10-bit end tag field, so a name can be at most 1020 bytes long.
    if (n + 3 > kMaxEndTagLength)
        return false;
    {
        const ElementEntry& p = EntryAt(parent);
        // An empty parent gains an end tag when it is opened, and that tag must fit the field too.
        if (parent && p.StartTagLength() == p.length && ScannedTagName(m_strDoc, p).size() + 3 > kMaxEndTagLength)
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
        // Name "ab" with text "x" gives "<ab>x</ab>": 1 + 2 * 2 + 5 = 10 bytes.
        length = std::uint32_t(encoded.size() + 2 * n + 5);
        startTag = std::uint32_t(n + 2);
        endTag = std::uint32_t(n + 3);
    } else if (options & XA_OPEN_ONLY) {
        markup += '>';
        // "<ab>" is 4 bytes and has no end tag. The entry is marked EF_UNENDED below.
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
    // When full, the index grows by half of the used count.
    if (m_nUsed == m_nCapacity)
        GrowIndex(0);
    // The new entry takes the next unused number.
    const ElementNumber element = ElementNumber(m_nUsed++);
    const int replaced = PrepareInsert(parent, reference, request);
    ElementEntry& e = EntryAt(element);
    e.start = std::uint32_t(request.offset);
    e.length = length;
    e.SetTagLengths(startTag, endTag);
    e.firstChild = 0;
    e.flagsLevel = (options & XA_OPEN_ONLY) ? std::uint32_t(EF_UNENDED) : 0u;
    LinkElement(parent, reference, element);
    // Delta covers the line breaks and any end tag added for an opened parent, less the bytes that
    // were replaced.
    ShiftOffsets(element, int(request.markup.size()) - replaced, false);
    // The new element becomes the current child in child mode, or the current element in sibling
    // mode. The node position is cleared in both cases.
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

bool CXmlDoc::AddChildElement(XmlStr name, int number, int options)
{
    char digits[16];
    // The number is written in decimal, so -12 becomes the text "-12", and goes through AddElement
    // with the same options.
    std::snprintf(digits, sizeof digits, "%d", number);
    return AddElement(name, digits, options);
}

bool CXmlDoc::SetNodeText(XmlStr text)
{
    std::string replacement;
    switch (m_nNodeKind) {
    case XN_TEXT:
    case XN_SPACE:
        replacement = EncodeEntities(text, 0);
        break;
    case XN_CDATA:
        // Text containing "]]>" cannot stay inside one CDATA section, so it is refused rather than
        // split.
        if (text.View().find("]]>") != std::string_view::npos)
            return false;
        replacement = "<![CDATA[" + std::string(text.View()) + "]]>";
        break;
    case XN_PROCINST:
        replacement = "<?" + std::string(text.View()) + "?>";
        break;
    case XN_COMMENT:
        replacement = "<!--" + std::string(text.View()) + "-->";
        break;
    case XN_DOCTYPE:
        replacement = std::string(text.View());
        break;
    case XN_ENDTAG:
        return false;
    default:
        break;
    }
    // Growth is checked only when the replacement is longer than the node.
    if (replacement.size() > std::size_t(m_nNodeLength) && !CanGrowBy(replacement.size() - std::size_t(m_nNodeLength)))
        return false;
    const int delta = int(replacement.size()) - m_nNodeLength;
    ReplaceRange(m_nNodeOffset, m_nNodeLength, replacement);
    // The node follows the current element, so later elements move but that element's children
    // stay where they are.
    if (m_iPos) {
        ShiftOffsets(m_iPos, delta, true);
    } else if (ElementNumber first = EntryAt(m_iPosParent).firstChild) {
        EntryAt(first).start += std::uint32_t(delta);
        ShiftOffsets(first, delta, false);
    } else {
        // A parent without element children only grows. Its own later siblings and ancestors then
        // follow.
        EntryAt(m_iPosParent).length += std::uint32_t(delta);
        ShiftOffsets(m_iPosParent, delta, true);
    }
    m_nNodeLength = int(replacement.size());
    return true;
}

bool CXmlDoc::SetElementText(ElementNumber element, XmlStr text, int options)
{
    // When a node of the current element is selected, its text is set instead.
    if (element == m_iPos && m_nNodeLength)
        return SetNodeText(text);
    if (!element || element >= ElementNumber(m_nUsed))
        return false;
    ElementEntry& e = EntryAt(element);
    // Replacing the content of an element with child elements would cut text their entries still
    // point into.
    if (e.Has(EF_DELETED) || e.firstChild)
        return false;
    if (e.StartTagLength() == e.length && ScannedTagName(m_strDoc, e).size() + 3 > kMaxEndTagLength)
        return false;
    InsertRequest request;
    // The whole content is replaced with no line breaks. An empty element is opened first: "<a/>"
    // with "x" becomes "<a>x</a>", with delta 5 - 1 = 4 and length 4 + 4 = 8.
    request.options = XA_REPLACE | XA_NO_BREAK;
    request.markup = (options & XA_CDATA) ? EncodeCData(text) : EncodeEntities(text, options);
    if (!CanGrowBy(request.markup.size() + kMaxEndTagLength + 8))
        return false;
    ElementNumber reference = 0;
    const int replaced = PrepareInsert(element, reference, request);
    const int delta = int(request.markup.size()) - replaced;
    // The element has no children, so this moves its later siblings and grows its ancestors. Its
    // own length is set just below.
    ShiftOffsets(element, delta, false);
    ElementEntry& changed = EntryAt(element);
    changed.length += std::uint32_t(delta);
    // The content is now encoded text, so the bad-content mark no longer applies.
    changed.flagsLevel &= ~EF_BAD_CONTENT;
    return true;
}

void CXmlDoc::ReleaseSubtree(ElementNumber element)
{
    // Children before their parents, without recursion.
    auto deepestFirst = [&](ElementNumber n) {
        while (EntryAt(n).firstChild)
            n = EntryAt(n).firstChild;
        return n;
    };
    ElementNumber n = deepestFirst(element);
    for (;;) {
        ElementEntry& e = EntryAt(n);
        // Next is read before it is overwritten with the chain link. The subtree root's own
        // siblings are never followed.
        const ElementNumber sibling = n == element ? 0 : e.next;
        const ElementNumber parent = e.parent;
        // Overwriting the flags also clears the level and every other flag.
        e.flagsLevel = EF_DELETED;
        e.next = m_iDeletedChain;
        m_iDeletedChain = n;
        if (n == element)
            break;
        n = sibling ? deepestFirst(sibling) : parent;
    }
}

ElementNumber CXmlDoc::CutElementText(ElementNumber element)
{
    const ElementEntry& e = EntryAt(element);
    const std::size_t size = m_strDoc.size();
    const std::size_t from = std::min<std::size_t>(e.start, size);
    std::size_t to = std::min<std::size_t>(std::size_t(e.start) + e.length, size);
    // Trailing white space that leads only to a "<", a zero byte or the end is cut too, so the
    // element's line goes with it.
    std::size_t q = to;
    while (q < size && IsSpace(uchar(m_strDoc[q])))
        ++q;
    if (q >= size || m_strDoc[q] == '<' || m_strDoc[q] == 0)
        to = q;
    ReplaceRange(int(from), int(to - from), {});
    // The removed element's children are not shifted because they are released. This must run
    // before UnlinkElement, since it follows the element's sibling and parent links.
    ShiftOffsets(element, -int(to - from), true);
    // The previous sibling returned here, or 0 when the element was first, becomes the caller's
    // current element.
    ElementNumber previous = UnlinkElement(element);
    ReleaseSubtree(element);
    return previous;
}

bool CXmlDoc::RemoveElement()
{
    if (!m_iPos || m_nNodeKind != XN_ELEMENT)
        return false;
    ElementNumber previous = CutElementText(m_iPos);
    // When the removed element was the first child, no element stays current and the node kind
    // becomes 0.
    m_iPos = previous;
    m_iPosChild = 0;
    m_nNodeOffset = m_nNodeLength = 0;
    m_nNodeKind = previous ? XN_ELEMENT : 0;
    return true;
}

} // namespace lumiq
