#pragma once
// GBK <-> Unicode, independent of the process locale (setlocale is never
// called: it is not thread-safe with the refresh worker running). The tables
// are built once, on first use, from the C library's iconv, and are read-only
// afterwards, so every function here may be called from any thread.

#include <cstddef>

namespace lumiq {

class CodePage {
public:
    // Bytes 0x81 to 0xFE start a two-byte character.
    static bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

    // Converts one multibyte character at text, looking at no more than
    // available bytes, as mbtowc does: returns the number of bytes taken
    // (1 or 2), 0 for the zero byte, or -1 when the bytes are no character
    // (a lead byte without its trail byte, an unmapped pair, no bytes).
    static int DecodeChar(const char* text, std::size_t available, char32_t* codePoint);

    // Converts one code point to GBK bytes, as wctomb does: returns the
    // number of bytes written to out (1 or 2), or -1 when the code point
    // has no GBK form. Code point 0 gives the single zero byte.
    static int EncodeChar(char32_t codePoint, char out[2]);
};

} // namespace lumiq
