/*
 * Converts text between the forms the fake server's requests and pages use: percent decoding and
 * encoding, markup escaping, and GBK↔UTF-8 through CodePage. GbkToUtf8 never fails; each byte
 * CodePage cannot decode becomes U+FFFD. Utf8ToGbk returns nullopt for the whole string on the
 * first invalid UTF-8 sequence or character GBK cannot encode.
 */
#include "tools/FakeText.h"

#include "platform/CodePage.h"

#include <cstring>

namespace lumiq::fake {
namespace {

// Returns -1 for any non-hex character, which PercentDecode uses to leave a '%' sequence as it
// stands.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Writes the shortest UTF-8 form of cp. For example, U+FFFD gives EF BF BD: 0xE0|0xF, 0x80|0x3F,
// 0x80|0x3D.
void AppendUtf8(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 character at text[pos]; returns its length, 0 when invalid.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(pos);
    // Lead bytes 0x80–0xC1 give length 0: continuation bytes, and C0/C1, which could only start
    // overlong two-byte forms.
    std::size_t length = first < 0x80                    ? 1
                         : first >= 0xF0 && first < 0xF5 ? 4
                         : first >= 0xE0                 ? 3
                         : first >= 0xC2 && first < 0xE0 ? 2
                                                         : 0;
    if (length == 0 || pos + length > text.size())
        return 0;
    // Keeps only the payload bits of the lead byte: mask 0x1F for length 2, 0x0F for 3, 0x07 for
    // 4.
    cp = length == 1 ? first : first & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (byte(pos + i) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. For example, E0 80 80 decodes
    // to 0, which is below 0x800, so it fails.
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied literally, so "%4G" stays "%4G". '+' is
        // not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string PercentEncode(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Every byte outside letters, digits and this set, including '%' and bytes ≥ 0x80, becomes
    // uppercase %XX. For example, 0xC4 becomes "%C4". The b != 0 test is needed because strchr
    // would match the terminator.
    static constexpr const char* kKept = "-._~!$'()*,;:@/";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                     (b != 0 && std::strchr(kKept, b) != nullptr);
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

// Replaces the five markup-special characters with entities and copies all other bytes unchanged.
std::string EscapeMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string GbkToUtf8(std::string_view gbk)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < gbk.size()) {
        char32_t cp = 0;
        int taken = CodePage::DecodeChar(gbk.data() + pos, gbk.size() - pos, &cp);
        if (taken == 0) { // the zero byte
            out += '\0';
            taken = 1;
        } else if (taken < 0) {
            AppendUtf8(0xFFFD, out);
            taken = 1;
        } else {
            AppendUtf8(cp, out);
        }
        pos += std::size_t(taken);
    }
    return out;
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = 0;
        std::size_t length = DecodeUtf8(utf8, pos, cp);
        if (length == 0)
            return std::nullopt;
        char bytes[2];
        int written = CodePage::EncodeChar(cp, bytes);
        // A character with no GBK form fails the whole conversion, so no partial result is
        // returned.
        if (written < 0)
            return std::nullopt;
        out.append(bytes, std::size_t(written));
        pos += length;
    }
    return out;
}

} // namespace lumiq::fake
