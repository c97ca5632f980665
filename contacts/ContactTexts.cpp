/*
 * Converts the contact list's fixed UTF-8 texts to GBK and hands them out. FromUtf8 walks the
 * input one code point at a time with DecodeUtf8 and has CodePage::EncodeChar write each
 * character's GBK bytes, putting '?' where a character has none. Each named text is a
 * function-local static that is built on its first call, so later calls return the same string.
 * The three formatted texts cache only their fixed parts and join them with the caller's account
 * or count.
 */
#include "contacts/ContactTexts.h"

#include "platform/CodePage.h"

namespace lumiq {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length (a malformed
// byte counts as one character U+FFFD).
std::size_t DecodeUtf8(const std::string& text, std::size_t i, char32_t& cp)
{
    // Bytes are read as unsigned char so that bytes of 0x80 and above compare correctly in the
    // lead-byte tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The length comes from the lead byte's high bits. For example, 0xE5 >> 4 is 0xE, so it starts
    // three bytes. A continuation byte (10xxxxxx) or a byte of 0xF8 and above gets 0.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // A sequence that would run past the end of the text is handled like a bad lead byte: one byte
    // is consumed and U+FFFD is produced, so the caller still moves forward.
    if (length == 0 || i + length > text.size()) {
        cp = 0xFFFD;
        return 1;
    }
    // Keeps the lead byte's payload bits. For length 3 the mask is 0x7F >> 3 = 0x0F, so a lead of
    // 0xE5 contributes 0x5.
    cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        // A byte that is not of the form 10xxxxxx ends the sequence early. Only the lead byte is
        // consumed, so this byte is decoded afresh on the next call.
        if ((byte(i + k) & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        // Each continuation byte shifts in six more bits.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    return length;
}

} // namespace

std::string ContactTexts::FromUtf8(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        i += DecodeUtf8(utf8, i, cp);
        char bytes[2];
        // EncodeChar writes into a two-byte buffer. A count of zero or less means the character
        // has no encoding, and it becomes '?'.
        const int n = CodePage::EncodeChar(cp, bytes);
        if (n > 0)
            out.append(bytes, static_cast<std::size_t>(n));
        else
            out.push_back('?');
    }
    return out;
}

// Each LUMIQ_TEXT expands to a ContactTexts accessor whose static local is initialised once, on
// first use. Under C++11 that initialisation is thread-safe.
#define LUMIQ_TEXT(name, utf8)                          \
    const std::string& ContactTexts::name()             \
    {                                                   \
        static const std::string text = FromUtf8(utf8); \
        return text;                                    \
    }

LUMIQ_TEXT(Online, "在线")
LUMIQ_TEXT(Offline, "不在线或隐身")
LUMIQ_TEXT(Notice, "提示")
LUMIQ_TEXT(EnterAccount, "请输入账号")
LUMIQ_TEXT(AlreadyListed, "已在列表中")
LUMIQ_TEXT(CheckAccount, "请检查输入的账号是否错误!")
LUMIQ_TEXT(SelectToDelete, "请选择要删除的列表")
LUMIQ_TEXT(ExportFailed, "导出失败!")
LUMIQ_TEXT(XmlFilter, "XML文件(*.xml) | *.xml||")
LUMIQ_TEXT(ExportName, "在线查看列表")
LUMIQ_TEXT(BatchHint, "请在导入的.txt文件里每行写一个QQ号")
LUMIQ_TEXT(BatchCaption, "批量导入QQ号")
LUMIQ_TEXT(TextFileFilter, "txt文件(*.txt) | *.txt|所有文件(*.*)|*.*||")

#undef LUMIQ_TEXT

std::string ContactTexts::ConfirmDelete(const std::string& account)
{
    // The account is already GBK and is joined as it stands. For example, ConfirmDelete("12345")
    // gives head, then "12345" in double quotes, then tail.
    static const std::string head = FromUtf8("真的要删除");
    static const std::string tail = FromUtf8("吗?");
    return head + '"' + account + '"' + tail;
}

std::string ContactTexts::RenamePrompt(const std::string& account)
{
    static const std::string tail = FromUtf8(" 的昵称更改为：");
    return account + tail;
}

std::string ContactTexts::AlreadyInList(int count)
{
    static const std::string head = FromUtf8("其中有");
    static const std::string tail = FromUtf8("个已经存在于列表中!");
    return head + std::to_string(count) + tail;
}

} // namespace lumiq
