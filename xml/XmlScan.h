#pragma once
// Internal to the XML document: byte classes, the byte and word-at-a-time
// scanners the parse and the tokenizer share, and message texts.

#include "xml/CXmlDoc.h"

#include "platform/CodePage.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lumiq::xmlscan {

static_assert(kMaxTextLength <= INT_MAX, "offsets into the text are int");

using uchar = unsigned char;

// Byte classes, so the scanning loops test one table entry per byte.
// kClassAttrStop: bytes that change the state of a start tag's attribute scan.
// C_NAME_START: bytes that may follow "<" in a start tag: "A"-"Z", "_", ":"
// and every byte above 0x60.
enum : std::uint8_t {
    kClassSpace = 1,
    kClassNameEnd = 2,
    kClassLead = 4,
    kClassMarkup = 8,
    kClassAttrStop = 16,
    C_NAME_START = 32
};
inline constexpr auto kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c : {' ', '\t', '\n', '\r'})
        table[std::size_t(c)] |= kClassSpace | kClassNameEnd;
    for (int c : {0, int('/'), int('>')})
        table[std::size_t(c)] |= kClassNameEnd;
    for (int c : {0, int('<')})
        table[std::size_t(c)] |= kClassMarkup;
    for (int c = 0x81; c <= 0xFE; ++c)
        table[std::size_t(c)] |= kClassLead | kClassAttrStop;
    for (int c : {0, int(' '), int('\t'), int('\n'), int('\r'), int('='), int('>'), int('\''), int('"')})
        table[std::size_t(c)] |= kClassAttrStop;
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c > 0x60)
            table[std::size_t(c)] |= C_NAME_START;
    }
    return table;
}();

inline bool IsSpace(unsigned c) { return (kByteClass[c & 0xFF] & kClassSpace) != 0; }
inline bool IsLead(unsigned c) { return CodePage::IsLeadByte(static_cast<uchar>(c)); }
inline bool IsNameStart(unsigned c) { return (kByteClass[c & 0xFF] & C_NAME_START) != 0; }
inline bool IsNameFollower(unsigned c) { return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']'; }
// The same bytes, for the end tag search.
inline constexpr char kNameFollowers[] = {' ', '=', '/', '[', ']'};
inline unsigned FoldCase(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Length of the character at p: a lead byte followed by a non-zero byte is
// one two-byte character.
inline int CharLength(const uchar* p) { return (IsLead(*p) && p[1] != 0) ? 2 : 1; }

inline bool BytesEqual(const char* a, const char* b, std::size_t n, bool ignoreCase)
{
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
inline bool NamePrefixMatches(std::string_view given, std::string_view actual, bool ignoreCase)
{
    if (given.size() < actual.size())
        return false;
    if (!BytesEqual(given.data(), actual.data(), actual.size(), ignoreCase))
        return false;
    return given.size() == actual.size() || IsNameFollower(uchar(given[actual.size()]));
}

// True when the "<" at p is the second byte of a two-byte character, counting
// the lead bytes that run up to it from from (a character boundary).
inline bool IsTrailByte(const uchar* from, const uchar* p)
{
    if (p == from || !IsLead(p[-1]))
        return false; // the common case: no lead byte just before
    int leads = 0;
    const uchar* q = p;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes before q at a time; the byte just before q is the
        // word's highest. A byte leads when its high bit is set and it is
        // neither 0x80 nor 0xFF.
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F, kHigh = ~kLow7;
        auto zeroBytes = [](std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; }; // exact
        while (q - from >= 8) {
            std::uint64_t w;
            std::memcpy(&w, q - 8, sizeof w);
            const std::uint64_t notLead = (~w & kHigh) | zeroBytes(w ^ (kHigh)) | zeroBytes(~w);
            if (notLead) {
                leads += std::countl_zero(notLead) / 8;
                return (leads & 1) != 0;
            }
            leads += 8;
            q -= 8;
        }
    }
    for (; q > from && IsLead(q[-1]); --q)
        ++leads;
    return (leads & 1) != 0;
}

// First "<" that starts a character, or the zero byte, from p on.
inline const uchar* FindMarkup(const uchar* from, const uchar* p)
{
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
inline int SkipName(const uchar* t, int pos)
{
    for (;;) {
        // Bytes of neither class are one-byte characters of the name.
        std::uint8_t cls;
        while (!((cls = kByteClass[t[pos]]) & (kClassNameEnd | kClassLead)))
            ++pos;
        if (cls & kClassNameEnd)
            return pos;
        pos += t[pos + 1] != 0 ? 2 : 1; // a lead byte
    }
}

inline std::uint64_t LoadWord(const uchar* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// True when the n bytes at offsets a and b of t are equal. A word is read
// from no offset past lastWord.
inline bool SameBytes(const uchar* t, int a, int b, int n, std::ptrdiff_t lastWord)
{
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
inline std::uint64_t ZeroBytes(std::uint64_t w)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    return (w - kOnes) & ~w & (kOnes << 7);
}

// SkipName, going a word at a time over bytes 0x30-0x7F other than ">"
// (none ends a name or leads a two-byte character) while pos is at most
// lastWord, the last offset a word can be read from.
inline int SkipNameWords(const uchar* t, int pos, std::ptrdiff_t lastWord)
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = kOnes << 7;
        while (pos <= lastWord) {
            const std::uint64_t w = LoadWord(t + pos);
            const std::uint64_t found = (w & kHigh) | ((w - kOnes * 0x30) & ~w & kHigh) | ZeroBytes(w ^ (kOnes * '>'));
            if (!found) {
                pos += 8;
                continue;
            }
            pos += std::countr_zero(found) / 8;
            const std::uint8_t cls = kByteClass[t[pos]];
            if (cls & kClassNameEnd)
                return pos;
            pos += (cls & kClassLead) && t[pos + 1] != 0 ? 2 : 1;
        }
    }
    return SkipName(t, pos);
}

// End of the character data at pos (not "<"): the first "<" that starts a
// character, or the zero byte. Runs go by words read from no offset past
// lastWord, then by the library search.
inline int SkipText(const uchar* t, int pos, std::ptrdiff_t lastWord)
{
    const uchar* p = t + pos;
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

// Offset of the quote that closes a value starting at from (a character
// boundary): the first byte equal to quote that starts a character, or the
// zero byte. Words are read from no offset past lastWord.
[[gnu::always_inline]] inline int SkipQuoted(const uchar* t, int from, unsigned quote, std::ptrdiff_t lastWord)
{
    int q = from;
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t quotes = 0x0101010101010101 * quote;
        while (q <= lastWord) {
            const std::uint64_t w = LoadWord(t + q);
            const std::uint64_t found = ZeroBytes(w) | ZeroBytes(w ^ quotes);
            if (!found) {
                q += 8;
                continue;
            }
            const int p = q + std::countr_zero(found) / 8;
            if (t[p] == 0 || !IsTrailByte(t + from, t + p))
                return p;
            q = p + 1;
        }
    }
    for (;; ++q) {
        if (t[q] == 0 || (t[q] == quote && !IsTrailByte(t + from, t + q)))
            return q;
    }
}

// Attributes written the usual way, white space, a name, "=" and a quoted
// value, from pos (after the tag's name or a value) on: returns where the
// first one not written so begins, or the tag's end. Each leaves a start
// tag's scan in a known state: the closing quote and the byte before it
// are the last two characters (last1, last2), and no value is expected.
[[gnu::always_inline]] inline int SkipUsualAttributes(const uchar* t, int pos, std::ptrdiff_t lastWord, unsigned& last1,
                                                      unsigned& last2)
{
    for (;;) {
        int p = pos;
        if (!IsSpace(t[p]))
            return pos;
        do
            ++p;
        while (IsSpace(t[p]));
        const int name = p;
        while (!(kByteClass[t[p]] & kClassAttrStop))
            ++p;
        if (p == name || t[p] != '=')
            return pos;
        const unsigned quote = t[p + 1];
        if (quote != '"' && quote != '\'')
            return pos;
        const int q = SkipQuoted(t, p + 2, quote, lastWord);
        if (!t[q])
            return pos;
        last1 = quote;
        last2 = q - 1 > p + 1 ? t[q - 1] : quote;
        pos = q + 1;
    }
}

inline std::string Quoted(const char* what, std::string_view name)
{
    std::string s(what);
    s += '\'';
    s.append(name);
    s += '\'';
    return s;
}

inline std::string IncorrectMessage(const char* what, int offset)
{
    return std::string("Incorrect ") + what + " at offset " + std::to_string(offset);
}

inline bool HasPrefixNoCase(std::string_view text, const char* prefix)
{
    std::size_t n = std::strlen(prefix);
    return text.size() >= n && BytesEqual(text.data(), prefix, n, true);
}

inline std::string TooLongMessage(const char* what, std::size_t length)
{
    return std::string(what) + " too long: " + std::to_string(length) + " bytes, at most " +
           std::to_string(kMaxTextLength);
}

// CXmlDoc::ScanStartTag for the parse, which knows lastWord, the last
// offset a word can be read from (-1: none), and may know where the name
// ends (nameEnd, -1: not known).
int ScanStartTagWords(TagScanner& scanner, NodeToken& token, std::ptrdiff_t lastWord, int nameEnd = -1);

// The tokenizer's general state machine alone, without the fast paths
// CXmlDoc::ScanToken takes for common tokens; it reads the same tokens.
int ScanTokenByStates(TagScanner& scanner, NodeToken& token);

} // namespace lumiq::xmlscan
