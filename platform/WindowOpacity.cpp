#include "platform/WindowOpacity.h"

#include <QGuiApplication>
#include <QWindow>

#ifdef LUMIQ_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#endif

#include <algorithm>
#include <cstdint>

namespace lumiq {
namespace {

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

#ifdef LUMIQ_HAVE_XCB
xcb_connection_t* X11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

bool CompositorRuns(xcb_connection_t* connection)
{
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen) {
        const xcb_atom_t selection = Atom(connection, "_NET_WM_CM_S" + std::to_string(screen));
        if (selection == XCB_ATOM_NONE)
            continue;
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, selection), nullptr);
        const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        if (owned)
            return true;
    }
    return false;
}
#endif

} // namespace

bool DesktopCanFadeWindows()
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return true;
    if (!OnX11())
        return false;
#ifdef LUMIQ_HAVE_XCB
    xcb_connection_t* connection = X11Connection();
    return connection && CompositorRuns(connection);
#else
    return false;
#endif
}

void SetWindowOpacity(QWindow* window, double opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    window->setOpacity(opacity);
#ifdef LUMIQ_HAVE_XCB
    // Qt records the opacity but, on X11, does not always pass it on to the
    // window; the compositing manager reads the property.
    xcb_connection_t* connection = OnX11() ? X11Connection() : nullptr;
    if (!connection || !window->handle())
        return;
    const xcb_atom_t property = Atom(connection, "_NET_WM_WINDOW_OPACITY");
    if (property == XCB_ATOM_NONE)
        return;
    const auto value = std::uint32_t(opacity * 0xffffffffu);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), property, XCB_ATOM_CARDINAL,
                        32, 1, &value);
    xcb_flush(connection);
#endif
}

} // namespace lumiq
