#pragma once
// The desktop's notification area through QSystemTrayIcon. Where no tray
// host runs, the calls are made all the same and simply show nothing.

#include "controls/ITrayHost.h"

#include <memory>

class QSystemTrayIcon;

namespace lumiq {

class SystemTrayHost : public ITrayHost {
public:
    SystemTrayHost();
    ~SystemTrayHost() override;

    void AddIcon(const QIcon& icon, const QString& tooltip) override;
    void ChangeIcon(const QIcon& icon) override;
    void ChangeTooltip(const QString& tooltip) override;
    void DeleteIcon() override;

    // The icon object itself, for its activation signal and context menu.
    QSystemTrayIcon* TrayIcon() const { return m_pIcon.get(); }

private:
    std::unique_ptr<QSystemTrayIcon> m_pIcon;
};

} // namespace lumiq
