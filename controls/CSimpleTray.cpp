/*
 * Keeps the tray icon's wanted state (icon, tooltip and a shown flag) and forwards it to an
 * ITrayHost. That host is either the object's own SystemTrayHost or one supplied by the caller.
 * Changes reach the host at once only while the icon is shown; otherwise they wait for ShowIcon,
 * which adds the icon with the cut tooltip. The destructor hides the icon, so the host does not
 * keep it after the tray is gone.
 */
#include "controls/CSimpleTray.h"

#include "controls/SystemTrayHost.h"
#include "platform/CodePage.h"
#include "platform/GbkQString.h"

#include <QSystemTrayIcon>

namespace lumiq {

// m_pOwnHost is declared before m_pHost, so it already holds the host when get() is taken.
CSimpleTray::CSimpleTray() : m_pOwnHost(std::make_unique<SystemTrayHost>()), m_pHost(m_pOwnHost.get()) {}

CSimpleTray::CSimpleTray(ITrayHost& host) : m_pHost(&host) {}

CSimpleTray::~CSimpleTray() { HideIcon(); }

void CSimpleTray::SetIcon(const QIcon& icon)
{
    if (icon.isNull())
        return;
    m_icon = icon;
    if (m_bShown)
        m_pHost->ChangeIcon(m_icon);
}

void CSimpleTray::SetTooltip(const std::string& gbkText)
{
    m_strTooltip = gbkText;
    if (m_bShown)
        m_pHost->ChangeTooltip(QStringFromGbk(CutTooltip(m_strTooltip)));
}

void CSimpleTray::ShowIcon()
{
    // Without an icon, ShowIcon does nothing. A second call while shown adds nothing.
    if (m_icon.isNull() || m_bShown)
        return;
    m_pHost->AddIcon(m_icon, QStringFromGbk(CutTooltip(m_strTooltip)));
    m_bShown = true; // a failed add still counts as shown
}

void CSimpleTray::HideIcon()
{
    if (!m_bShown)
        return;
    m_pHost->DeleteIcon();
    m_bShown = false;
}

QSystemTrayIcon* CSimpleTray::TrayIcon() const { return m_pOwnHost ? m_pOwnHost->TrayIcon() : nullptr; }

bool CSimpleTray::IsTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::string CSimpleTray::CutTooltip(const std::string& gbkText)
{
    if (gbkText.size() <= kMaxTooltipBytes)
        return gbkText;
    // Walk by characters so that a double-byte character straddling the
    // limit is dropped whole rather than leaving its lead byte behind.
    std::size_t end = 0;
    // Example with the 127-byte limit: 126 single bytes followed by a two-byte character. At end =
    // 126 the lead byte needs width 2, 128 exceeds 127, and the loop stops, so 126 bytes are kept.
    while (end < kMaxTooltipBytes) {
        const bool lead = CodePage::IsLeadByte(static_cast<unsigned char>(gbkText[end]));
        const std::size_t width = lead ? 2 : 1;
        if (end + width > kMaxTooltipBytes)
            break;
        end += width;
    }
    return gbkText.substr(0, end);
}

} // namespace lumiq
