/*
 * Turns a status snapshot and single state changes into UTF-8 text lines, JSON lines and panel
 * JSON. Stored texts are GBK, so each account and nickname passes through Utf8FromGbk first, then
 * through OneLine for line-oriented output or JsonString for JSON. JsonString and GbkFromUtf8 both
 * rely on the strict DecodeUtf8. Kind, state and summary words are fixed UTF-8 literals, and times
 * become ISO strings through IsoUtc.
 */
#include "monitor/StatusReport.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <ctime>

namespace lumiq {
namespace {

// Written in place of each byte that forms no character, in both Utf8FromGbk and JsonString.
constexpr char32_t kReplacement = 0xFFFD;

// The value's range alone picks the length; U+4E0A, below 0x10000, gives the three bytes E4 B8 8A.
// Nothing is checked here.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at text[i]; returns its length, or 0 when the
// bytes there are no well-formed character (overlong forms, surrogates and
// values past U+10FFFF included).
std::size_t DecodeUtf8(const std::string& text, std::size_t i, char32_t& c)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The lead byte's top bits give the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // continuation byte or 0xF8 and above gives 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is rejected before any byte past the end is read.
    if (length == 0 || i + length > text.size())
        return 0;
    // Keeps the lead's payload bits: 0x7F >> 3 is 0x0F for a three-byte lead, so 0xE4 yields 4.
    c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest value each length may encode; C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

// A field of a line-oriented output: control characters (a line break in a
// nickname) would split the line, so they become blanks.
std::string OneLine(const std::string& utf8)
{
    std::string out = utf8;
    std::replace_if(
        out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
    return out;
}

// The panel reads its text and tooltip as Pango markup.
std::string EscapeMarkup(const std::string& text)
{
    std::string out;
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
        default:
            out += c;
            break;
        }
    }
    return out;
}

std::string JsonTime(const std::optional<UtcMillis>& time)
{
    return time ? JsonString(IsoUtc(*time)) : std::string("null");
}

std::string JsonRule(const ReminderRule& rule)
{
    return "{\"online\": \"" + std::string(RuleChoiceWord(rule.online)) + "\", \"offline\": \"" +
           std::string(RuleChoiceWord(rule.offline)) + "\", \"sound\": \"" + std::string(RuleSoundWord(rule.sound)) +
           "\"}";
}

} // namespace

int StatusSnapshot::OnlineCount() const
{
    return static_cast<int>(std::count_if(contacts.begin(), contacts.end(),
                                          [](const ContactReport& c) { return c.state == ReportedState::Online; }));
}

std::string Utf8FromGbk(const std::string& gbk)
{
    std::string out;
    // A size guess: 1.5 times covers two GBK bytes growing to three UTF-8 bytes.
    out.reserve(gbk.size() * 3 / 2);
    std::size_t i = 0;
    while (i < gbk.size()) {
        char32_t c = 0;
        int taken = CodePage::DecodeChar(gbk.data() + i, gbk.size() - i, &c);
        if (taken < 0) {
            // One byte at a time, so a stray lead byte does not swallow the
            // character after it.
            c = kReplacement;
            taken = 1;
        } else if (taken == 0) {
            // A return of 0 still writes U+0000 and moves one byte on, so every branch advances
            // the loop.
            c = 0;
            taken = 1;
        }
        AppendUtf8(out, c);
        i += static_cast<std::size_t>(taken);
    }
    return out;
}

std::optional<std::string> GbkFromUtf8(const std::string& utf8)
{
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(utf8, i, c);
        char bytes[2];
        // Invalid UTF-8 or a character EncodeChar cannot write fails the whole conversion, so no
        // partial account is returned.
        const int written = length == 0 ? -1 : CodePage::EncodeChar(c, bytes);
        if (written < 0)
            return std::nullopt;
        out.append(bytes, static_cast<std::size_t>(written));
        i += length;
    }
    return out;
}

std::string JsonString(const std::string& utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = 0;
        std::size_t length = DecodeUtf8(utf8, i, c);
        // An invalid byte becomes one U+FFFD and decoding resumes at the next byte, so the bytes
        // 61 FF 62 give a, U+FFFD, b.
        if (length == 0) {
            c = kReplacement;
            length = 1;
        }
        i += length;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            AppendUtf8(out, c);
        }
    }
    return out + '"';
}

std::string IsoUtc(UtcMillis time)
{
    // Division truncates toward zero, so negative times need flooring: -1500 ms gives -1, and the
    // remainder -500 moves it to -2, which is 1969-12-31T23:59:58Z.
    std::time_t seconds = static_cast<std::time_t>(time / 1000);
    if (time % 1000 < 0)
        --seconds; // whole seconds below a time before 1970
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string KindName(int kind)
{
    switch (kind) {
    case 0:
        return "QQ号";
    case 1:
        return "淘宝账号";
    case 2:
        return "阿里巴巴贸易通";
    default:
        return "";
    }
}

std::string StateText(ReportedState state)
{
    switch (state) {
    case ReportedState::Online:
        return "在线";
    case ReportedState::Offline:
        return "不在线或隐身";
    default:
        return "未知";
    }
}

std::string StateWord(ReportedState state)
{
    switch (state) {
    case ReportedState::Online:
        return "online";
    case ReportedState::Offline:
        return "offline";
    default:
        return "unknown";
    }
}

std::string SummaryText(int online, int total)
{
    return std::to_string(online) + "/" + std::to_string(total) + " 在线";
}

std::string RenderStatusText(const StatusSnapshot& snapshot)
{
    std::string out;
    for (const ContactReport& c : snapshot.contacts) {
        // Fields are tab-separated, so OneLine keeps a tab or newline in a nickname from adding
        // fields or lines.
        out += KindName(c.kind) + '\t' + OneLine(Utf8FromGbk(c.account)) + '\t' + OneLine(Utf8FromGbk(c.nickname)) +
               '\t' + StateText(c.state) + '\n';
    }
    // The summary line comes last even for an empty list, which then gives "0/0 在线".
    return out + SummaryText(snapshot.OnlineCount(), snapshot.Total()) + '\n';
}

std::string RenderStatusJson(const StatusSnapshot& snapshot)
{
    std::string out = "{\"online\": " + std::to_string(snapshot.OnlineCount()) +
                      ", \"total\": " + std::to_string(snapshot.Total()) +
                      ", \"refreshing\": " + (snapshot.refreshing ? "true" : "false") +
                      ", \"last_pass\": " + JsonTime(snapshot.lastPass) +
                      ", \"snoozed_until\": " + JsonTime(snapshot.snoozedUntil) + ", \"contacts\": [";
    bool first = true;
    for (const ContactReport& c : snapshot.contacts) {
        out += first ? "" : ", ";
        first = false;
        out += "{\"kind\": " + std::to_string(c.kind) + ", \"kind_name\": " + JsonString(KindName(c.kind)) +
               ", \"account\": " + JsonString(Utf8FromGbk(c.account)) +
               ", \"nickname\": " + JsonString(Utf8FromGbk(c.nickname)) +
               ", \"state\": " + JsonString(StateWord(c.state)) + ", \"since\": " + JsonTime(c.since) +
               ", \"last_online\": " + JsonTime(c.lastOnline) + ", \"rule\": " + JsonRule(c.rule) + "}";
    }
    return out + "]}\n";
}

std::string RenderChangeJson(const StateChange& change)
{
    return "{\"time\": " + JsonString(IsoUtc(change.time)) + ", \"kind\": " + std::to_string(change.kind) +
           ", \"account\": " + JsonString(Utf8FromGbk(change.account)) +
           ", \"nickname\": " + JsonString(Utf8FromGbk(change.nickname)) +
           ", \"state\": " + JsonString(StateWord(change.state)) +
           ", \"reminded\": " + (change.reminded ? "true" : "false") + "}\n";
}

std::string RenderWaybarJson(const StatusSnapshot& snapshot)
{
    const int online = snapshot.OnlineCount();
    const int total = snapshot.Total();
    std::string tooltip;
    for (const ContactReport& c : snapshot.contacts) {
        if (!tooltip.empty())
            tooltip += '\n';
        // Tooltip lines follow the text format without the kind; OneLine keeps each contact on one
        // tooltip line.
        tooltip += OneLine(Utf8FromGbk(c.account)) + " (" + OneLine(Utf8FromGbk(c.nickname)) + ") " +
                   StateText(c.state);
    }
    // Rounds to the nearest percent: 3 of 8 online gives (300 + 4) / 8 = 38; an empty list gives 0
    // instead of dividing by zero.
    const int percentage = total > 0 ? (online * 100 + total / 2) / total : 0;
    // The tooltip is escaped for markup first and then for JSON, so the panel gets &amp; back
    // after JSON decoding.
    return "{\"text\": " + JsonString(std::to_string(online) + "/" + std::to_string(total)) +
           ", \"tooltip\": " + JsonString(EscapeMarkup(tooltip)) +
           ", \"class\": " + JsonString(online > 0 ? "some-online" : "none-online") +
           ", \"percentage\": " + std::to_string(percentage) + "}\n";
}

} // namespace lumiq
