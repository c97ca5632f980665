/*
 * Forwards each ITrayHost call to one QSystemTrayIcon, created with the host and owned by it.
 */
#include "controls/SystemTrayHost.h"

#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

namespace lumiq {

SystemTrayHost::SystemTrayHost() : m_pIcon(std::make_unique<QSystemTrayIcon>()) {}

SystemTrayHost::~SystemTrayHost() = default;

void SystemTrayHost::AddIcon(const QIcon& icon, const QString& tooltip)
{
    m_pIcon->setIcon(icon);
    m_pIcon->setToolTip(tooltip);
    m_pIcon->show();
}

void SystemTrayHost::ChangeIcon(const QIcon& icon) { m_pIcon->setIcon(icon); }

void SystemTrayHost::ChangeTooltip(const QString& tooltip) { m_pIcon->setToolTip(tooltip); }

// Only hides the icon, so a later AddIcon shows the same object again with its new icon and
// tooltip.
void SystemTrayHost::DeleteIcon() { m_pIcon->hide(); }

} // namespace lumiq
