/*
 * Builds GBK tables once from iconv and answers one-character conversions from them. GetTables()
 * fills a decode table for single bytes, one for byte pairs, and a reverse table indexed by code
 * point; DecodeChar and EncodeChar only read them afterwards. ASCII bytes never touch the tables.
 */
#include "platform/CodePage.h"

#include <array>
#include <cstdint>
#include <iconv.h>
#include <memory>
#include <mutex>

namespace lumiq {
namespace {

constexpr int kLeadFirst = 0x81;
constexpr int kTrailFirst = 0x40;
// 0xFE - 0x40 + 1 = 191 trail values per lead byte; with 126 lead bytes (0x81 to 0xFE) this sizes
// pair.
constexpr int kTrailCount = 0xFF - kTrailFirst; // trail bytes 0x40 to 0xFE

struct Tables {
    std::array<std::uint16_t, 256> single{};             // 0 = no character
    // Indexed (lead - 0x81) * 191 + (trail - 0x40); lead 0x82 with trail 0x41 gives 1 * 191 + 1 =
    // 192.
    std::array<std::uint16_t, 126 * kTrailCount> pair{}; // 0 = unmapped
    // A two-byte form is lead << 8 | trail, at least 0x8140, so any value below 0x100 is a single
    // byte.
    std::array<std::uint16_t, 0x10000> encode{};         // 0 = unmapped; high byte 0 = one byte
};

// Converts bytes to one UTF-32 code point through an open iconv descriptor.
char32_t ConvertOne(iconv_t cd, const unsigned char* bytes, std::size_t length)
{
    char in[2] = {char(bytes[0]), length > 1 ? char(bytes[1]) : '\0'};
    char32_t out[4] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = length, outLeft = sizeof(out);
    // Clears any conversion state left by the previous call, since one descriptor serves every
    // byte sequence.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Success needs all input consumed and exactly one four-byte code point written; anything else
    // counts as no character.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == std::size_t(-1) || inLeft != 0 ||
        outLeft != sizeof(out) - sizeof(char32_t)) {
        return 0;
    }
    return out[0];
}

void FillTables(Tables& t)
{
    iconv_t cd = iconv_open("UTF-32LE", "GBK");
    // Without iconv only ASCII maps, so any byte at or above 0x80 fails to decode and any code
    // point at or above 0x80 fails to encode.
    if (cd == iconv_t(-1)) {
        for (int b = 0; b < 0x80; ++b) {
            t.single[b] = std::uint16_t(b);
            t.encode[b] = std::uint16_t(b);
        }
        return;
    }
    for (int b = 1; b < 256; ++b) {
        if (CodePage::IsLeadByte(std::uint8_t(b)))
            continue;
        unsigned char byte = std::uint8_t(b);
        char32_t cp = ConvertOne(cd, &byte, 1);
        // The tables hold 16 bits, so code points beyond U+FFFF stay unmapped.
        if (cp != 0 && cp < 0x10000) {
            t.single[b] = std::uint16_t(cp);
            // The first form found wins; single bytes are filled before pairs, so a code point
            // with both forms encodes as one byte.
            if (t.encode[cp] == 0)
                t.encode[cp] = std::uint16_t(b);
        }
    }
    for (int lead = kLeadFirst; lead <= 0xFE; ++lead) {
        for (int trail = kTrailFirst; trail <= 0xFE; ++trail) {
            unsigned char bytes[2] = {std::uint8_t(lead), std::uint8_t(trail)};
            char32_t cp = ConvertOne(cd, bytes, 2);
            if (cp == 0 || cp >= 0x10000)
                continue;
            t.pair[(lead - kLeadFirst) * kTrailCount + (trail - kTrailFirst)] = std::uint16_t(cp);
            if (t.encode[cp] == 0)
                t.encode[cp] = std::uint16_t(lead << 8 | trail);
        }
    }
    iconv_close(cd);
}

const Tables& GetTables()
{
    static std::once_flag once;
    static std::unique_ptr<Tables> tables;
    // Concurrent first callers block here until the tables are complete.
    std::call_once(once, [] {
        tables = std::make_unique<Tables>();
        FillTables(*tables);
    });
    return *tables;
}

} // namespace

int CodePage::DecodeChar(const char* text, std::size_t available, char32_t* codePoint)
{
    if (text == nullptr || available == 0)
        return -1;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first == 0) {
        *codePoint = 0;
        return 0;
    }
    if (first < 0x80) {
        *codePoint = first;
        return 1;
    }
    const Tables& t = GetTables();
    // Only 0x80 and 0xFF reach here, the sole high bytes that are not lead bytes.
    if (!IsLeadByte(first)) {
        if (t.single[first] == 0)
            return -1;
        *codePoint = t.single[first];
        return 1;
    }
    if (available < 2)
        return -1;
    const auto trail = static_cast<unsigned char>(text[1]);
    // These trail bytes lie outside the pair table's range.
    if (trail < kTrailFirst || trail == 0xFF)
        return -1;
    const std::uint16_t cp = t.pair[(first - kLeadFirst) * kTrailCount + (trail - kTrailFirst)];
    if (cp == 0)
        return -1;
    *codePoint = cp;
    return 2;
}

int CodePage::EncodeChar(char32_t codePoint, char out[2])
{
    if (codePoint < 0x80) {
        out[0] = char(codePoint);
        return 1;
    }
    if (codePoint >= 0x10000)
        return -1;
    const std::uint16_t bytes = GetTables().encode[codePoint];
    if (bytes == 0)
        return -1;
    if (bytes < 0x100) {
        out[0] = char(bytes);
        return 1;
    }
    out[0] = char(bytes >> 8);
    out[1] = char(bytes & 0xFF);
    return 2;
}

} // namespace lumiq
