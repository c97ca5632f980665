/*
 * Brings document text in from a string or a file, writes it back, and converts between UTF-8 and
 * the CodePage character set the text is held in. SetDocumentText and LoadFile replace m_strDoc
 * and then rebuild the index through ParseDocument, while SaveFile writes m_strDoc out. Reading
 * and writing convert only when DeclaredEncoding finds no encoding, or one starting with UTF-8,
 * and it learns this by parsing the XML declaration alone as a small document of its own. Errors
 * and byte counts land in the status string as a single line.
 */
#include "xml/CXmlDoc.h"

#include "platform/AtomicFile.h"
#include "xml/XmlScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumiq {
using namespace xmlscan;

bool CXmlDoc::SetDocumentText(XmlStr text)
{
    if (text.size > kMaxTextLength) {
        // Refused unread: the document is left empty, saying why.
        m_strDoc.clear();
        m_strStatus.clear();
        // The index is rebuilt for the empty text so it never points into the refused one; the
        // message is set only after parsing, so it is what the status holds on return.
        ParseDocument();
        m_strStatus = TooLongMessage("Text", text.size);
        return false;
    }
    m_strDoc.assign(text.data, text.size);
    m_strStatus.clear();
    return ParseDocument();
}

bool CXmlDoc::SetDocumentText(const std::string& text)
{
    if (text.size() > kMaxTextLength)
        return SetDocumentText(XmlStr(text));
    // Each piece is searched for the zero byte and then copied while it is
    // still in the cache, so a large text is read from memory once.
    constexpr std::size_t kPiece = 2048;
    m_strDoc.clear();
    // Text stops at the first zero byte: with 5000 bytes and a zero at offset 3000, the first
    // piece adds 2048 bytes and the second adds 952, giving 3000.
    m_strDoc.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        const std::size_t count = std::min(kPiece, text.size() - at);
        const char* piece = text.data() + at;
        if (const void* zero = std::memchr(piece, 0, count)) {
            m_strDoc.append(piece, std::size_t(static_cast<const char*>(zero) - piece));
            m_strDoc.shrink_to_fit(); // the room reserved for bytes past the zero
            break;
        }
        m_strDoc.append(piece, count);
    }
    m_strStatus.clear();
    return ParseDocument();
}

bool CXmlDoc::LoadFile(const std::filesystem::path& path)
{
    std::string text;
    // On failure m_strDoc and the index are left as they were and the status holds the reason.
    if (!ReadDocumentFile(path, text, &m_strStatus))
        return false;
    m_strDoc = std::move(text);
    return ParseDocument();
}

bool CXmlDoc::SaveFile(const std::filesystem::path& path) { return WriteDocumentFile(path, m_strDoc, &m_strStatus); }

std::string CXmlDoc::SystemErrorLine()
{
    char buffer[256];
    const int error = errno;
    const char* message = strerror_r(error, buffer, sizeof buffer);
    std::string line(message ? message : "");
    // Only the first line of the message is kept, so the status stays one line.
    std::size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos)
        line.resize(cut);
    return line;
}

namespace {

std::string ByteCountText(long long count) { return std::to_string(count) + " bytes"; }

// A missing encoding counts as UTF-8; the prefix test ignores case, so utf-8 in lower case matches
// too.
bool IsUtf8Name(std::string_view encoding) { return encoding.empty() || HasPrefixNoCase(encoding, "UTF-8"); }

} // namespace

bool CXmlDoc::ReadDocumentFile(const std::filesystem::path& path, std::string& text, std::string* status)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    struct stat info {};
    // Opening a directory can succeed, so it is closed and reported as EISDIR, letting
    // SystemErrorLine give the usual message.
    if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        file = nullptr;
        errno = EISDIR;
    }
    if (!file) {
        if (status)
            *status = SystemErrorLine();
        return false;
    }
    // size stays -1 when seeking fails, and ftell also gives -1 on failure; both lead to the
    // read-until-end path below, while a size of 0 reads nothing.
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
    }
    auto tooLong = [&](std::size_t length) {
        std::fclose(file);
        if (status)
            *status = TooLongMessage("File", length);
        return false;
    };
    if (size > 0 && std::size_t(size) > kMaxTextLength)
        return tooLong(std::size_t(size));
    text.clear();
    std::size_t read = 0;
    if (size > 0) {
        text.resize(std::size_t(size));
        read = std::fread(text.data(), 1, text.size(), file);
        text.resize(read);
    } else if (size < 0) {
        // Not seekable (a pipe): read until its end.
        char chunk[65536];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            text.append(chunk, got);
            // The limit is checked after each chunk, so up to one chunk past kMaxTextLength is
            // held before the text is dropped and refused.
            if (text.size() > kMaxTextLength) {
                const std::size_t length = text.size();
                text.clear();
                text.shrink_to_fit();
                return tooLong(length);
            }
        }
        read = text.size();
    }
    if (!text.empty() && IsUtf8Name(DeclaredEncoding(text)))
        text = Utf8ToAnsi(text);
    // The count is of raw bytes read, before any conversion from UTF-8.
    if (status)
        *status = ByteCountText((long long)read);
    std::fclose(file);
    return true;
}

// Replaces the file atomically (platform/AtomicFile.h): a failure at any
// step leaves the old file as it was.
bool CXmlDoc::WriteDocumentFile(const std::filesystem::path& path, const std::string& text, std::string* status)
{
    std::string bytes;
    const std::string* out = &text;
    // Mirrors the read side: under the same encoding test the text goes out as UTF-8, and text
    // itself stays untouched.
    if (!text.empty() && IsUtf8Name(DeclaredEncoding(text))) {
        bytes = AnsiToUtf8(text);
        out = &bytes;
    }
    if (!WriteFileAtomically(path, *out)) {
        if (status)
            *status = SystemErrorLine();
        return false;
    }
    if (status)
        *status = ByteCountText((long long)out->size());
    return true;
}

std::string CXmlDoc::DeclaredEncoding(std::string_view text)
{
    const uchar* t = reinterpret_cast<const uchar*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Steps to the first "<", moving two bytes over a lead byte so a trail byte equal to "<" is
    // not taken for markup.
    while (i < n && t[i] != 0 && t[i] != '<')
        i += (IsLead(t[i]) && i + 1 < n && t[i + 1] != 0) ? 2 : 1;
    if (i >= n || t[i] != '<' || i + 1 >= n || t[i + 1] != '?')
        return {};
    std::size_t close = text.find("?>", i + 2);
    if (close == std::string_view::npos)
        return {};
    // The declaration alone becomes a small document; FindNextNode(0) selects its processing
    // instruction and GetAttribute reads the attribute from there.
    CXmlDoc declaration(text.substr(i, close + 2 - i));
    if (!declaration.FindNextNode(0))
        return {};
    return declaration.GetAttribute("encoding");
}

int CXmlDoc::ReadUtf8Char(const char*& cursor, const char* end)
{
    // Decodes one sequence and leaves cursor after the bytes used: for C3 A9 the lead has 0x20
    // clear, so one continuation follows and the value is 3 * 64 + 0x29 = 233. Any failure returns
    // -1.
    if (cursor >= end)
        return -1;
    const unsigned lead = uchar(*cursor++);
    if (lead < 0x80)
        return int(lead);
    int continuations;
    int value;
    if (!(lead & 0x20)) {
        continuations = 1;
        value = int(lead & 0x1F);
    } else if (!(lead & 0x10)) {
        continuations = 2;
        value = int(lead & 0x0F);
    } else if (!(lead & 0x08)) {
        continuations = 3;
        value = int(lead & 0x07);
    } else {
        return -1;
    }
    while (continuations-- > 0) {
        if (cursor >= end || !(uchar(*cursor) & 0x80))
            return -1;
        value = value * 64 + (uchar(*cursor++) & 0x3F);
    }
    return value;
}

void CXmlDoc::WriteUtf8Char(std::uint32_t cp, char* buffer, int& position)
{
    char bytes[4];
    int count;
    if (cp < 0x80) {
        bytes[0] = char(cp);
        count = 1;
    } else if (cp < 0x800) {
        bytes[0] = char(0xC0 + ((cp >> 6) & 0x1F));
        bytes[1] = char(0x80 + (cp & 0x3F));
        count = 2;
    } else if (cp <= 0xFFFF) {
        bytes[0] = char(0xE0 + ((cp >> 12) & 0x0F));
        bytes[1] = char(0x80 + ((cp >> 6) & 0x3F));
        bytes[2] = char(0x80 + (cp & 0x3F));
        count = 3;
    } else {
        bytes[0] = char(0xF0 + ((cp >> 18) & 0x07));
        bytes[1] = char(0x80 + ((cp >> 12) & 0x3F));
        bytes[2] = char(0x80 + ((cp >> 6) & 0x3F));
        bytes[3] = char(0x80 + (cp & 0x3F));
        count = 4;
    }
    // With a null buffer only position advances, which counts the bytes a code point needs.
    if (buffer)
        std::memcpy(buffer + position, bytes, std::size_t(count));
    position += count;
}

std::string CXmlDoc::Utf8ToAnsi(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 4);
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    while (cursor < end && *cursor != 0) {
        if (uchar(*cursor) < 0x80) {
            // Runs of ASCII convert to themselves.
            const char* run = cursor;
            while (run < end && uchar(*run) < 0x80 && *run != 0)
                ++run;
            out.append(cursor, std::size_t(run - cursor));
            cursor = run;
            continue;
        }
        // ReadUtf8Char always consumes at least the lead byte, so the loop moves on even over bad
        // input, which becomes "?".
        int cp = ReadUtf8Char(cursor, end);
        char bytes[2];
        // A zero code point (an overlong form) would end the text early.
        int count = (cp > 0 && cp < 0x10000) ? CodePage::EncodeChar(char32_t(cp), bytes) : -1;
        if (count >= 1)
            out.append(bytes, std::size_t(count));
        else
            out += '?';
    }
    return out;
}

std::string CXmlDoc::AnsiToUtf8(std::string_view text)
{
    std::string out;
    out.resize(2 * text.size() + 4);
    // The output may pass what an int counts, so each character is written
    // at a running size_t offset.
    std::size_t position = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end && *p != 0) {
        // Growing fourfold whenever fewer than 4 bytes remain leaves room for the longest sequence
        // WriteUtf8Char writes.
        if (out.size() - position < 4)
            out.resize(out.size() * 4);
        char32_t cp = 0;
        int used = CodePage::DecodeChar(p, std::size_t(std::min<std::ptrdiff_t>(end - p, 5)), &cp);
        // An undecodable byte or a code point above 0xFFFF becomes "?" and consumes one byte.
        if (used <= 0 || cp > 0xFFFF) {
            cp = '?';
            used = 1;
        }
        int written = 0;
        // written starts at 0, so WriteUtf8Char leaves it holding this character's byte count.
        WriteUtf8Char(std::uint32_t(cp), out.data() + position, written);
        position += std::size_t(written);
        p += used;
    }
    out.resize(position);
    return out;
}

} // namespace lumiq
