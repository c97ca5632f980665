#pragma once
// A private X server (Xvfb) for end-to-end runs that must see the program's
// windows from outside, and a small X client that looks at them and acts
// on them as a window manager or another program would.

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>

#include <cstdint>
#include <map>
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
    // A real desktop on it: openbox as the window manager, trayer as the
    // notification area. Each returns why not, or an empty string once the
    // program manages the screen or owns the notification area.
    QString StartWindowManager();
    QString StartTrayHost();
    // A compositing manager (xcompmgr): returns why not, or an empty string
    // once it owns the screen's compositing selection.
    QString StartCompositor();
    // ":N", for DISPLAY.
    QString Name() const { return m_name; }

    using Window = std::uint32_t;

    // The top-level window of process pid with title, mapped or not (under
    // a window manager: the program's own window inside the frame).
    std::optional<Window> FindWindow(qint64 pid, const QString& title);
    // Process pid's icon embedded in the notification area.
    std::optional<Window> FindTrayIcon(qint64 pid);
    // A mapped pop-up (menu) of process pid.
    std::optional<Window> FindPopup(qint64 pid);
    // The window's inside, in root coordinates.
    QRect RootGeometry(Window window);
    // The window manager's active window (_NET_ACTIVE_WINDOW).
    Window ActiveWindow();
    bool IsViewable(Window window);
    // The _NET_WM_WINDOW_OPACITY a compositing manager sees for the window
    // (on its top-level frame under a window manager), from 0 to 1; 1 where
    // none is set.
    double Opacity(Window window);
    // Takes the notification area's selection, so that programs find a tray
    // host (their icons are never shown: only the host's presence counts).
    bool ActAsTrayHost();
    // Sets the window's WM_STATE to Iconic, which is how a window manager
    // tells a program that its window was minimised.
    void MarkIconic(Window window);
    // Maps a plain window of this client over the whole screen.
    Window CoverTheScreen();
    // True when above is higher than below in the stacking order (the
    // window manager's, when one runs).
    bool IsAbove(Window above, Window below);
    Window InputFocus();
    // Asks the window's program to close it (WM_DELETE_WINDOW), as a window
    // manager does for the close box and Alt+F4.
    void RequestClose(Window window);
    // A text property of the window (format 8), empty where it has none.
    QByteArray TextProperty(Window window, const char* name);

    // Startup notification messages to the root window (such as the
    // "remove: ID=..." that ends a launch), each with the window that sent
    // it: those sent since WatchStartupMessages, in order.
    struct StartupMessage {
        Window from = 0;
        QByteArray text;
    };
    void WatchStartupMessages();
    const std::vector<StartupMessage>& StartupMessages();

    // Real input through the XTest extension, as from the user's mouse and
    // keyboard: a click (1 left, 2 middle, 3 right) at a point of the
    // screen, and a key press and release by its keysym.
    void Click(QPoint rootPosition, int button = 1);
    void PressKey(std::uint32_t keysym);
    // The key pressed while a modifier key (such as kKeyShift) is held.
    void PressKeyWith(std::uint32_t modifierKeysym, std::uint32_t keysym);
    static constexpr std::uint32_t kKeyShift = 0xffe1;
    static constexpr std::uint32_t kKeyTab = 0xff09;
    static constexpr std::uint32_t kKeyDelete = 0xffff;
    static constexpr std::uint32_t kKeySpace = 0x0020;
    static constexpr std::uint32_t kKeyEscape = 0xff1b;
    static constexpr std::uint32_t kKeyF5 = 0xffc2;
    static constexpr std::uint32_t kKeyReturn = 0xff0d;

private:
    std::uint32_t Atom(const char* name);
    std::vector<Window> TopLevels();
    std::vector<Window> Children(Window window);
    // Windows of pid in the tree under the root, down to frames and docks.
    std::vector<Window> WindowsOf(qint64 pid);
    std::optional<std::vector<std::uint32_t>> Cardinals(Window window, std::uint32_t property);
    bool IsMappedPopup(Window window);
    Window Parent(Window window);
    QString StartHelper(QProcess& process, const QString& program, const QStringList& arguments);
    std::uint8_t KeyCode(std::uint32_t keysym);
    void FakeInput(std::uint8_t type, std::uint8_t detail, QPoint position = {});
    void Sync();

    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_trayHost;
    QProcess m_compositor;
    QString m_name;
    xcb_connection_t* m_connection = nullptr;
    Window m_root = 0;
    std::uint32_t m_visual = 0;
    std::uint16_t m_width = 0;
    std::uint16_t m_height = 0;
    int m_screen = 0;
    std::map<Window, QByteArray> m_startupParts; // messages still arriving
    std::vector<StartupMessage> m_startupMessages;
};

} // namespace lumiq
