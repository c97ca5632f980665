#pragma once
// A notification server for tests: it owns org.freedesktop.Notifications on
// the bus it is given, records every call, answers Notify with ids of its
// own (1, 2, ...; a replaced notification keeps its id) and emits
// ActionInvoked and NotificationClosed when a test says so. Runs on the
// thread that made it, which must run an event loop while the client waits.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace lumiq::test {

struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    uint answeredId = 0;
};

class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotificationService(QDBusConnection bus, QObject* parent = nullptr);
    ~FakeNotificationService() override;

    // Takes the service name and the object path; false when the bus refused.
    bool Register();
    // Gives the name up again (the object stays, unreachable by name).
    void Unregister();

    void EmitActionInvoked(uint id, const QString& actionKey);
    void EmitClosed(uint id, uint reason = 2);

    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    std::vector<NotifyCall> notifications;
    int capabilityAsks = 0;
    bool refuseNotify = false; // Notify answers with an error (and records nothing)

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    void Emit(const char* name, const QVariantList& arguments);

    QDBusConnection m_bus;
    uint m_lastId = 0;
};

} // namespace lumiq::test
