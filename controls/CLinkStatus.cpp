/*
 * Gives the status label the link look without any click action. The constructor sets an
 * underlined font, a fixed size policy and the hand cursor. Enter and leave events switch the
 * colour through SetHovered. paintEvent draws the text itself with the underline taken out of the
 * font, then draws its own underline kept inside the contents rectangle.
 */
#include "controls/CLinkStatus.h"

#include "controls/LinkLook.h"
#include "platform/GbkQString.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace lumiq {

CLinkStatus::CLinkStatus(QWidget* parent)
    : QLabel(parent), m_clrLink(LinkLook::kLinkColor), m_clrHover(palette().color(QPalette::Highlight))
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // Whatever text it is given, the label keeps the place its owner gave it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont linkFont = font();
    linkFont.setUnderline(true);
    setFont(linkFont);
    setCursor(Qt::PointingHandCursor);
    // Writes the plain link colour into the palette before the first paint.
    SetHovered(false);
}

void CLinkStatus::SetTextGbk(const std::string& gbkText) { setText(QStringFromGbk(gbkText)); }

QColor CLinkStatus::CurrentTextColor() const
{
    // Visited is passed as false and the link colour is given twice, so only hovering changes the
    // colour.
    return LinkLook::TextColor(m_bHovered, false, m_clrLink, m_clrLink, m_clrHover);
}

void CLinkStatus::SetHovered(bool hovered)
{
    m_bHovered = hovered;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, CurrentTextColor());
    setPalette(pal);
    update();
}

void CLinkStatus::paintEvent(QPaintEvent*)
{
    // Drawn here rather than by QLabel: the label is only as tall as the
    // font's em, and the font's own underline would fall outside it.
    QPainter painter(this);
    QFont plain = font();
    plain.setUnderline(false);
    painter.setFont(plain);
    painter.setPen(CurrentTextColor());
    const QFontMetrics metrics(plain);
    const QRect area = contentsRect();
    const int width = metrics.horizontalAdvance(text());
    // Text is centred by default. For example, an area 100 wide with text 40 wide gives left =
    // area.left() + 30. Left or right alignment overrides this.
    int left = area.left() + (area.width() - width) / 2;
    if (alignment() & Qt::AlignLeft)
        left = area.left();
    else if (alignment() & Qt::AlignRight)
        left = area.right() + 1 - width;
    // Centres the font's line height in the area, then moves down by the ascent to reach the
    // baseline.
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPoint(left, baseline), text());
    // Empty text gets no underline.
    if (text().isEmpty())
        return;
    // The underline sits at least one pixel below the baseline but never below the area's last
    // row, so it stays visible in a label only an em tall.
    const int underline = std::min(baseline + std::max(1, metrics.underlinePos()), area.bottom());
    painter.fillRect(QRect(left, underline, width, std::max(1, metrics.lineWidth())), CurrentTextColor());
}

void CLinkStatus::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    SetHovered(true);
}

void CLinkStatus::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    SetHovered(false);
}

} // namespace lumiq
