#pragma once
// The reminder window: one small notice at the bottom-right of the screen,
// above other windows, naming a contact whose state changed. A click on its
// text opens the chat address and hides it at once; OK, Enter and the close
// box fade it out (hide it at once where the desktop cannot fade windows); Escape hides it at once. It is created hidden once and
// reused by every reminder.

#include "monitor/IReminderSink.h"

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace lumiq {

class IReminderSound;
class IShellOpener;

class CRemind : public QDialog, public IReminderSink {
    Q_OBJECT
public:
    enum { IDD = 141, IDC_MESSAGE = 1034 };
    static constexpr int kFadeMs = 1000;

    struct Options {
        IShellOpener* shell = nullptr;   // nullptr: the desktop's open
        IReminderSound* sound = nullptr; // nullptr: the reminder wave, resource 164
        // Milliseconds of a monotonic clock, read by the fade; empty: the
        // steady clock. Tests give one they move by hand.
        std::function<std::int64_t()> clock;
        // The screen area to sit in; empty: the primary screen's available
        // area at creation.
        QRect workArea;
        // Whether the window may place itself and take the focus (X11);
        // false leaves both to the compositor (Wayland, where a client
        // cannot place its windows). Empty: asked of the window system.
        std::optional<bool> claimPosition;
        // Whether the desktop can fade windows now; empty: asks it. Where
        // it cannot, OK, Enter and the close box hide at once.
        std::function<bool()> canFade;
    };

    // Created hidden and placed flush with the work area's bottom-right
    // corner, frame included (placed again once the window manager's frame
    // is known). owner: the main window (may be hidden).
    explicit CRemind(QWidget* owner = nullptr);
    CRemind(QWidget* owner, Options options);
    ~CRemind() override;

    // Replaces text and link together, shows and activates the window, and
    // plays the sound unless told not to.
    void ShowReminder(const std::string& gbkText, const std::string& chatUrl, bool sound = true);
    void ShowReminder(const Reminder& reminder) override
    {
        ShowReminder(reminder.gbkText, reminder.chatUrl, reminder.sound);
    }
    bool ClaimsPosition() const { return m_bClaimPosition; }

    const std::string& Link() const { return m_link; }
    QString MessageText() const;
    bool IsFading() const { return m_fading; }
    // The work area captured at creation.
    QRect WorkArea() const { return m_workArea; }

    // Brings the fade up to the clock's present (the fade timer calls it).
    void StepFade();

public slots:
    void accept() override; // fade out, then stay hidden
    void reject() override; // hide at once

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void PlaceAtCorner();
    void FollowFrame();
    void StopFade();
    void SetOpacity(double opacity);
    void OnMessageClicked();
    std::int64_t Now() const;

    Options m_options;
    std::unique_ptr<IReminderSound> m_ownSound;
    QLabel* m_pMessage = nullptr;
    QPushButton* m_pOk = nullptr;
    std::string m_link;
    QRect m_workArea;
    QSize m_placedOuter; // the outer size the placement was made for
    bool m_bClaimPosition = true;
    bool m_fading = false;
    std::int64_t m_fadeStart = 0;
    QTimer m_fadeTimer;
};

// The one reminder window of the run; cleared when it is destroyed.
extern CRemind* g_pRemind;

} // namespace lumiq
