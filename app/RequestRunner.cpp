#include "app/RequestRunner.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>

namespace lumiq {
namespace {

// What a user does with mouse, keys, wheel or touch; paint, timers, the
// worker's tasks and close requests are none of these.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

RequestRunner::RequestRunner(QWidget* window) : m_pWindow(window)
{
    m_thread = std::thread([this] { ThreadMain(); });
}

RequestRunner::~RequestRunner()
{
    m_abort.Cancel();
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void RequestRunner::ThreadMain()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStop || m_job; });
        if (!m_job)
            return; // stopping with nothing left to run
        const std::function<void()> job = std::move(m_job);
        m_job = nullptr;
        lock.unlock();
        job();
        lock.lock();
        const std::uint64_t finished = ++m_nFinished;
        m_wake.notify_all();
        // Queued to this object, on the UI thread; removed with it if it goes first.
        QMetaObject::invokeMethod(
            this, [this, finished] { OnJobDone(finished); }, Qt::QueuedConnection);
    }
}

void RequestRunner::OnJobDone(std::uint64_t job)
{
    // A late notice of an earlier job (its loop had already ended) is no
    // reason to end the current one.
    if (m_pLoop && job == m_nPosted)
        m_pLoop->quit();
}

void RequestRunner::Run(const std::function<void()>& job)
{
    if (m_abort.IsCancelled() || IsBusy())
        return;
    std::uint64_t posted;
    {
        std::lock_guard lock(m_mutex);
        m_job = job;
        posted = ++m_nPosted;
    }
    m_wake.notify_all();
    WaitForJob(posted);
}

void RequestRunner::WaitForJob(std::uint64_t job)
{
    QEventLoop loop;
    m_pLoop = &loop;
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    bool finished;
    {
        std::lock_guard lock(m_mutex);
        finished = m_nFinished >= job;
    }
    if (!finished)
        loop.exec();
    // The loop also ends when the application quits: then the request is
    // cancelled, which makes it end at once.
    std::unique_lock lock(m_mutex);
    if (m_nFinished < job) {
        lock.unlock();
        m_abort.Cancel();
        lock.lock();
        m_wake.wait(lock, [this, job] { return m_nFinished >= job; });
    }
    lock.unlock();
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
    m_pLoop = nullptr;
}

void RequestRunner::Abort() { m_abort.Cancel(); }

bool RequestRunner::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_pWindow || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != m_pWindow)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed for the (eaten) key press, so that no shortcut or
        // mnemonic of the window fires.
        event->accept();
        return true;
    }
    return IsUserInput(event->type());
}

} // namespace lumiq
