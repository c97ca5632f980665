#pragma once
// A tray host's registry for tests: it owns org.kde.StatusNotifierWatcher on
// the bus it is given and records every item that registers. It reports a
// host as present, as a desktop panel's watcher does, so that programs put
// their tray icon there. Runs on the thread that made it, which must run an
// event loop while a client waits.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

namespace lumiq::test {

class FakeStatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    explicit FakeStatusNotifierWatcher(QDBusConnection bus, QObject* parent = nullptr);
    ~FakeStatusNotifierWatcher() override;

    // Takes the service name and the object path; false when the bus refused.
    bool Register();
    void Unregister();

    // What each RegisterStatusNotifierItem call named, in order: a bus name,
    // or an object path on the caller's connection.
    QStringList registeredNames;
    // The unique bus name of each caller, beside registeredNames.
    QStringList registeredBy;

    QStringList RegisteredStatusNotifierItems() const { return registeredNames; }
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QDBusConnection m_bus;
};

} // namespace lumiq::test
