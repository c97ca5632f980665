#pragma once
// Fading a top-level window. On X11 a window fades only where a compositing
// manager runs, and it reads the opacity from the window's
// _NET_WM_WINDOW_OPACITY property, which is set here directly.

class QWindow;

namespace lumiq {

// True where a window's opacity can visibly change: on X11 while a
// compositing manager owns a screen's _NET_WM_CM_S<n> selection; off screen
// (the opacity is only recorded there). Other platforms: false, so callers
// hide at once rather than show a frozen window.
bool DesktopCanFadeWindows();

// Sets window's opacity (0 clear .. 1 opaque) as the desktop sees it.
void SetWindowOpacity(QWindow* window, double opacity);

} // namespace lumiq
