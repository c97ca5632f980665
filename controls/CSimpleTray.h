#pragma once
// The program's one icon in the notification area, with its tooltip. The
// icon shows only after SetIcon and ShowIcon; SetIcon and SetTooltip take
// effect at once while it shows and at the next ShowIcon otherwise. The
// tooltip is kept to 127 bytes of GBK, never splitting a character. Mouse
// actions on the icon come from TrayIcon()'s activated signal (left click)
// and its context menu (right click); the owner decides what they do.

#include <QIcon>

#include <memory>
#include <string>

class QSystemTrayIcon;

namespace lumiq {

class ITrayHost;
class SystemTrayHost;

class CSimpleTray {
public:
    static constexpr std::size_t kMaxTooltipBytes = 127;

    CSimpleTray();                         // the desktop's notification area
    explicit CSimpleTray(ITrayHost& host); // another host (not owned), e.g. in tests
    virtual ~CSimpleTray();

    CSimpleTray(const CSimpleTray&) = delete;
    CSimpleTray& operator=(const CSimpleTray&) = delete;

    // A null icon is ignored and the previous one kept.
    void SetIcon(const QIcon& icon);
    void SetTooltip(const std::string& gbkText);
    void ShowIcon();
    void HideIcon();

    bool IsShown() const { return m_bShown; }
    const std::string& Tooltip() const { return m_strTooltip; }

    // The real icon object, for connecting its signals; nullptr with another host.
    QSystemTrayIcon* TrayIcon() const;

    // Whether the desktop runs a notification area at all.
    static bool IsTrayAvailable();

    // The first 127 bytes of a GBK text, less a lead byte whose second byte
    // would fall beyond them.
    static std::string CutTooltip(const std::string& gbkText);

private:
    std::unique_ptr<SystemTrayHost> m_pOwnHost;
    ITrayHost* m_pHost;
    bool m_bShown = false;
    QIcon m_icon;
    std::string m_strTooltip;
};

} // namespace lumiq
