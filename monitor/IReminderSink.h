#pragma once
// Where a status change is shown to the user (the reminder window). Called on
// the UI thread only (the worker goes through the UI dispatcher).

#include <string>

namespace lumiq {

class IReminderSink {
public:
    virtual ~IReminderSink() = default;

    // Shows gbkText (built by BuildReminderText) and remembers chatUrl as
    // the address its text opens; plays the reminder sound.
    virtual void ShowReminder(const std::string& gbkText, const std::string& chatUrl) = 0;
};

} // namespace lumiq
