#pragma once
// Where a status change is shown to the user (the reminder window, or the
// desktop's notification service). Called on the UI thread only (the worker
// goes through the UI dispatcher).

#include "core/AccountKind.h"

#include <string>

namespace lumiq {

// One change of a contact's state, as the worker reminds it.
struct Reminder {
    std::string gbkText;  // BuildReminderText
    std::string chatUrl;  // GetChatUrl of kind and account
    std::string spaceUrl; // GetSpaceUrl for a QQ number; empty for other kinds
    AccountKind kind = KIND_QQ;
    std::string account; // GBK, as in the list
    bool online = false;
    bool sound = true; // play the reminder sound with it
};

class IReminderSink {
public:
    virtual ~IReminderSink() = default;

    // Shows the reminder's text, remembers its chat address as what the
    // text opens, and plays the reminder sound unless the reminder has none.
    virtual void ShowReminder(const Reminder& reminder) = 0;
};

} // namespace lumiq
