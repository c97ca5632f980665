#include "app/QtUiDispatcher.h"

#include <QMetaObject>

namespace lumiq {

QtUiDispatcher::QtUiDispatcher(QObject* parent) : QObject(parent), m_queue([this] { PostRun(); }) {}

QtUiDispatcher::~QtUiDispatcher() { m_queue.Shutdown(); }

void QtUiDispatcher::PostRun()
{
    // Called on the requesting thread; the queued call runs on ours.
    QMetaObject::invokeMethod(
        this, [this] { m_queue.RunPending(); }, Qt::QueuedConnection);
}

bool QtUiDispatcher::RunOnUi(std::function<void()> task) { return m_queue.RunOnUi(std::move(task)); }

void QtUiDispatcher::Shutdown() { m_queue.Shutdown(); }

bool QtUiDispatcher::IsShutDown() const { return m_queue.IsShutDown(); }

} // namespace lumiq
