#pragma once
// A session bus of the test's own: a dbus-daemon started for the test with a
// configuration that knows no system services (so nothing real is activated
// on it), ended when the object goes. Connections made with Connect are
// closed first.

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace lumiq::test {

class PrivateSessionBus {
public:
    // activatable: service names the bus offers to start on demand (their
    // program does not exist: a call to one fails).
    explicit PrivateSessionBus(const QStringList& activatable = {});
    ~PrivateSessionBus();

    bool IsRunning() const { return !m_address.isEmpty(); }
    const QString& Address() const { return m_address; }
    // A new connection to the bus under a name of its own.
    QDBusConnection Connect(const QString& name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace lumiq::test
