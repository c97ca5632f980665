/*
 * Implements a fake notification server. Register exports every public slot at a fixed object path
 * and then claims the well-known name. The slots answer client calls and record them for the test,
 * and test-triggered signals go out through Emit on the same bus.
 */
#include "FakeNotificationService.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

namespace lumiq::test {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationService::FakeNotificationService(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{}

FakeNotificationService::~FakeNotificationService() { Unregister(); }

bool FakeNotificationService::Register()
{
    // The && stops at a failed object registration, so the name is never claimed without an object
    // behind it.
    return m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(kService);
}

void FakeNotificationService::Unregister()
{
    // The destructor calls this, so it returns early when the bus is no longer connected.
    if (!m_bus.isConnected())
        return;
    // Releases the name first, then removes the exported object.
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
}

void FakeNotificationService::EmitActionInvoked(uint id, const QString& actionKey)
{
    Emit("ActionInvoked", {id, actionKey});
}

void FakeNotificationService::EmitClosed(uint id, uint reason) { Emit("NotificationClosed", {id, reason}); }

void FakeNotificationService::Emit(const char* name, const QVariantList& arguments)
{
    // The interface argument is the same text as the service name, matching the interface in
    // Q_CLASSINFO.
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QString::fromLatin1(name));
    signal.setArguments(arguments);
    m_bus.send(signal);
}

QStringList FakeNotificationService::GetCapabilities()
{
    ++capabilityAsks;
    return capabilities;
}

uint FakeNotificationService::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                     const QString& summary, const QString& body, const QStringList& actions,
                                     const QVariantMap& hints, int expireTimeout)
{
    if (refuseNotify) {
        // sendErrorReply answers the call through QDBusContext, so the returned 0 is not sent and
        // nothing is recorded.
        sendErrorReply(QDBusError::Failed, QStringLiteral("refused"));
        return 0;
    }
    // A nonzero replacesId is echoed back and does not advance the counter: calls with 0, 0, 1, 0
    // get ids 1, 2, 1, 3.
    const uint id = replacesId != 0 ? replacesId : ++m_lastId;
    notifications.push_back({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
    return id;
}

void FakeNotificationService::CloseNotification(uint id) { EmitClosed(id, 3); }

// The three references become extra output arguments of the D-Bus reply, after the returned name.
QString FakeNotificationService::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("Varnek");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

} // namespace lumiq::test
