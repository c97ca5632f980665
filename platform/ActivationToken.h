#pragma once
// The token a launcher gives a program so that the window system lets it
// take the focus: XDG_ACTIVATION_TOKEN on Wayland, the startup id
// (DESKTOP_STARTUP_ID) on X11. A later copy of the program hands its token
// to the running copy, which raises its window with it.

#include <QString>

class QWindow;

namespace lumiq {

// The token this process was started with (XDG_ACTIVATION_TOKEN, else
// DESKTOP_STARTUP_ID); empty without one. Read it before the QApplication
// is made: Qt's X11 plugin takes the startup id out of the environment.
QString LaunchActivationToken();

// Hands token to the window system for the activation of window made while
// this object lives. On Wayland Qt's activation request reads the token from
// XDG_ACTIVATION_TOKEN, set here and removed again at the end so that no
// spent token reaches the programs this copy starts later. On X11 the window
// carries it as _NET_STARTUP_ID (the window manager takes the launch's time
// from it), and the end sends the startup notification "remove" for it, so
// the launcher stops showing a start in progress. An empty token does
// nothing. Needs a QGuiApplication.
class ActivationToken {
public:
    ActivationToken(QWindow* window, const QString& token);
    ~ActivationToken();

    ActivationToken(const ActivationToken&) = delete;
    ActivationToken& operator=(const ActivationToken&) = delete;

private:
    QWindow* m_window;
    QByteArray m_token;
    bool m_onWayland = false;
};

} // namespace lumiq
