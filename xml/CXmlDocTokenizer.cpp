/*
 * Splits zero-terminated XML text into tokens, one per call. ScanToken reads the token at the
 * scanner's nextOffset and fills the NodeToken with its start, length, kind, flags, and either its
 * name or an error message. It then moves nextOffset past the token, so each call continues where
 * the last one stopped. Start tags, end tags, comments, CDATA sections, white space and text take
 * dedicated scanners; every other "<" form goes to ScanTokenByStates, a character-at-a-time state
 * machine that reads the same tokens. The zero byte ends every scan, and a token cut off by it
 * becomes an error token ending there. Two-byte characters are stepped over whole, so a ">" or "<"
 * that is a trail byte is never markup.
 */
#include "xml/CXmlDoc.h"

#include "xml/XmlScan.h"

#include <cstring>
#include <string>

namespace lumiq {
using namespace xmlscan;

namespace {

// First ">" that starts a character, or the zero byte, from p on.
const uchar* FindGreater(const uchar* from, const uchar* p)
{
    // Each hit is checked by counting lead bytes back to from, which must be a character boundary;
    // a trail-byte ">" is stepped over by one byte and the search resumes.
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
int CXmlDoc::ScanStartTag(TagScanner& scanner, NodeToken& token) { return ScanStartTagWords(scanner, token, -1); }

// The start tag's attributes go by runs: quoted values to their closing
// quote and runs of other bytes that change no state but the last two
// characters, instead of one byte at a time through every state test.
int xmlscan::ScanStartTagWords(TagScanner& scanner, NodeToken& token, std::ptrdiff_t lastWord, int nameEnd)
{
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    const int start = token.start;
    const int nameStart = start + 1;
    // nameEnd lets a caller skip a name it has already measured; with lastWord -1, as ScanStartTag
    // passes, SkipNameWords and SkipQuoted read no words and go byte by byte.
    int pos = nameEnd >= 0 ? nameEnd : SkipNameWords(t, nameStart, lastWord);
    // A zero byte here means the name ran to the end of the text; that case is reported as an
    // unterminated tag below.
    if (t[pos] != 0) {
        token.nameOffset = nameStart;
        token.nameLength = pos - nameStart;
        if (scanner.copyNames)
            token.text.assign(scanner.text + nameStart, std::size_t(pos - nameStart));
        // last1 and last2 are the last two characters seen, 0 for none; value is set after "="
        // while a quote would still open a value.
        unsigned last1 = 0, last2 = 0;
        bool value = false;
        // Attributes in the usual form are consumed in one pass; the loop then takes whatever is
        // left, one character or one run at a time.
        pos = SkipUsualAttributes(t, pos, lastWord, last1, last2);
        for (;;) {
            const unsigned c = t[pos];
            if (!(kByteClass[c] & kClassAttrStop)) {
                // A run of bytes none of which is white space, "=", ">", a
                // quote, a lead byte or the zero byte: the first one ends an
                // expected value (it begins an unquoted one).
                const int run = pos;
                while (!(kByteClass[t[pos + 1]] & kClassAttrStop))
                    ++pos;
                value = false;
                // For "<a/>" the run is the single "/", so last2 takes the earlier last1 (0) and
                // last1 becomes "/".
                last2 = pos > run ? t[pos - 1] : last1;
                last1 = t[pos];
                ++pos;
                continue;
            }
            if (c == 0)
                break;
            if (c == '>') {
                // "<a/>" and "<a x='1'/>" are empty tags; "<a b/>" is not, since last2 is "b".
                if (last1 == '/' && (last2 == 0 || IsSpace(last2) || last2 == '\'' || last2 == '"'))
                    token.flags |= TF_EMPTY_TAG;
                ++pos;
                // nextOffset points one past ">", where the next token begins.
                scanner.nextOffset = pos;
                token.length = pos - start;
                token.kind = XN_ELEMENT;
                return XN_ELEMENT;
            }
            if (c == '\'' || c == '"') {
                // A quote opens a value only while one is expected, that is after "=" and any
                // white space; otherwise it is an ordinary character.
                if (value) {
                    value = false;
                    // Inside the quotes only the closing quote matters.
                    const int q = SkipQuoted(t, pos + 1, c, lastWord);
                    // An unclosed value runs to the zero byte, making the whole tag unterminated.
                    if (!t[q]) {
                        pos = q;
                        break;
                    }
                    last1 = c;
                    // As in SkipUsualAttributes, last2 is the byte before the closing quote, or
                    // the quote itself for an empty value.
                    last2 = q - 1 > pos ? t[q - 1] : c;
                    pos = q + 1;
                    continue;
                }
            } else if (c == '=') {
                // A second "=" straight after one cancels the expected value, so "a==" expects
                // none.
                value = last1 != '=' ? true : false;
            } else if (value && !IsSpace(c)) {
                // Only lead bytes reach this branch; like the runs, they end an expected value.
                value = false;
            }
            last2 = last1;
            last1 = c;
            // A lead byte takes its trail byte with it unless the trail is the zero byte.
            pos += (IsLead(c) && t[pos + 1] != 0) ? 2 : 1;
        }
    }
    // Reached only at the zero byte: the token spans from "<" to it and carries the message
    // instead of a name.
    scanner.nextOffset = pos;
    token.length = pos - start;
    token.nameOffset = token.nameLength = 0;
    token.text = "Element tag at offset " + std::to_string(start) + " unterminated";
    token.kind = kTokenError;
    return kTokenError;
}

int CXmlDoc::ScanEndTag(TagScanner& scanner, NodeToken& token)
{
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    const int start = token.start;
    // The name starts after "</". Its range goes to the scanner, not the token, with tokenEnd
    // inclusive, so "</>" gives tokenEnd one below tokenStart.
    int pos = SkipName(t, start + 2);
    if (t[pos] != 0) {
        scanner.tokenStart = start + 2;
        scanner.tokenEnd = pos - 1;
        // Bytes between the name and ">" are skipped unchecked, up to the first ">" that starts a
        // character.
        if (t[pos] != '>')
            pos = int(FindGreater(t + pos, t + pos) - t);
        if (t[pos] != 0) {
            ++pos;
            scanner.nextOffset = pos;
            token.length = pos - start;
            token.kind = kTokenEndTag;
            return kTokenEndTag;
        }
    }
    // The name or the tail ran into the zero byte; the token ends there.
    scanner.nextOffset = pos;
    token.length = pos - start;
    token.text = "Element end tag at offset " + std::to_string(start) + " unterminated";
    token.kind = kTokenError;
    return kTokenError;
}

// "<!--" and "<![C": up to the first ">" preceded by the terminator's
// other two bytes.
int CXmlDoc::ScanToTerminator(TagScanner& scanner, NodeToken& token, int kind, const char* pair)
{
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    const int start = token.start;
    // Scanning starts past the four bytes ScanToken already matched. A ">" whose two preceding
    // bytes differ from pair is stepped over, and the search goes on.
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
    // The message names the construct by kind, since both openings share this scanner.
    token.text = std::string(kind == XN_CDATA ? "CDATA Section" : "Comment") + " at offset " + std::to_string(start) +
                 " unterminated";
    token.kind = kTokenError;
    return kTokenError;
}

int CXmlDoc::ScanToken(TagScanner& scanner, NodeToken& token)
{
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    // Every field a token can carry is reset first, so nothing from the previous token remains.
    const int start = scanner.nextOffset;
    token.start = start;
    token.flags = 0;
    token.text.clear();
    token.nameOffset = token.nameLength = 0;
    const unsigned first = t[start];
    // At the end of text nextOffset stays put, so further calls keep returning kTokenEndOfText.
    if (first == 0) {
        token.length = 0;
        token.kind = 0;
        return kTokenEndOfText;
    }
    if (first == '<') {
        const unsigned second = t[start + 1];
        // IsNameStart admits "A"-"Z", "_", ":" and every byte above 0x60, lead bytes included.
        if (IsNameStart(second))
            return ScanStartTag(scanner, token);
        if (second == '/')
            return ScanEndTag(scanner, token);
        if (second == '!' && t[start + 2] == '-' && t[start + 3] == '-')
            return ScanToTerminator(scanner, token, XN_COMMENT, "--");
        if (second == '!' && t[start + 2] == '[' && t[start + 3] == 'C')
            return ScanToTerminator(scanner, token, XN_CDATA, "]]");
    } else {
        // Leading white space alone, up to "<" or the zero byte, is a space token. If other bytes
        // follow, the run from start is text up to the next "<" that starts a character: "  x<"
        // gives text of length 3.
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
    // Processing instructions, "<!" declarations other than comments and CDATA, and malformed "<"
    // forms fall to the state machine.
    return xmlscan::ScanTokenByStates(scanner, token);
}

// The general state machine, one character at a time. Until a terminator
// is set, the states decide the token's kind:
//
//   start --"<"--> LT --name start--> start tag      (terminator ">")
//     |             |---"/"---------> end tag        (">", name follows)
//     |             |---"?"---------> proc. instr.   ("?>", target follows)
//     |             |---other-------> error          (">")
//     |             '---"!"--> BANG --"-"--> BANG_DASH --"-"--> comment ("-->")
//     |                         |                       '-other-> error
//     |                         |--"["--> BANG_BRACKET --"C"--> CDATA ("]]>")
//     |                         |                       '-other-> error
//     |                         |--"D"--> DECLARATION: "<" goes back to LT for
//     |                         |         nested markup, ">" ends the doctype
//     |                         |--"E" "A" "N"--> markup declaration (">")
//     |                         '--other--> error
//     |--space--> SPACE_RUN --"<"--> ends as white space
//     |                     '--other--> text (up to "<")
//     '--other--> text (up to "<")
//
// With a terminator set, ">" outside quotes ends the token when the bytes
// before it complete the terminator; start tags (and errors) track quoted
// values (VALUE after "=", then SINGLE or DOUBLE), and a doctype's quotes
// toggle SINGLE and DOUBLE. The zero byte ends every token.
int xmlscan::ScanTokenByStates(TagScanner& scanner, NodeToken& token)
{
    // Single-bit states kept together in bits. When bits holds none of kStateUndecided and no
    // terminator is set, the token's first byte is still to be read.
    enum : int {
        kStateLt = 0x1,
        kStateBang = 0x2,
        kStateBangDash = 0x4,
        kStateBangBracket = 0x8,
        kStateSpaceRun = 0x10,
        kStateDeclaration = 0x20,
        kStateSingleQuoted = 0x40,
        kStateDoubleQuoted = 0x80,
        kStateValueExpected = 0x100,
        kStateUndecided = kStateLt | kStateBang | kStateBangDash | kStateBangBracket | kStateSpaceRun |
                          kStateDeclaration,
    };
    const uchar* t = reinterpret_cast<const uchar*>(scanner.text);
    const int start = scanner.nextOffset;
    token.start = start;
    token.flags = 0;
    token.text.clear();
    token.nameOffset = token.nameLength = 0;
    if (t[start] == 0) {
        token.length = 0;
        token.kind = 0;
        return kTokenEndOfText;
    }

    int kind = kTokenError;
    // term is the chosen terminator and termLength its length. nameStart, when non-zero, is where
    // a name being read began; it is never 0, since a "<" precedes every name.
    const char* term = nullptr;
    int termLength = 0;
    int bits = 0;
    int nameStart = 0;
    unsigned last1 = 0, last2 = 0;
    int pos = start;
    int end = 0; // one past the token's last byte

    // An unrecognised opening becomes an error token running to the next ">", or stopping before
    // the next "<", so scanning can resume after it.
    auto setError = [&](const char* what) {
        kind = kTokenError;
        term = ">";
        termLength = 1;
        token.text = IncorrectMessage(what, start);
    };
    // Text runs from start, whose bytes up to from are already known to be text, to the next "<"
    // that starts a character; lead bytes are counted from start.
    auto scanText = [&](int from) {
        kind = XN_TEXT;
        return int(FindMarkup(t + start, t + from) - t);
    };

    for (;;) {
        const unsigned c = t[pos];
        // At the zero byte, text and white space end normally. Every other token is unterminated,
        // and the message names its kind; anything inside a declaration counts as a doctype.
        if (c == 0) {
            if (kind == XN_TEXT || kind == XN_SPACE) {
                end = pos;
                break;
            }
            const char* word = "tag";
            if ((bits & kStateDeclaration) || kind == XN_DOCTYPE)
                word = "Doctype";
            else if (kind == XN_ELEMENT)
                word = "Element tag";
            else if (kind == kTokenEndTag)
                word = "Element end tag";
            else if (kind == XN_CDATA)
                word = "CDATA Section";
            else if (kind == XN_PROCINST)
                word = "Processing instruction";
            else if (kind == XN_COMMENT)
                word = "Comment";
            kind = kTokenError;
            token.text = std::string(word) + " at offset " + std::to_string(start) + " unterminated";
            end = pos;
            break;
        }
        // Every advance below uses this length, except the one past ">", which is always one byte.
        const int length = CharLength(t + pos);

        // While a name is read, bytes other than white space, "/" and ">" are taken whole; the
        // ending byte then falls through to the terminator handling.
        if (nameStart) {
            if (IsSpace(c) || c == '/' || c == '>') {
                // An end tag's name goes to the scanner as an inclusive range, as in ScanEndTag;
                // start tag names and processing instruction targets go to the token. Clearing
                // last1 and last2 makes "<a/>" see 0 before its "/".
                if (kind == kTokenEndTag) {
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

        // No terminator yet: the undecided states pick the kind, and each step consumes one
        // character.
        if (!term) {
            if (!(bits & kStateUndecided)) {
                if (c == '<') {
                    bits |= kStateLt;
                } else if (IsSpace(c)) {
                    kind = XN_SPACE;
                    bits |= kStateSpaceRun;
                } else {
                    end = scanText(pos);
                    break;
                }
            } else if (bits & kStateSpaceRun) {
                if (c == '<') {
                    end = pos;
                    break;
                }
                if (!IsSpace(c)) {
                    end = scanText(pos);
                    break;
                }
            } else if (bits & kStateLt) {
                bits &= ~kStateLt;
                // The name starts at this byte for a start tag, and at the byte after "/" or "?"
                // for end tags and processing instructions.
                if (IsNameStart(c)) {
                    kind = XN_ELEMENT;
                    term = ">";
                    termLength = 1;
                    nameStart = pos;
                } else if (c == '/') {
                    kind = kTokenEndTag;
                    term = ">";
                    termLength = 1;
                    nameStart = pos + 1;
                } else if (c == '!') {
                    bits |= kStateBang;
                } else if (c == '?') {
                    kind = XN_PROCINST;
                    term = "?>";
                    termLength = 2;
                    nameStart = pos + 1;
                } else {
                    setError("tag name character");
                }
            } else if (bits & kStateBang) {
                bits &= ~kStateBang;
                // Inside a declaration only comments and "<!E", "<!A" or "<!N" may nest; "[" and
                // "D" there make errors.
                if (c == '-') {
                    bits |= kStateBangDash;
                } else if (c == '[' && !(bits & kStateDeclaration)) {
                    bits |= kStateBangBracket;
                } else if (c == 'D' && !(bits & kStateDeclaration)) {
                    bits |= kStateDeclaration;
                } else if (c == 'E' || c == 'A' || c == 'N') {
                    // These markup declarations take kind XN_DOCTYPE; inside a declaration their
                    // ">" does not end the token.
                    kind = XN_DOCTYPE;
                    term = ">";
                    termLength = 1;
                } else {
                    setError("! tag");
                }
            } else if (bits & kStateBangDash) {
                bits &= ~kStateBangDash;
                if (c == '-') {
                    kind = XN_COMMENT;
                    term = "-->";
                    termLength = 3;
                } else {
                    setError("comment tag");
                }
            } else if (bits & kStateBangBracket) {
                bits &= ~kStateBangBracket;
                if (c == 'C') {
                    kind = XN_CDATA;
                    term = "]]>";
                    termLength = 3;
                } else {
                    setError("tag");
                }
            } else { // kStateDeclaration
                // After "<!D" only "<" and ">" matter here: "<" starts nested markup through
                // kStateLt, and ">" ends the doctype, that byte included.
                if (c == '<') {
                    bits |= kStateLt;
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
        if (c == '>' && !(bits & (kStateSingleQuoted | kStateDoubleQuoted))) {
            bool cleared = false;
            // A one-byte terminator is met by any ">" outside quotes. Longer ones also need the
            // bytes before ">" to match the rest of term; for "-->" the two bytes before it must
            // be "--". The pos test keeps those bytes inside the text.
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
                // Nested markup inside a declaration only clears its terminator and returns to the
                // declaration states; the token goes on.
                if (!(bits & kStateDeclaration)) {
                    end = pos + 1;
                    break;
                }
            }
            pos += 1;
            continue;
        }
        // An error token stops before "<", so that markup is read as its own token.
        if (c == '<' && kind == kTokenError) {
            end = pos;
            break;
        }
        // The same attribute rules as ScanStartTagWords apply: a quote opens a value only while
        // one is expected, and inside it only the matching quote counts. Error tokens get the same
        // tracking, so a quoted ">" does not end them.
        if (kind == XN_ELEMENT || kind == kTokenError) {
            if (bits & kStateSingleQuoted) {
                if (c == '\'')
                    bits &= ~kStateSingleQuoted;
            } else if (bits & kStateDoubleQuoted) {
                if (c == '"')
                    bits &= ~kStateDoubleQuoted;
            } else if (c == '\'' || c == '"') {
                if (bits & kStateValueExpected)
                    bits = (bits & ~kStateValueExpected) | (c == '\'' ? kStateSingleQuoted : kStateDoubleQuoted);
            } else if (c == '=') {
                if (last1 != '=')
                    bits |= kStateValueExpected;
                else
                    bits &= ~kStateValueExpected;
            } else if ((bits & kStateValueExpected) && !IsSpace(c)) {
                bits &= ~kStateValueExpected;
            }
            last2 = last1;
            last1 = c;
        } else if (kind == XN_DOCTYPE) {
            // A markup declaration's quotes toggle, so a ">" between matching quotes does not end
            // it.
            if (c == '"' && !(bits & kStateSingleQuoted))
                bits ^= kStateDoubleQuoted;
            else if (c == '\'' && !(bits & kStateDoubleQuoted))
                bits ^= kStateSingleQuoted;
        }
        pos += length;
    }

    scanner.nextOffset = end;
    token.length = end - start;
    token.kind = kind;
    return kind;
}

} // namespace lumiq
