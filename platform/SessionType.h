#pragma once
// Which window system the program runs on. Needs a QGuiApplication.

namespace lumiq {

// True when Qt's window-system plugin is Wayland's (a client there cannot
// place its own windows nor take the focus unasked).
bool IsWaylandSession();

} // namespace lumiq
