#include "XvfbDisplay.h"

#include <QStandardPaths>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lumiq {
namespace {

// Replies of xcb are malloc'ed; this frees them.
template <typename T>
struct Reply {
    T* p = nullptr;
    explicit Reply(T* reply) : p(reply) {}
    ~Reply() { std::free(p); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

} // namespace

XvfbDisplay::~XvfbDisplay()
{
    if (m_connection)
        xcb_disconnect(m_connection);
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished(10000);
        }
    }
}

QString XvfbDisplay::Start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return QStringLiteral("Xvfb is not installed");
    // -displayfd 1: the server picks a free display and writes its number
    // to standard output once it accepts connections.
    m_server.setProgram(xvfb);
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1024x768x24")});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(10000))
        return QStringLiteral("Xvfb did not start");
    while (!m_server.canReadLine()) {
        if (!m_server.waitForReadyRead(20000))
            return QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
    }
    bool ok = false;
    const int number = m_server.readLine().trimmed().toInt(&ok);
    if (!ok)
        return QStringLiteral("Xvfb gave no display number");
    m_name = QStringLiteral(":") + QString::number(number);

    m_connection = xcb_connect(m_name.toLatin1().constData(), &m_screen);
    if (xcb_connection_has_error(m_connection))
        return QStringLiteral("cannot connect to ") + m_name;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < m_screen; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_visual = screens.data->root_visual;
    m_width = screens.data->width_in_pixels;
    m_height = screens.data->height_in_pixels;
    return QString();
}

std::uint32_t XvfbDisplay::Atom(const char* name)
{
    Reply reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

std::vector<XvfbDisplay::Window> XvfbDisplay::TopLevels()
{
    // Without a window manager every top-level window is a child of the
    // root, bottom-most first.
    Reply tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return {};
    const Window* children = xcb_query_tree_children(tree.p);
    return std::vector<Window>(children, children + xcb_query_tree_children_length(tree.p));
}

std::optional<XvfbDisplay::Window> XvfbDisplay::FindWindow(qint64 pid, const QString& title)
{
    const std::uint32_t pidAtom = Atom("_NET_WM_PID");
    const std::uint32_t nameAtom = Atom("_NET_WM_NAME");
    for (Window window : TopLevels()) {
        Reply owner(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!owner || xcb_get_property_value_length(owner.p) != 4 ||
            *static_cast<const std::uint32_t*>(xcb_get_property_value(owner.p)) != std::uint32_t(pid))
            continue;
        Reply name(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, nameAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (name && QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name.p)),
                                      xcb_get_property_value_length(name.p)) == title)
            return window;
    }
    return std::nullopt;
}

bool XvfbDisplay::IsViewable(Window window)
{
    Reply attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool XvfbDisplay::ActAsTrayHost()
{
    const Window host = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, host, m_root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_visual, 0, nullptr);
    const std::uint32_t selection = Atom(("_NET_SYSTEM_TRAY_S" + std::to_string(m_screen)).c_str());
    xcb_set_selection_owner(m_connection, host, selection, XCB_CURRENT_TIME);
    // The announcement a new tray host makes to programs already running.
    xcb_client_message_event_t manager {};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = m_root;
    manager.type = Atom("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = host;
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&manager));
    Reply owner(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection),
                                              nullptr));
    return owner && owner->owner == host;
}

void XvfbDisplay::MarkIconic(Window window)
{
    const std::uint32_t wmState = Atom("WM_STATE");
    const std::uint32_t iconic[2] = {3 /* IconicState */, XCB_WINDOW_NONE};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, iconic);
    xcb_flush(m_connection);
}

XvfbDisplay::Window XvfbDisplay::CoverTheScreen()
{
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
    const std::vector<Window> order = TopLevels();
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
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
}

} // namespace lumiq
