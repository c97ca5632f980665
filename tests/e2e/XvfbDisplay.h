#pragma once
// A private X server (Xvfb) for end-to-end runs that must see the program's
// windows from outside, and a small X client that looks at them and acts
// on them as a window manager or another program would.

#include <QProcess>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace lumiq {

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server on a free display and connects to it. An empty
    // string on success, else why not (no Xvfb installed, no connection).
    QString Start();
    // ":N", for DISPLAY.
    QString Name() const { return m_name; }

    using Window = std::uint32_t;

    // The top-level window of process pid with title, mapped or not.
    std::optional<Window> FindWindow(qint64 pid, const QString& title);
    bool IsViewable(Window window);
    // Takes the notification area's selection, so that programs find a tray
    // host (their icons are never shown: only the host's presence counts).
    bool ActAsTrayHost();
    // Sets the window's WM_STATE to Iconic, which is how a window manager
    // tells a program that its window was minimised.
    void MarkIconic(Window window);
    // Maps a plain window of this client over the whole screen.
    Window CoverTheScreen();
    // True when above is higher than below in the stacking order.
    bool IsAbove(Window above, Window below);
    Window InputFocus();
    // Asks the window's program to close it (WM_DELETE_WINDOW), as a window
    // manager does for the close box and Alt+F4.
    void RequestClose(Window window);

private:
    std::uint32_t Atom(const char* name);
    std::vector<Window> TopLevels();

    QProcess m_server;
    QString m_name;
    xcb_connection_t* m_connection = nullptr;
    Window m_root = 0;
    std::uint32_t m_visual = 0;
    std::uint16_t m_width = 0;
    std::uint16_t m_height = 0;
    int m_screen = 0;
};

} // namespace lumiq
