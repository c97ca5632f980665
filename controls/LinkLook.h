#pragma once
// The decisions behind the link-style labels: their text colour in each
// state, and the rectangle a label takes when fitted to its text.

#include <QColor>
#include <QRect>

namespace lumiq {

struct LinkLook {
    static constexpr QColor kLinkColor{0, 0, 238};
    static constexpr QColor kVisitedColor{85, 26, 139};

    // Hovered wins over visited, visited over the plain link colour.
    static QColor TextColor(bool hovered, bool visited, const QColor& link, const QColor& visitedColor,
                            const QColor& hover);
    // rect (in the parent's coordinates) shrunk or grown to text: around its
    // middle for centred alignments, from its right edge when right-aligned,
    // from its left and top edges otherwise.
    static QRect FitToText(const QRect& rect, const QSize& text, Qt::Alignment alignment);
};

} // namespace lumiq
