#pragma once
// Tells the first offer of a key press from the offers Qt makes of the same
// press afterwards. A press that its receiver ignores is offered to the
// receiver's parent, then to its parent and so on up to the window, and an
// application-wide event filter sees every one of these offers. An offer is
// the same press passed on when it reaches the parent of the widget that had
// the previous offer and carries the same key, scan code, modifiers, time
// stamp and repeat flag (Qt passes a window-system press on as a
// non-spontaneous event, so that flag may differ); anything else is a new
// press. Nothing depends on where the event lives in memory (Qt makes key
// events on the stack, so consecutive presses often share an address) or
// on which other events (shortcut checks, releases) pass by in between.

#include <QEvent>
#include <QPointer>
#include <QWidget>

class QKeyEvent;

namespace lumiq {

class KeyPressTracker {
public:
    // Call for every key press offered to receiver, in the order Qt offers them.
    bool IsNewPress(QWidget* receiver, const QKeyEvent& event);

private:
    struct Signature {
        int key = 0;
        quint32 scanCode = 0;
        quint32 virtualKey = 0;
        int modifiers = 0;
        quint64 timestamp = 0;
        bool autoRepeat = false;
        bool operator==(const Signature&) const = default;
    };
    static Signature SignatureOf(const QKeyEvent& event);

    Signature m_last;
    QPointer<QWidget> m_pLastReceiver;
};

} // namespace lumiq
