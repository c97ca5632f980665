/*
 * Passes a launcher's activation token on to the window system for the lifetime of an
 * ActivationToken. The constructor checks the session kind once. On Wayland it puts the token in
 * the environment. On X11, when built with xcb and running on Qt's xcb platform, it sets the
 * window's startup id property. The destructor either removes the variable or sends the X11
 * startup "remove" message, going by the stored m_onWayland so that both ends take the same
 * branch.
 */
#include "platform/ActivationToken.h"

#include "platform/SessionType.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWindow>

#ifdef LUMIQ_HAVE_XCB
#include "platform/X11Connection.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#endif

namespace lumiq {
namespace {

// "lumiq.activation.debug=true" in QT_LOGGING_RULES tells each token used.
Q_LOGGING_CATEGORY(lcActivation, "lumiq.activation", QtInfoMsg)

constexpr char kWaylandVariable[] = "XDG_ACTIVATION_TOKEN";

#ifdef LUMIQ_HAVE_XCB
void SetStartupIdProperty(xcb_connection_t* connection, xcb_window_t window, const QByteArray& id)
{
    const xcb_atom_t property = InternAtom(connection, "_NET_STARTUP_ID");
    const xcb_atom_t utf8 = InternAtom(connection, "UTF8_STRING");
    // Without either atom the property cannot be named or typed, so nothing is set.
    if (property == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return;
    // Format 8 with id.size() elements: exactly the token's bytes, with no terminating zero,
    // replacing any earlier value.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, utf8, 8, std::uint32_t(id.size()),
                        id.constData());
    xcb_flush(connection);
}

// The startup notification message: 20 bytes per client message to the
// root window, the first of type _NET_STARTUP_INFO_BEGIN, ended by a zero
// byte. The id is quoted, its quotes and backslashes escaped.
void SendStartupRemove(xcb_connection_t* connection, xcb_window_t from, const QByteArray& id)
{
    QByteArray escaped = id;
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    const QByteArray message = "remove: ID=\"" + escaped + "\"" + QByteArray(1, '\0');
    const xcb_atom_t begin = InternAtom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = InternAtom(connection, "_NET_STARTUP_INFO");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE || !screen)
        return;
    // Example: a 10-byte id makes a 24-byte message (12 bytes for the opening text, 10 for the id,
    // the closing quote, the zero byte). It goes out as one 20-byte begin event and one further
    // event carrying 4 bytes, the rest of which stays zero from the memset.
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = from;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + offset,
                    std::size_t(std::min<qsizetype>(20, message.size() - offset)));
        xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(connection);
}

xcb_connection_t* X11ConnectionFor(QWindow* window)
{
    // Only a window with a native handle, under Qt's xcb platform, has an X11 window to act on;
    // otherwise null, and both callers then do nothing.
    if (!window || !window->handle() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return X11Connection();
}
#endif

} // namespace

QString LaunchActivationToken()
{
    QString token = qEnvironmentVariable(kWaylandVariable);
    // The Wayland token is preferred when both variables are set.
    return token.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : token;
}

ActivationToken::ActivationToken(QWindow* window, const QString& token) : m_window(window), m_token(token.toUtf8())
{
    // With no token m_onWayland stays false, and the destructor returns early on this same test.
    if (m_token.isEmpty())
        return;
    qCDebug(lcActivation) << "raising the window with the activation token" << token;
    m_onWayland = IsWaylandSession();
    if (m_onWayland) {
        // The token is only set here; removing it again is left to the destructor.
        qputenv(kWaylandVariable, m_token);
        return;
    }
#ifdef LUMIQ_HAVE_XCB
    if (xcb_connection_t* connection = X11ConnectionFor(m_window))
        SetStartupIdProperty(connection, xcb_window_t(m_window->winId()), m_token);
#endif
}

ActivationToken::~ActivationToken()
{
    if (m_token.isEmpty())
        return;
    if (m_onWayland) {
        qunsetenv(kWaylandVariable);
        return;
    }
#ifdef LUMIQ_HAVE_XCB
    if (xcb_connection_t* connection = X11ConnectionFor(m_window))
        SendStartupRemove(connection, xcb_window_t(m_window->winId()), m_token);
#endif
}

} // namespace lumiq
