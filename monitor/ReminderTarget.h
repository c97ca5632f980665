#pragma once
// Which sink shows a reminder: the reminder window or the desktop's
// notification service.

namespace lumiq {

class IPreferences;

enum class ReminderTarget { Window, NotificationService };

// The notification service when one is on the bus and the preference
// "notify" (read now, with the window system's default) asks for it; the
// window otherwise, whatever the preference says.
ReminderTarget ChooseReminderTarget(IPreferences& preferences, bool wayland, bool serviceOnBus);

} // namespace lumiq
