#pragma once
// The UI dispatcher of the Qt program: a background thread's task is queued,
// a queued call to this object (which lives on the UI thread and belongs to
// the main window) runs it from the event loop, and the caller waits for it.
// Shutdown, done when the main window begins to close, refuses new tasks and
// releases the callers still waiting.
//
// The owner keeps this object alive until every thread that may call
// RunOnUi has ended.

#include "monitor/UiTaskQueue.h"

#include <QObject>

namespace lumiq {

class QtUiDispatcher : public QObject, public IUiDispatcher {
    Q_OBJECT
public:
    // Must be made on the UI thread.
    explicit QtUiDispatcher(QObject* parent = nullptr);
    ~QtUiDispatcher() override;

    bool RunOnUi(std::function<void()> task) override;
    void Shutdown();
    bool IsShutDown() const;

private:
    void PostRun();

    UiTaskQueue m_queue;
};

} // namespace lumiq
