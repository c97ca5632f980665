#pragma once
// The main window's key rule for key-down events, from any of its controls:
// F5 refreshes (and the key goes on to the normal handling); Escape held
// down hides the window to the notification area and is eaten, so Escape
// never closes the main window.

namespace lumiq {

class RefreshWorker;

enum class KeyOutcome {
    PassOn, // let the window's default key handling have it
    Hide    // hide the main window; the key is handled
};

KeyOutcome HandleMainWindowKeyDown(RefreshWorker& worker, bool isF5, bool escapeDown);

} // namespace lumiq
