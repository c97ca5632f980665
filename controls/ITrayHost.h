#pragma once
// What the notification-area icon asks of the desktop: add the icon with its
// tooltip, change one of them, delete it. CSimpleTray talks to the desktop only
// through this, so that its rules can be checked against a recording host.

class QIcon;
class QString;

namespace lumiq {

class ITrayHost {
public:
    virtual ~ITrayHost() = default;
    virtual void AddIcon(const QIcon& icon, const QString& tooltip) = 0;
    virtual void ChangeIcon(const QIcon& icon) = 0;
    virtual void ChangeTooltip(const QString& tooltip) = 0;
    virtual void DeleteIcon() = 0;
};

} // namespace lumiq
