/*
 * Implements the link label. The constructor sets plain underlined text, takes the address from
 * the text, sizes the label and sets its colour. Hover state (from enter and leave events) and
 * visited state (from a successful open) both feed UpdateColor, which writes LinkLook's chosen
 * colour into the palette's WindowText. A left-button release inside the label calls OpenLink,
 * which asks the shell opener and emits linkOpened with the result.
 */
#include "controls/CHyperLink.h"

#include "controls/LinkLook.h"
#include "platform/GbkQString.h"
#include "platform/ShellOpen.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>

namespace lumiq {

CHyperLink::CHyperLink(const QString& text, QWidget* parent, IShellOpener* shell)
    : QLabel(parent),
      m_pShell(shell ? shell : &SystemShellOpener()),
      m_clrLink(LinkLook::kLinkColor),
      m_clrVisited(LinkLook::kVisitedColor),
      m_clrHover(palette().color(QPalette::Highlight))
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setText(text);
    // m_strAddress is still empty here, so the address becomes the GBK form of the text.
    if (m_strAddress.empty())
        m_strAddress = GbkFromQString(text);
    if (text.isEmpty())
        setText(QStringFromGbk(m_strAddress));

    QFont linkFont = font();
    linkFont.setUnderline(true);
    setFont(linkFont);
    // Fitting runs after the underlined font is set, so the size is measured in the link font.
    FitToText();
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringFromGbk(m_strAddress));
    UpdateColor();
}

void CHyperLink::SetLinkAddress(const std::string& gbkAddress)
{
    m_strAddress = gbkAddress;
    FitToText();
    setToolTip(QStringFromGbk(m_strAddress));
}

void CHyperLink::SetVisited(bool visited)
{
    m_bVisited = visited;
    UpdateColor();
}

QColor CHyperLink::CurrentTextColor() const
{
    return LinkLook::TextColor(m_bHovered, m_bVisited, m_clrLink, m_clrVisited, m_clrHover);
}

void CHyperLink::FitToText()
{
    if (!m_bFitToText)
        return;
    const QSize textSize = QFontMetrics(font()).size(Qt::TextSingleLine, text());
    setGeometry(LinkLook::FitToText(geometry(), textSize, alignment()));
}

void CHyperLink::OpenLink()
{
    const bool opened = m_pShell->OpenAddress(m_strAddress);
    // A failed open leaves the label as it was; once visited, always visited.
    if (opened)
        SetVisited(true);
    emit linkOpened(opened);
}

void CHyperLink::SetHovered(bool hovered)
{
    // An unchanged state returns early and causes no repaint.
    if (m_bHovered == hovered)
        return;
    m_bHovered = hovered;
    UpdateColor();
}

void CHyperLink::UpdateColor()
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, CurrentTextColor());
    setPalette(pal);
    update();
}

void CHyperLink::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    SetHovered(true);
}

void CHyperLink::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    SetHovered(false);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Opening only on a release inside the label lets the user drop a click by dragging off the
    // label before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        OpenLink();
}

} // namespace lumiq
