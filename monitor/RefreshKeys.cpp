/*
 * An F5 key always requests a refresh; escapeDown alone decides between Hide and PassOn.
 */
#include "monitor/RefreshKeys.h"

#include "monitor/RefreshWorker.h"

namespace lumiq {

KeyOutcome HandleMainWindowKeyDown(RefreshWorker& worker, bool isF5, bool escapeDown)
{
    if (isF5)
        worker.OnRefresh();
    return escapeDown ? KeyOutcome::Hide : KeyOutcome::PassOn;
}

} // namespace lumiq
