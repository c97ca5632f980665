/*
 * Starts a private dbus-daemon for one test and hands out connections to it. The constructor
 * writes one .service file per activatable name and a bus configuration into a temporary
 * directory, then launches the daemon with that configuration and reads the address it prints. If
 * any step fails, the constructor returns early and the address stays empty, which is what
 * IsRunning checks. Connect records every connection name so that the destructor can disconnect
 * them all before it stops the daemon, first with terminate and then with kill.
 */
#include "PrivateSessionBus.h"

#include <QDeadlineTimer>
#include <QFile>

#include <csignal>
#include <sys/prctl.h>

namespace lumiq::test {
namespace {

// One directory serves as both the socket directory of the listen address and the only service
// directory. So the only services that can be activated are those the constructor writes there.
QString Config(const QString& serviceDir)
{
    return QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                          "Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig>\n"
                          "  <type>session</type>\n"
                          "  <listen>unix:tmpdir=%1</listen>\n"
                          "  <auth>EXTERNAL</auth>\n"
                          "  <servicedir>%2</servicedir>\n"
                          "  <policy context=\"default\">\n"
                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                          "    <allow eavesdrop=\"true\"/>\n"
                          "    <allow own=\"*\"/>\n"
                          "  </policy>\n"
                          "</busconfig>\n")
        .arg(serviceDir, serviceDir);
}

bool WriteFile(const QString& path, const QString& text)
{
    QFile file(path);
    // Returns true only when the file opens for writing and write does not return -1.
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

} // namespace

PrivateSessionBus::PrivateSessionBus(const QStringList& activatable)
{
    if (!m_dir.isValid())
        return;
    const QString services = m_dir.path();
    for (const QString& name : activatable) {
        WriteFile(services + u'/' + name + QStringLiteral(".service"),
                  QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2/no-such-program\n").arg(name, services));
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    if (!WriteFile(config, Config(services)))
        return;
    // Ends with the test, also when the test itself is killed or crashes.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                                   QStringLiteral("--config-file=") + config});
    if (!m_daemon.waitForStarted(10000))
        return;
    QByteArray line;
    QDeadlineTimer deadline(10000);
    // --print-address writes the address followed by a newline. The loop polls every 100 ms until
    // a newline arrives, the 10 s deadline passes, or the daemon exits.
    while (!line.contains('\n') && !deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
        m_daemon.waitForReadyRead(100);
        line += m_daemon.readAllStandardOutput();
    }
    // trimmed drops the trailing newline, so the address can be passed straight to connectToBus.
    m_address = QString::fromUtf8(line.trimmed());
}

PrivateSessionBus::~PrivateSessionBus()
{
    // The recorded connections are closed while the daemon still runs.
    for (const QString& name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // terminate asks the daemon to stop; if it has not exited within 5 s, it is killed and
        // given another 5 s.
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

QDBusConnection PrivateSessionBus::Connect(const QString& name)
{
    // The name is recorded before connecting, so the destructor disconnects it even if the
    // connection failed.
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

} // namespace lumiq::test
