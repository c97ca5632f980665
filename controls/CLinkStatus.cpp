#include "controls/CLinkStatus.h"

#include "controls/LinkLook.h"
#include "platform/GbkQString.h"

#include <QEnterEvent>

namespace lumiq {

CLinkStatus::CLinkStatus(QWidget* parent)
    : QLabel(parent),
      m_clrLink(LinkLook::kLinkColor),
      m_clrHover(palette().color(QPalette::Highlight))
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // Whatever text it is given, the label keeps the place its owner gave it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont linkFont = font();
    linkFont.setUnderline(true);
    setFont(linkFont);
    setCursor(Qt::PointingHandCursor);
    SetHovered(false);
}

void CLinkStatus::SetTextGbk(const std::string& gbkText)
{
    setText(QStringFromGbk(gbkText));
}

QColor CLinkStatus::CurrentTextColor() const
{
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
