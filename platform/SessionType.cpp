/*
 * Detects a Wayland session from Qt's window-system plugin name.
 */
#include "platform/SessionType.h"

#include <QGuiApplication>

namespace lumiq {

bool IsWaylandSession() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

} // namespace lumiq
