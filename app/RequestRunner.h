#pragma once
// Runs the blocking requests of the user's commands (add, batch import) on a
// thread of its own while the UI thread keeps its event loop turning: the
// window goes on repainting and taking the worker's tasks, shows a busy
// pointer, and takes no input, as under a modal operation. Only the close
// request gets through; the window then calls Abort, which cancels the
// request in flight (and every later one) at once.
//
// One request thread for the runner's lifetime, so the HTTP connections it
// opens are reused from one request to the next. Made, used and destroyed
// on the UI thread; the destructor waits for a request still in flight.

#include "platform/CancelFlag.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class QEventLoop;
class QWidget;

namespace lumiq {

class RequestRunner : public QObject {
    Q_OBJECT
public:
    // window: the window whose input is held while a request runs.
    explicit RequestRunner(QWidget* window);
    ~RequestRunner() override;

    // Runs job on the request thread and returns when it has ended. The job
    // must watch AbortFlag for anything that may take long. After Abort the
    // job is not run at all.
    void Run(const std::function<void()>& job);
    bool IsBusy() const { return m_pLoop != nullptr; }

    // The flag the requests watch; raised by Abort, never lowered.
    const CancelFlag& AbortFlag() const { return m_abort; }
    void Abort();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ThreadMain();
    void OnJobDone(std::uint64_t job);
    void WaitForJob(std::uint64_t job);

    QPointer<QWidget> m_pWindow;
    CancelFlag m_abort;
    QEventLoop* m_pLoop = nullptr; // the loop turning while a job runs

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void()> m_job;   // the job to run next, empty for none
    std::uint64_t m_nPosted = 0;   // jobs handed to the thread so far
    std::uint64_t m_nFinished = 0; // jobs it has ended
    bool m_bStop = false;
    std::thread m_thread;
};

} // namespace lumiq
