/*
 * Picks a link label's text colour and fits a rectangle to its text; both are pure functions of
 * their arguments.
 */
#include "controls/LinkLook.h"

namespace lumiq {

QColor LinkLook::TextColor(bool hovered, bool visited, const QColor& link, const QColor& visitedColor,
                           const QColor& hover)
{
    if (hovered)
        return hover;
    return visited ? visitedColor : link;
}

QRect LinkLook::FitToText(const QRect& rect, const QSize& text, Qt::Alignment alignment)
{
    QRect r = rect;
    // Vertical centring example: top 10 and height 30 give middle 25, so a 12-high text starts at
    // 19; otherwise the top stays.
    if (alignment & Qt::AlignVCenter) {
        const int middle = r.top() + r.height() / 2;
        r.setTop(middle - text.height() / 2);
    }
    r.setHeight(text.height());

    if (alignment & Qt::AlignHCenter) {
        const int middle = r.left() + r.width() / 2;
        r.setLeft(middle - text.width() / 2);
        r.setWidth(text.width());
    } else if (alignment & Qt::AlignRight) {
        r.setLeft(r.right() + 1 - text.width());
    } else {
        r.setWidth(text.width());
    }
    return r;
}

} // namespace lumiq
