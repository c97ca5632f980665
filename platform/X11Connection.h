#pragma once
// The program's own X connection (Qt's, on the xcb platform) and atoms on
// it, for the few window properties Qt does not set itself. Built only
// where xcb is available (LUMIQ_HAVE_XCB).

#include <xcb/xcb.h>

#include <string>

namespace lumiq {

// Null when the application does not run on X11.
xcb_connection_t* X11Connection();
// XCB_ATOM_NONE when the server does not answer.
xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name);

} // namespace lumiq
