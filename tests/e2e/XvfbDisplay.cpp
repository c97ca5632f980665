/*
 * Runs a private Xvfb server, optional helper programs (openbox, trayer, xcompmgr), and one xcb
 * connection that inspects and drives the windows of a program under test. Start must succeed
 * first, because it sets m_name, m_connection, m_root, m_visual and the screen size that every
 * other method uses. The helper starters pass m_name as DISPLAY, then poll over the same
 * connection until the helper has claimed its property or selection. Queries send a request and
 * block on its reply, which Reply frees. Input goes through XTest, with a round trip after each
 * event so the server has handled it before the next.
 */
#include "XvfbDisplay.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumiq {
namespace {

// Replies of xcb are malloc'ed; this frees them.
template <typename T>
struct Reply {
    // Null when the request failed; callers test operator bool before dereferencing.
    T* p = nullptr;
    explicit Reply(T* reply) : p(reply) {}
    ~Reply() { std::free(p); }
    // Copying is deleted so each reply is freed exactly once.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

} // namespace

namespace {

// Returns at once for a process that never started or has already exited. Otherwise it asks the
// process to end, waits up to 10 s, and only then kills it and waits another 10 s.
void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

// Polls ready every 50 ms until it holds or 20 s have passed.
template <typename Ready>
bool WaitUntil(Ready ready)
{
    // ready is checked before the first sleep, so a condition already true costs no wait. Example:
    // a condition that turns true after 120 ms fails at 0, 50 and 100 ms and holds at about 150
    // ms.
    const QDeadlineTimer deadline(20000);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace

// Helpers are clients of the server, so they are stopped while it still runs, and the connection
// is closed before the server goes. m_connection can be set even after a failed connect, and that
// object must still be disconnected.
XvfbDisplay::~XvfbDisplay()
{
    Stop(m_compositor);
    Stop(m_trayHost);
    Stop(m_windowManager);
    if (m_connection)
        xcb_disconnect(m_connection);
    Stop(m_server);
}

QString XvfbDisplay::Start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return QStringLiteral("Xvfb is not installed");
    // -displayfd 1: the server picks a free display and writes its number
    // to standard output once it accepts connections.
    m_server.setProgram(xvfb);
    // -nolisten tcp limits the server to local connections. Screen 0 is 1024x768 at depth 24, and
    // Start reads that size back into m_width and m_height.
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1024x768x24")});
    // Keeping stderr apart leaves stdout carrying only the display number, while stderr stays
    // available to explain a failure.
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(10000))
        return QStringLiteral("Xvfb did not start");
    // A read may deliver a partial line, so this loops until a whole line is there. Each wait has
    // its own 20 s limit.
    while (!m_server.canReadLine()) {
        if (!m_server.waitForReadyRead(20000))
            return QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
    }
    bool ok = false;
    // Example: the line "5\n" trims to "5", which gives m_name ":5".
    const int number = m_server.readLine().trimmed().toInt(&ok);
    if (!ok)
        return QStringLiteral("Xvfb gave no display number");
    m_name = QStringLiteral(":") + QString::number(number);

    // m_screen receives the screen that the display name selects; for ":5" that is 0.
    m_connection = xcb_connect(m_name.toLatin1().constData(), &m_screen);
    // xcb_connect reports failure through the error state rather than a null pointer.
    if (xcb_connection_has_error(m_connection))
        return QStringLiteral("cannot connect to ") + m_name;
    // Advances through the setup's roots to the m_screen-th screen.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < m_screen; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_visual = screens.data->root_visual;
    m_width = screens.data->width_in_pixels;
    m_height = screens.data->height_in_pixels;
    return QString();
}

QString XvfbDisplay::StartHelper(QProcess& process, const QString& program, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return program + QStringLiteral(" is not installed");
    // The helper inherits the environment but is pointed at this server alone. Removing
    // WAYLAND_DISPLAY and the session bus address keeps it off the surrounding desktop's display
    // and D-Bus session.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(env);
    process.setProgram(path);
    process.setArguments(arguments);
    // Helper stderr reaches the test's stderr, and stdout is discarded so that no unread pipe
    // fills.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    // Success here only means the process started; each caller then waits for its effect on the
    // server.
    return process.waitForStarted(10000) ? QString() : program + QStringLiteral(" did not start");
}

QString XvfbDisplay::StartWindowManager()
{
    if (QString why = StartHelper(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        !why.isEmpty())
        return why;
    // An EWMH window manager sets this property on the root; any 32-bit value there counts as
    // openbox managing the screen.
    const std::uint32_t check = Atom("_NET_SUPPORTING_WM_CHECK");
    return WaitUntil([&] { return Cardinals(m_root, check).has_value(); })
               ? QString()
               : QStringLiteral("openbox did not take the screen");
}

QString XvfbDisplay::StartTrayHost()
{
    if (QString why = StartHelper(m_trayHost, QStringLiteral("trayer"),
                                  {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                   QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                   QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                                   QStringLiteral("true")});
        !why.isEmpty())
        return why;
    // The selection name carries the screen number, for example _NET_SYSTEM_TRAY_S0 on screen 0.
    const std::uint32_t selection = Atom(("_NET_SYSTEM_TRAY_S" + std::to_string(m_screen)).c_str());
    return WaitUntil([&] {
        // Each poll is a round trip, and a failed reply counts as "not yet".
        Reply owner(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
        return owner && owner->owner != XCB_WINDOW_NONE;
    })
               ? QString()
               : QStringLiteral("trayer did not take the notification area");
}

QString XvfbDisplay::StartCompositor()
{
    if (QString why = StartHelper(m_compositor, QStringLiteral("xcompmgr"), {}); !why.isEmpty())
        return why;
    // For example _NET_WM_CM_S0 on screen 0; owning it marks the compositing manager for that
    // screen.
    const std::uint32_t selection = Atom(("_NET_WM_CM_S" + std::to_string(m_screen)).c_str());
    return WaitUntil([&] {
        Reply owner(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
        return owner && owner->owner != XCB_WINDOW_NONE;
    })
               ? QString()
               : QStringLiteral("xcompmgr did not take the compositing selection");
}

// Climbs parents until the next one is the root or cannot be queried. Without a window manager, a
// root child is its own top level and the loop does not run.
double XvfbDisplay::Opacity(Window window)
{
    // A compositing manager reads the property of the window it draws, the
    // top-level one (a window manager's frame copies the program's own).
    Window topLevel = window;
    for (Window up = Parent(topLevel); up != XCB_WINDOW_NONE && up != m_root; up = Parent(up))
        topLevel = up;
    const auto value = Cardinals(topLevel, Atom("_NET_WM_WINDOW_OPACITY"));
    // The value is scaled by the 32-bit maximum, so 0x7fffffff gives about 0.5. A missing value,
    // or anything other than exactly one value, gives 1.0.
    return value && value->size() == 1 ? double(value->front()) / 0xffffffffu : 1.0;
}

std::uint32_t XvfbDisplay::Atom(const char* name)
{
    // only_if_exists is 0, so the server creates the atom if it is absent; a failed request yields
    // XCB_ATOM_NONE.
    Reply reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

std::vector<XvfbDisplay::Window> XvfbDisplay::TopLevels()
{
    // Without a window manager every top-level window is a child of the
    // root, bottom-most first.
    return Children(m_root);
}

std::vector<XvfbDisplay::Window> XvfbDisplay::Children(Window window)
{
    // Children come bottom-most first in stacking order; an unknown window or a failed query gives
    // an empty list.
    Reply tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    if (!tree)
        return {};
    const Window* children = xcb_query_tree_children(tree.p);
    return std::vector<Window>(children, children + xcb_query_tree_children_length(tree.p));
}

std::optional<std::vector<std::uint32_t>> XvfbDisplay::Cardinals(Window window, std::uint32_t property)
{
    // The length is counted in 4-byte units, so up to 4096 values are read, and the property is
    // not deleted. A missing property (type None) or a format other than 32 gives nullopt. The
    // value length is in bytes, so 12 bytes become 3 values.
    Reply reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr));
    if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.p));
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply.p) / 4);
}

// Depth-first walk with an explicit stack. The root (depth 0) is never tested; windows down to
// depth 5 are tested, but only those above depth 5 are expanded. Children are popped in reverse,
// so at each level the top-most comes first.
std::vector<XvfbDisplay::Window> XvfbDisplay::WindowsOf(qint64 pid)
{
    // A window manager puts top-level windows into frames, and the
    // notification area puts icons into sockets of its panel: a few levels.
    const std::uint32_t pidAtom = Atom("_NET_WM_PID");
    std::vector<Window> found;
    std::vector<std::pair<Window, int>> pending{{m_root, 0}};
    while (!pending.empty()) {
        const auto [window, depth] = pending.back();
        pending.pop_back();
        if (depth > 0) {
            const auto owner = Cardinals(window, pidAtom);
            // The pid is compared after truncation to 32 bits, the width of the property value.
            if (owner && owner->size() == 1 && owner->front() == std::uint32_t(pid))
                found.push_back(window);
        }
        if (depth < 5)
            for (Window child : Children(window))
                pending.emplace_back(child, depth + 1);
    }
    return found;
}

std::optional<XvfbDisplay::Window> XvfbDisplay::FindWindow(qint64 pid, const QString& title)
{
    // Returns the first window of pid whose _NET_WM_NAME, read as UTF-8 (up to 1024 bytes), equals
    // title exactly. A window without the property reads as empty, so it matches only an empty
    // title.
    const std::uint32_t nameAtom = Atom("_NET_WM_NAME");
    for (Window window : WindowsOf(pid)) {
        Reply name(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, nameAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (name && QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name.p)),
                                      xcb_get_property_value_length(name.p)) == title)
            return window;
    }
    return std::nullopt;
}

bool XvfbDisplay::IsMappedPopup(Window window)
{
    Reply attributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    // Viewable also requires every ancestor to be mapped, so a menu inside an unmapped parent does
    // not count.
    return attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

XvfbDisplay::Window XvfbDisplay::Parent(Window window)
{
    Reply tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    // A failed query gives None, which also ends Opacity's climb.
    return tree ? tree->parent : Window(XCB_WINDOW_NONE);
}

// Both bypass the window manager: the icon lives inside the notification
// area's panel, a menu right on the root.
std::optional<XvfbDisplay::Window> XvfbDisplay::FindTrayIcon(qint64 pid)
{
    // The first override-redirect, viewable window of pid that has been reparented away from the
    // root.
    for (Window window : WindowsOf(pid))
        if (IsMappedPopup(window) && Parent(window) != m_root)
            return window;
    return std::nullopt;
}

std::optional<XvfbDisplay::Window> XvfbDisplay::FindPopup(qint64 pid)
{
    // Tooltips come and go with the pointer: they are no pop-ups.
    const std::uint32_t tooltip = Atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
    for (Window window : WindowsOf(pid)) {
        // A failed RootGeometry returns an empty rectangle of width 0, so such windows are skipped
        // too.
        if (!IsMappedPopup(window) || Parent(window) != m_root || RootGeometry(window).width() <= 8)
            continue;
        const auto types = Cardinals(window, Atom("_NET_WM_WINDOW_TYPE"));
        // A window with no type list, or one whose list lacks the tooltip type, is taken.
        if (!types || std::find(types->begin(), types->end(), tooltip) == types->end())
            return window;
    }
    return std::nullopt;
}

QRect XvfbDisplay::RootGeometry(Window window)
{
    // The geometry gives the inside size, without the border. The translation maps the inside
    // origin to the root through every frame: a window at (10,20) in a frame at (100,50) gives
    // (110,70).
    Reply geometry(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    Reply origin(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!geometry || !origin)
        return QRect();
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

XvfbDisplay::Window XvfbDisplay::ActiveWindow()
{
    const auto active = Cardinals(m_root, Atom("_NET_ACTIVE_WINDOW"));
    // None when no window manager sets the property or its list is empty.
    return active && !active->empty() ? active->front() : Window(XCB_WINDOW_NONE);
}

bool XvfbDisplay::IsViewable(Window window)
{
    Reply attributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool XvfbDisplay::ActAsTrayHost()
{
    // A 1x1 window at (-1,-1) that is never mapped; it exists only to own the selection.
    const Window host = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, host, m_root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      m_visual, 0, nullptr);
    const std::uint32_t selection = Atom(("_NET_SYSTEM_TRAY_S" + std::to_string(m_screen)).c_str());
    // With CurrentTime the request takes the selection from any current owner.
    xcb_set_selection_owner(m_connection, host, selection, XCB_CURRENT_TIME);
    // The announcement a new tray host makes to programs already running.
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = m_root;
    manager.type = Atom("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = host;
    // Sent to the root with StructureNotify, so that clients watching the root for a tray host
    // receive it.
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
    // This round trip also pushes out the requests above; the result is true only if this client's
    // window now owns the selection.
    Reply owner(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    return owner && owner->owner == host;
}

void XvfbDisplay::MarkIconic(Window window)
{
    const std::uint32_t wmState = Atom("WM_STATE");
    // WM_STATE holds two values, the state and an icon window, with type WM_STATE and format 32.
    const std::uint32_t iconic[2] = {3 /* IconicState */, XCB_WINDOW_NONE};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, iconic);
    // Nothing waits for a reply here, so the flush is what sends the request.
    xcb_flush(m_connection);
}

XvfbDisplay::Window XvfbDisplay::CoverTheScreen()
{
    // The window has no override-redirect, so a running window manager manages it like any other.
    // It lasts until the connection closes.
    const Window cover = xcb_generate_id(m_connection);
    const std::uint32_t background = 0x808080;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, cover, m_root, 0, 0, m_width, m_height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_visual, XCB_CW_BACK_PIXEL, &background);
    xcb_map_window(m_connection, cover);
    xcb_flush(m_connection);
    return cover;
}

bool XvfbDisplay::IsAbove(Window above, Window below)
{
    // Bottom-most first in both lists.
    const auto stacking = Cardinals(m_root, Atom("_NET_CLIENT_LIST_STACKING"));
    // The EWMH list holds client windows, not frames. Without a window manager the root's children
    // are used instead. Example: for the order {A,B,C}, IsAbove(C,A) is true, and a window missing
    // from the list gives false.
    const std::vector<Window> order = stacking ? *stacking : TopLevels();
    const auto a = std::find(order.begin(), order.end(), above);
    const auto b = std::find(order.begin(), order.end(), below);
    return a != order.end() && b != order.end() && a > b;
}

XvfbDisplay::Window XvfbDisplay::InputFocus()
{
    Reply focus(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return focus ? focus->focus : Window(XCB_WINDOW_NONE);
}

void XvfbDisplay::RequestClose(Window window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the event is delivered to the client that created the window.
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
}

void XvfbDisplay::Sync()
{
    // Replies arrive in request order, so once this one returns the server has processed every
    // earlier request.
    Reply focus(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void XvfbDisplay::FakeInput(std::uint8_t type, std::uint8_t detail, QPoint position)
{
    // XTest uses the root and position only for motion; presses and releases take place wherever
    // the pointer is.
    xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, m_root, std::int16_t(position.x()),
                        std::int16_t(position.y()), 0);
    Sync();
    // A person's hand is not faster than this; nor should the test be, so
    // that press and release get time stamps of their own.
    QThread::msleep(25);
}

std::uint8_t XvfbDisplay::KeyCode(std::uint32_t keysym)
{
    // Searches every keysym column of every keycode, from the lowest keycode up; 0 means no key
    // was found. Example: keycodes 8 to 255 give count 248.
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const std::uint8_t first = setup->min_keycode;
    const std::uint8_t count = std::uint8_t(setup->max_keycode - first + 1);
    Reply mapping(
        xcb_get_keyboard_mapping_reply(m_connection, xcb_get_keyboard_mapping(m_connection, first, count), nullptr));
    if (!mapping)
        return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.p);
    const int perCode = mapping->keysyms_per_keycode;
    for (int code = 0; code < count; ++code)
        for (int i = 0; i < perCode; ++i)
            if (keysyms[code * perCode + i] == keysym)
                return std::uint8_t(first + code);
    return 0;
}

void XvfbDisplay::Click(QPoint rootPosition, int button)
{
    // Motion comes first so that the press and release land at the point. Each step syncs and
    // sleeps, so a click takes about 75 ms.
    FakeInput(XCB_MOTION_NOTIFY, 0, rootPosition);
    FakeInput(XCB_BUTTON_PRESS, std::uint8_t(button));
    FakeInput(XCB_BUTTON_RELEASE, std::uint8_t(button));
}

void XvfbDisplay::PressKey(std::uint32_t keysym)
{
    const std::uint8_t code = KeyCode(keysym);
    FakeInput(XCB_KEY_PRESS, code);
    FakeInput(XCB_KEY_RELEASE, code);
}

void XvfbDisplay::PressKeyWith(std::uint32_t modifierKeysym, std::uint32_t keysym)
{
    // The order is modifier down, key down, key up, modifier up, so the modifier is held for the
    // whole key stroke.
    const std::uint8_t modifier = KeyCode(modifierKeysym);
    FakeInput(XCB_KEY_PRESS, modifier);
    PressKey(keysym);
    FakeInput(XCB_KEY_RELEASE, modifier);
}

QByteArray XvfbDisplay::TextProperty(Window window, const char* name)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr));
    // Any type is accepted as long as the format is 8. A missing property reports format 0 and so
    // gives an empty array.
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.p)),
                      xcb_get_property_value_length(reply.p));
}

void XvfbDisplay::WatchStartupMessages()
{
    // The messages go to the clients that listen for property changes on
    // the root window.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Events selected here queue on this connection until StartupMessages drains them.
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    // The round trip makes the selection take effect before a test launches a program.
    Sync();
}

// 20 bytes a client message, the first of type _NET_STARTUP_INFO_BEGIN,
// the message ends at its zero byte; each sending window has its own.
const std::vector<XvfbDisplay::StartupMessage>& XvfbDisplay::StartupMessages()
{
    // Drains queued events without blocking. The 0x7f mask strips the flag that marks events
    // delivered by SendEvent, which is how these messages arrive.
    const std::uint32_t begin = Atom("_NET_STARTUP_INFO_BEGIN");
    const std::uint32_t more = Atom("_NET_STARTUP_INFO");
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        Reply<xcb_generic_event_t> owned(event);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->format != 8 || (message->type != begin && message->type != more))
            continue;
        // Text is kept per sending window so that launches from different windows do not
        // interleave; a BEGIN message restarts that window's text.
        QByteArray& text = m_startupParts[message->window];
        if (message->type == begin)
            text.clear();
        const char* data = reinterpret_cast<const char*>(message->data.data8);
        const auto length = qstrnlen(data, 20);
        text.append(data, qsizetype(length));
        // A chunk shorter than 20 bytes holds the terminating zero. A 45-byte text arrives as
        // 20+20+5 and completes on the third chunk; a 40-byte text needs a fourth chunk of length
        // 0.
        if (length < 20) {
            m_startupMessages.push_back({message->window, text});
            m_startupParts.erase(message->window);
        }
    }
    // The list keeps growing across calls, and the returned reference reflects later additions.
    return m_startupMessages;
}

} // namespace lumiq
