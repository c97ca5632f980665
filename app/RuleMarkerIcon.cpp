/*
 * Builds a copy of a row icon with a grey bell, rimmed in white and struck through in red, painted
 * over its bottom-right corner. It makes the copy at one and two times the requested size, so the
 * returned icon holds two pixmaps. The bell is drawn by a helper that works in tenths of its box.
 */
#include "app/RuleMarkerIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace lumiq {
namespace {

// A bell in the square box (its corner at the box's top-left), struck through.
void DrawMutedBell(QPainter& p, const QRectF& box)
{
    // Every coordinate is a multiple of u, a tenth of the box's side, so the bell scales with the
    // box; the helper uses only the width, so the box must be square.
    const double u = box.width() / 10.0;
    const QPointF o = box.topLeft();
    QPainterPath bell;
    bell.moveTo(o + QPointF(2 * u, 7 * u));
    bell.cubicTo(o + QPointF(3 * u, 6 * u), o + QPointF(2.5 * u, 1.5 * u), o + QPointF(5 * u, 1.5 * u));
    bell.cubicTo(o + QPointF(7.5 * u, 1.5 * u), o + QPointF(7 * u, 6 * u), o + QPointF(8 * u, 7 * u));
    bell.closeSubpath();
    p.setPen(QPen(QColor(255, 255, 255), 1.6 * u)); // a light rim keeps it readable on any icon
    p.setBrush(QColor(90, 90, 90));
    p.drawPath(bell);
    p.setPen(Qt::NoPen);
    // The clapper below the bell; with no pen set, it is filled only with the grey brush set
    // above.
    p.drawEllipse(o + QPointF(5 * u, 8.2 * u), 1.1 * u, 1.1 * u);
    p.setPen(QPen(QColor(200, 30, 30), 1.3 * u, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(o + QPointF(1 * u, 1 * u), o + QPointF(9 * u, 9 * u));
}

} // namespace

QIcon WithRuleMarker(const QIcon& rowIcon, int size)
{
    QIcon marked;
    for (const double scale : {1.0, 2.0}) {
        const int side = static_cast<int>(size * scale);
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        rowIcon.paint(&p, QRect(0, 0, side, side));
        // The marker covers 62% of the side, anchored at the bottom-right; e.g. size 16 at scale 2
        // gives side 32 and a box of 19.84 starting at 12.16.
        const double marker = side * 0.62;
        DrawMutedBell(p, QRectF(side - marker, side - marker, marker, marker));
        // The painter is ended before the pixmap is handed to the icon.
        p.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

} // namespace lumiq
