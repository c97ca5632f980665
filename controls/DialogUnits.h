#pragma once
// The dialogs are laid out in dialog units, as the templates give them; one
// dialog unit is 1.5 pixels at 96 dpi (Qt scales for HiDPI).

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>

namespace lumiq {

constexpr int DialogUnits(double units) { return static_cast<int>(units * 1.5 + 0.5); }

inline QRect DialogRect(double x, double y, double width, double height)
{
    return QRect(DialogUnits(x), DialogUnits(y), DialogUnits(width), DialogUnits(height));
}

inline QSize DialogSize(double width, double height) { return QSize(DialogUnits(width), DialogUnits(height)); }

// 9 point, the templates' family first, then CJK families found on Linux.
inline QFont DialogFont()
{
    QFont font;
    font.setFamilies(
        {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPointSize(9);
    return font;
}

} // namespace lumiq
