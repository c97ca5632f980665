/*
 * Picks the reminder sink: the window unless a notification service is on the bus and the window
 * system's notify preference is set.
 */
#include "monitor/ReminderTarget.h"

#include "platform/IPreferences.h"

namespace lumiq {

ReminderTarget ChooseReminderTarget(IPreferences& preferences, bool wayland, bool serviceOnBus)
{
    if (!serviceOnBus)
        return ReminderTarget::Window;
    return preferences.Read(NotifyPreference(wayland)) != 0 ? ReminderTarget::NotificationService
                                                            : ReminderTarget::Window;
}

} // namespace lumiq
