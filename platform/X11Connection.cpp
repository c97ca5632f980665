/*
 * Reaches the X connection Qt already holds, through its X11 native interface, and interns atoms
 * on it with a blocking round trip, giving null or XCB_ATOM_NONE rather than failing.
 */
#include "platform/X11Connection.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

namespace lumiq {

xcb_connection_t* X11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace lumiq
