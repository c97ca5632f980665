#pragma once
// The UI's boundary between GBK texts in memory and Qt's QString. Bytes that
// are no GBK character become U+FFFD; characters with no GBK form become "?".

#include <QString>

#include <string>

namespace lumiq {

QString QStringFromGbk(const std::string& gbk);
std::string GbkFromQString(const QString& text);

} // namespace lumiq
