/*
 * Tells a fresh key press from Qt offering the same press again to a parent, by comparing each
 * offer with the one before it.
 */
#include "app/KeyPressTracker.h"

#include <QKeyEvent>

namespace lumiq {

KeyPressTracker::Signature KeyPressTracker::SignatureOf(const QKeyEvent& event)
{
    return {event.key(),       event.nativeScanCode(), event.nativeVirtualKey(), static_cast<int>(event.modifiers()),
            event.timestamp(), event.isAutoRepeat()};
}

bool KeyPressTracker::IsNewPress(QWidget* receiver, const QKeyEvent& event)
{
    const Signature signature = SignatureOf(event);
    // Qt stops passing a press on at the window it belongs to.
    const bool passedOn = m_pLastReceiver && !m_pLastReceiver->isWindow() &&
                          receiver == m_pLastReceiver->parentWidget() && signature == m_last;
    m_last = signature;
    m_pLastReceiver = receiver;
    // An offer counts as passed on only when the last receiver was not a window, this receiver is
    // its parent and the signatures match. The state is updated in every case, so each offer is
    // compared with the one just before it.
    return !passedOn;
}

} // namespace lumiq
