#pragma once
// How a background thread reaches the windows: the task is carried out on the
// UI thread while the caller waits for it. Called from the UI thread itself,
// the task runs at once.
//
// Once the dispatcher is shut down (the main window begins to close) it
// refuses new tasks and releases callers still waiting, with their tasks not
// run, so that no background thread blocks on a window that is going away.

#include <functional>

namespace lumiq {

class IUiDispatcher {
public:
    virtual ~IUiDispatcher() = default;

    // True when the task has run to its end on the UI thread; false when it
    // was refused or dropped by the shutdown (then it has not run at all).
    virtual bool RunOnUi(std::function<void()> task) = 0;
};

} // namespace lumiq
