// The parse's internal pieces against plain versions of what they do: the
// word-at-a-time scanners against byte-at-a-time walks, the open-tag stack
// against a walk over all open tags, and ScanToken's fast paths against the
// general state machine. Buffers are allocated to their exact size, so a
// read past the zero byte shows under AddressSanitizer.

#include "xml/CXmlDoc.h"
#include "xml/OpenTagStack.h"
#include "xml/XmlScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace lumiq;
using namespace lumiq::xmlscan;

namespace {

// A zero-terminated copy with nothing readable after the zero.
struct ExactBuffer {
    // Allocates one byte more than the string and writes the zero there, so size counts only the
    // bytes before the zero and bytes[size] is the last readable byte.
    explicit ExactBuffer(const std::string& s) : bytes(new uchar[s.size() + 1]), size(int(s.size()))
    {
        std::memcpy(bytes.get(), s.data(), s.size());
        bytes[s.size()] = 0;
    }
    std::unique_ptr<uchar[]> bytes;
    int size;
};

// Bytes 0x81 to 0xFE start a two-byte character in these reference walks; every other byte is a
// character by itself.
bool Lead(uchar c) { return c >= 0x81 && c <= 0xFE; }
// A lead byte takes the next byte along unless that byte is the zero, so a walk never steps over
// the terminator: in "ab\xd6" Step at 2 gives 1 and lands on the zero at 3.
int Step(const uchar* t, int pos) { return Lead(t[pos]) && t[pos + 1] != 0 ? 2 : 1; }

// Stops at white space, "/", ">" or the zero byte; since a lead byte carries its trail byte,
// "\x81>" stays inside the name.
int PlainSkipName(const uchar* t, int pos)
{
    while (t[pos] && !std::strchr(" \t\r\n/>", t[pos]))
        pos += Step(t, pos);
    return pos;
}

// First "<" that starts a character, or the zero byte, walking characters.
int PlainSkipText(const uchar* t, int pos)
{
    // A "<" that is the trail byte of a lead byte is jumped over by Step and never stops the walk.
    while (t[pos] && t[pos] != '<')
        pos += Step(t, pos);
    return pos;
}

// Bytes that matter to the scanners: markup, white space, lead and trail
// bytes, the word boundaries of the name scan (0x2F, 0x30, 0x7F, 0x80).
std::string RandomText(std::mt19937& random, int length)
{
    static const uchar kBytes[] = {'<',  '>',  '/',  ' ',  '\t', 'a',  'Z',  '0',  '=',  '\'', 0x2F, 0x30,
                                   0x7F, 0x80, 0x81, 0xD6, 0xD0, 0xFE, 0xFF, 0x40, 0x3C, '&',  '!',  '?'};
    std::string s;
    // Each byte is drawn from the table independently, with repeats, so runs of lead bytes and
    // markup of any length occur.
    for (int i = 0; i < length; ++i)
        s += char(kBytes[random() % std::size(kBytes)]);
    return s;
}

// Character boundaries of t, from offset 0.
std::vector<int> Boundaries(const uchar* t, int size)
{
    std::vector<int> out;
    // Starts from 0 and advances by Step, so an offset that holds a trail byte is never listed and
    // the scanners are only started where a character begins.
    for (int pos = 0; pos < size; pos += Step(t, pos))
        out.push_back(pos);
    return out;
}

TEST(WordScanners, AgreeWithByteWalksAtEveryOffsetNearTheEnd)
{
    // The fixed seed makes every round repeatable, and each failure prints its round number and
    // offset.
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        const ExactBuffer buffer(RandomText(random, 1 + int(random() % 40)));
        const uchar* t = buffer.bytes.get();
        // The same bound the parse passes to the word scanners; for a buffer shorter than 7 bytes
        // it is negative, so every offset lies past it.
        const std::ptrdiff_t lastWord = std::ptrdiff_t(buffer.size) - 7; // as the parse reads them
        for (int pos : Boundaries(t, buffer.size)) {
            ASSERT_EQ(SkipNameWords(t, pos, lastWord), PlainSkipName(t, pos)) << round << " at " << pos;
            ASSERT_EQ(SkipName(t, pos), PlainSkipName(t, pos)) << round << " at " << pos;
            // SkipText is only started where text begins, never on a "<".
            if (t[pos] != '<') {
                ASSERT_EQ(SkipText(t, pos, lastWord), PlainSkipText(t, pos)) << round << " at " << pos;
            }
        }
        // SameBytes is checked for every pair a <= b, with a random length n that keeps b + n
        // within size; n may be 0, where memcmp reports equal.
        for (int a = 0; a < buffer.size; ++a) {
            for (int b = a; b < buffer.size; ++b) {
                const int n = int(random() % (buffer.size - b + 1));
                ASSERT_EQ(SameBytes(t, a, b, n, lastWord), std::memcmp(t + a, t + b, std::size_t(n)) == 0)
                    << round << " " << a << " " << b << " " << n;
            }
        }
    }
}

TEST(WordScanners, LongRunsOfLeadBytesBeforeLess)
{
    // The "<" after an odd run of lead bytes is a trail byte; after an even
    // run it starts markup. Runs cross word boundaries at every alignment.
    for (int prefix = 0; prefix < 9; ++prefix) {
        for (int run = 0; run < 40; ++run) {
            // The prefix shifts the run across word alignments and run % 7 trailing "y"s vary the
            // distance to the end; with prefix 0 and run 3 the text is "\xd6\xd6\xd6<a>yyy", the
            // boundaries are 0, 2, 4, 5, 6, 7, 8, and the "<" at 3 is a trail byte, so the walk
            // from 0 returns 9, the zero byte.
            const ExactBuffer buffer(std::string(std::size_t(prefix), 'x') + std::string(std::size_t(run), '\xd6') +
                                     "<a>" + std::string(std::size_t(run % 7), 'y'));
            const uchar* t = buffer.bytes.get();
            const std::ptrdiff_t lastWord = std::ptrdiff_t(buffer.size) - 7;
            for (int pos : Boundaries(t, buffer.size)) {
                if (t[pos] != '<') {
                    ASSERT_EQ(SkipText(t, pos, lastWord), PlainSkipText(t, pos)) << prefix << " " << run << " " << pos;
                }
            }
        }
    }
}

// The innermost open tag whose name the end tag's name matches, walking
// the whole stack: the end name is a prefix of the start name, which ends
// there or goes on with a space, "=", "/", "[" or "]".
int PlainFindMatch(const std::vector<std::string>& open, const std::string& endName, bool ignoreCase)
{
    // Folds only ASCII A to Z, so lead bytes and every other byte compare unchanged.
    auto fold = [&](std::string s) {
        if (ignoreCase)
            for (char& c : s)
                c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        return s;
    };
    const std::string end = fold(endName);
    // Walks from the top of the stack down, so the innermost match wins; the result is the index
    // from the bottom, or -1 if none matches.
    for (int i = int(open.size()) - 1; i >= 0; --i) {
        const std::string name = fold(open[std::size_t(i)]);
        // With end name "a" this matches "a", "a b", "a=1", "a/", "a[" and "a]", but not "ab" or
        // "a\tb", since a tab is not among the allowed followers; the empty end name matches only
        // the empty start name, as no name here begins with one of those characters.
        if (name.compare(0, end.size(), end) == 0 && name.size() >= end.size() &&
            (name.size() == end.size() || std::strchr(" =/[]", name[end.size()])))
            return i;
    }
    return -1;
}

TEST(OpenTagStack, FindsWhatAWalkOverAllOpenTagsFinds)
{
    static const char* const kNames[] = {"a",  "ab", "a b", "a=1",      "a/",         "a[", "a]",  "A",
                                         "aB", "b",  "ba",  "\xd6\xd0", "\xd6\xd0 x", "",   "abc", "a\tb"};
    std::mt19937 random(5);
    for (bool ignoreCase : {false, true}) {
        for (int round = 0; round < 40; ++round) {
            // All names live in one text; the small text keeps the walk
            // budget small, so deep stacks switch to the tree.
            std::string text;
            // Each name's offset and length within text, the names separated by "|"; Push is given
            // these spans, not the strings.
            std::vector<std::pair<int, int>> spans;
            for (const char* name : kNames) {
                spans.push_back({int(text.size()), int(std::strlen(name))});
                text += name;
                text += '|';
            }
            OpenTagStack stack(text.c_str(), text.size(), ignoreCase);
            std::vector<std::string> open;
            // The first 20 rounds cap the depth at 50, the other 20 at 3000, with four operations
            // per unit of depth in each.
            const int depth = round < 20 ? 50 : 3000;
            for (int op = 0; op < 4 * depth; ++op) {
                // Draws 0 to 4 push, 5 and 6 pop, the rest search; a push drawn at full depth
                // falls through to a pop, and a pop drawn on an empty stack falls through to a
                // search.
                const unsigned choice = random() % 10;
                if (choice < 5 && int(open.size()) < depth) {
                    const std::size_t k = random() % std::size(kNames);
                    // The element number is the depth after the push, counting from 1.
                    stack.Push({ElementNumber(open.size() + 1), spans[k].first, spans[k].second});
                    open.push_back(kNames[k]);
                } else if (choice < 7 && !open.empty()) {
                    stack.Pop();
                    open.pop_back();
                } else {
                    const std::string endName = kNames[random() % std::size(kNames)];
                    ASSERT_EQ(stack.FindMatch(endName), PlainFindMatch(open, endName, ignoreCase))
                        << "end name '" << endName << "', depth " << open.size() << ", op " << op;
                }
                // Checked after every operation, so a push or pop that the stack miscounts fails
                // at once.
                ASSERT_EQ(stack.Size(), int(open.size()));
            }
        }
    }
}

// Only the fields a token kind defines are filled in; the others keep their defaults, so the two
// scanners are compared on what they must agree on.
struct Scanned {
    int kind, start, length, flags, next;
    std::string text;
    int nameOffset = 0, nameLength = 0, endStart = 0, endEnd = 0;
    bool operator==(const Scanned&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Scanned& s)
{
    return os << "kind " << s.kind << " at " << s.start << "+" << s.length << " flags " << s.flags << " next " << s.next
              << " text '" << s.text << "' name " << s.nameOffset << "+" << s.nameLength << " end name " << s.endStart
              << ".." << s.endEnd;
}

Scanned ScanWith(int (*scan)(TagScanner&, NodeToken&), TagScanner& scanner)
{
    // Both scanners start from the same planted values, so a field one sets and the other leaves
    // untouched shows as a difference.
    NodeToken token;
    token.text = "stale";
    token.nameOffset = token.nameLength = 99;
    scanner.tokenStart = scanner.tokenEnd = -7;
    const int kind = scan(scanner, token);
    // Kind, start, length, flags and the scanner's next offset are compared for every kind.
    Scanned s{kind, token.start, token.length, token.flags, scanner.nextOffset, {}};
    // Fields each kind defines.
    if (kind == XN_ELEMENT || kind == XN_PROCINST) {
        s.text = token.text;
        s.nameOffset = token.nameOffset;
        s.nameLength = token.nameLength;
    } else if (kind == kTokenError) {
        s.text = token.text;
    } else if (kind == kTokenEndTag) {
        s.endStart = scanner.tokenStart;
        s.endEnd = scanner.tokenEnd;
    }
    return s;
}

TEST(Tokenizer, FastPathsReadWhatTheStateMachineReads)
{
    static const char* const kPieces[] = {"<",         "</",   "<!--", "-->",  "<![CDATA[", "]]>", "<?", "?>",
                                          "<!DOCTYPE", "a",    "b=",   "'",    "\"",        ">",   "/",  "/>",
                                          " ",         "\r\n", "=",    "x",    "<!E",       "[",   "]",  "-",
                                          "\xd6",      "\xd0", "<a",   "</a>", "c='>'",     "1"};
    std::mt19937 random(3);
    for (int round = 0; round < 40000; ++round) {
        std::string text;
        for (int n = 1 + int(random() % 8); n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        const ExactBuffer buffer(text);
        const char* t = reinterpret_cast<const char*>(buffer.bytes.get());
        // Two scanners over the same buffer, each keeping its own next offset, advance in
        // lockstep.
        TagScanner fast(t, 0), general(t, 0);
        // The bound of size + 1 steps holds the loop to a finite count even if a scanner never
        // reports end of text.
        for (int guard = 0; guard <= buffer.size; ++guard) {
            const Scanned a = ScanWith(&CXmlDoc::ScanToken, fast);
            const Scanned b = ScanWith(&ScanTokenByStates, general);
            // The first token where the fast paths and the state machine differ ends the test,
            // printing the whole text.
            ASSERT_EQ(a, b) << "text [" << text << "]";
            if (a.kind == kTokenEndOfText)
                break;
        }
    }
}

// The parse reads common start tags and character data by its own fast
// paths; the elements it indexes must be exactly the start tags the state
// machine reads, with the same lengths and the same empty-element rule.
TEST(Parse, IndexesTheStartTagsTheStateMachineReads)
{
    static const char* const kPieces[] = {"<a",
                                          " b='x'",
                                          " c=\"y\"",
                                          ">",
                                          "/>",
                                          "</a>",
                                          "<b>",
                                          "</b>",
                                          "\xd6\xd0",
                                          "\xd6",
                                          "<",
                                          "<!--",
                                          "-->",
                                          "text",
                                          " ",
                                          "=",
                                          "'",
                                          "\"",
                                          "<![CDATA[",
                                          "]]>",
                                          "<?p",
                                          "?>",
                                          "<!DOCTYPE r [",
                                          "]",
                                          "\r\n",
                                          "<level n=\"1\">",
                                          "</level>",
                                          " d=\"\xd6\xd0\xd6\"",
                                          " e='\xd6'",
                                          "/",
                                          "<c/>",
                                          "<c />",
                                          " f=g",
                                          "==",
                                          "<a:b x=\"1\"/>",
                                          "\xd6<",
                                          "\xd6\xd6\xd6\xd6\xd6\xd6\xd6\xd6\xd6<",
                                          "<a b=\"1\"/ >",
                                          "<x y=\"1\" z='2'>",
                                          "</x>",
                                          "\t"};
    // Start offset, length and whether the start tag is an empty element, for both the reference
    // list and the index.
    struct Tag {
        std::uint32_t start, length;
        bool empty;
        bool operator==(const Tag&) const = default;
    };
    std::mt19937 random(8);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = 1 + int(random() % 30); n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        std::vector<Tag> read, indexed;
        TagScanner scanner(text.c_str(), 0);
        NodeToken token;
        // The reference list: each element token the state machine reads, in text order.
        while (ScanTokenByStates(scanner, token) != kTokenEndOfText) {
            if (token.kind == XN_ELEMENT)
                read.push_back(
                    {std::uint32_t(token.start), std::uint32_t(token.length), (token.flags & TF_EMPTY_TAG) != 0});
        }
        // The loop starts at 1 and stops below GetUsedCount, so entry 0 is not compared with any
        // tag of the text.
        const CXmlDoc doc(text);
        for (ElementNumber n = 1; n < ElementNumber(doc.GetUsedCount()); ++n) {
            const ElementEntry& e = doc.Entry(n);
            // An entry counts as an empty-element tag when it is not marked EF_UNENDED, has no end
            // tag and its whole length is its start tag.
            indexed.push_back({e.start, e.StartTagLength(),
                               !e.Has(EF_UNENDED) && e.EndTagLength() == 0 && e.length == e.StartTagLength()});
        }
        // Counts are compared first so the loop below stays within both lists.
        ASSERT_EQ(indexed.size(), read.size()) << "[" << text << "]";
        for (std::size_t i = 0; i < read.size(); ++i)
            ASSERT_TRUE(indexed[i] == read[i]) << "element " << i + 1 << " of [" << text << "]";
    }
}

} // namespace
