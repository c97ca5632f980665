/*
 * Serves a test's own org.kde.StatusNotifierWatcher on the bus connection it is given. Register
 * exports the object, then claims the service name, and Unregister undoes both, also on
 * destruction. Each item registration is appended to the public lists and announced by signal.
 */
#include "FakeStatusNotifierWatcher.h"

#include <QDBusMessage>

namespace lumiq::test {
namespace {
const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() { Unregister(); }

bool FakeStatusNotifierWatcher::Register()
{
    // The && short-circuits, so the name is claimed only after the object is exported.
    return m_bus.registerObject(kPath, this,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                    QDBusConnection::ExportAllProperties) &&
           m_bus.registerService(kService);
}

void FakeStatusNotifierWatcher::Unregister()
{
    if (!m_bus.isConnected())
        return;
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service)
{
    registeredNames << service;
    // message() comes from QDBusContext and describes the D-Bus call being served, so the sender's
    // unique name lands at the same index as the name just appended.
    registeredBy << message().service();
    emit StatusNotifierItemRegistered(service);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

} // namespace lumiq::test
