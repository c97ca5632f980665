#pragma once
// Where the refresh worker reports every answer it gets, for the history.
// Called on the worker thread only, never while the UI thread waits for it;
// an implementation may take its time (it delays the next probe, not the
// window) but must not throw.

#include <string>

namespace lumiq {

class IHistorySink {
public:
    virtual ~IHistorySink() = default;

    // state: 1 online, 0 offline, -1 unknown. reminded: a reminder was shown
    // for this answer.
    virtual void OnAnswer(int kind, const std::string& account, int state, bool reminded) = 0;
    // A pass ended (or was cut short by a shutdown): what it gathered is due.
    virtual void OnPassFinished() = 0;
};

} // namespace lumiq
