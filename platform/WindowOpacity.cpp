/*
 * Tells whether a window's opacity can visibly change and applies it. On X11 the check asks,
 * screen by screen, whether a compositing manager owns _NET_WM_CM_S<n>, over Qt's own connection.
 * Setting clamps to 0..1, records the value in Qt and also writes the 32-bit
 * _NET_WM_WINDOW_OPACITY property itself.
 */
#include "platform/WindowOpacity.h"

#include <QGuiApplication>
#include <QWindow>

#ifdef LUMIQ_HAVE_XCB
#include "platform/X11Connection.h"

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
bool CompositorRuns(xcb_connection_t* connection)
{
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen) {
        const xcb_atom_t selection = InternAtom(connection, "_NET_WM_CM_S" + std::to_string(screen));
        if (selection == XCB_ATOM_NONE)
            continue;
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, selection), nullptr);
        const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
        // XCB replies are malloc'd and owned by the caller.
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
    // winId() would create a native window, so a window not yet created keeps only the opacity Qt
    // recorded.
    if (!connection || !window->handle())
        return;
    const xcb_atom_t property = InternAtom(connection, "_NET_WM_WINDOW_OPACITY");
    if (property == XCB_ATOM_NONE)
        return;
    // 0..1 maps onto the whole 32-bit range: 0.5 gives 2147483647.5, truncated to 2147483647, and
    // 1.0 gives 0xffffffff.
    const auto value = std::uint32_t(opacity * 0xffffffffu);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), property, XCB_ATOM_CARDINAL,
                        32, 1, &value);
    // Nothing waits for a reply, so the request is flushed to leave now.
    xcb_flush(connection);
#endif
}

} // namespace lumiq
