/*
 * Walks the text one character at a time through CodePage, stopping both conversions at a zero
 * byte or zero code point.
 */
#include "platform/GbkQString.h"

#include "platform/CodePage.h"

#include <QList>

namespace lumiq {

QString QStringFromGbk(const std::string& gbk)
{
    QString out;
    out.reserve(int(gbk.size()));
    std::size_t at = 0;
    while (at < gbk.size()) {
        char32_t cp = 0;
        int taken = CodePage::DecodeChar(gbk.data() + at, gbk.size() - at, &cp);
        if (taken == 0) // an embedded zero byte ends the text, as in C strings
            break;
        if (taken < 0) {
            out += QChar(QChar::ReplacementCharacter);
            // Skipping one byte lets a bad lead byte's follower be read alone: "\x81\x30" gives
            // U+FFFD then "0".
            at += 1;
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
        at += std::size_t(taken);
    }
    return out;
}

std::string GbkFromQString(const QString& text)
{
    std::string out;
    out.reserve(std::size_t(text.size()));
    // toUcs4 joins surrogate pairs, so a character above U+FFFF reaches EncodeChar whole and
    // becomes one "?".
    for (char32_t cp : text.toUcs4()) {
        if (cp == 0)
            break;
        char bytes[2];
        int n = CodePage::EncodeChar(cp, bytes);
        if (n < 0)
            out += '?';
        else
            out.append(bytes, std::size_t(n));
    }
    return out;
}

} // namespace lumiq
