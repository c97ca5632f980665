// The built program on Wayland: a headless weston compositor, Qt's Wayland
// plugin, a session bus of the test's own with the fake notification server,
// and the loopback fake services. The program must start, put up its main
// window and send the desktop notification when a contact's state changes.

#include "../gui/FakeNotificationService.h"
#include "../gui/PrivateSessionBus.h"

#include "core/AccountKind.h"
#include "tools/FakeServiceServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace lumiq;
using namespace lumiq::test;

namespace {

const QByteArray kStore =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<set>\r\n"
    "<item>\r\n<kind>0</kind>\r\n<qqnum>10001</qqnum>\r\n<qqname>wang</qqname>\r\n</item>\r\n"
    "</set>\r\n";

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void Stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class WaylandRunTest : public QObject {
    Q_OBJECT
private slots:
    void startsShowsItsWindowAndNotifiesAChange();
};

void WaylandRunTest::startsShowsItsWindowAndNotifiesAChange() {
    QTemporaryDir rootDir;
    QVERIFY(rootDir.isValid());
    const QDir root(rootDir.path());
    for (const char* dir : {"bin", "run", "config/Varnek", "data", "home"})
        QVERIFY(root.mkpath(QString::fromLatin1(dir)));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A portable copy with one QQ number, refreshing every second.
    const QString exe = root.filePath(QStringLiteral("bin/lumiq"));
    QVERIFY(QFile::copy(QStringLiteral(LUMIQ_BINARY_DIR "/app/lumiq"), exe));
    QVERIFY(WriteFile(root.filePath(QStringLiteral("bin/setting.xml")), kStore));
    QVERIFY(WriteFile(root.filePath(QStringLiteral("config/Varnek/lumiq.conf")),
                      "[setting]\ntime=1000\n"));

    FakeServiceServer services;
    QVERIFY(services.Start(0));
    services.SetOnline(KIND_QQ, "10001", true);
    services.SetNickname("10001", "wang");

    PrivateSessionBus bus;
    QVERIFY2(bus.IsRunning(), "dbus-daemon did not start");
    FakeNotificationService notifications(bus.Connect(QStringLiteral("notification-server")));
    QVERIFY(notifications.Register());

    const QString socket = QStringLiteral("lumiq-test-%1").arg(QCoreApplication::applicationPid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
        env.remove(QString::fromLatin1(name));

    QProcess weston;
    weston.setProcessEnvironment(env);
    weston.setStandardOutputFile(root.filePath(QStringLiteral("weston.log")));
    weston.setStandardErrorFile(root.filePath(QStringLiteral("weston.log")), QIODevice::Append);
    weston.start(QStringLiteral("weston"),
                 {QStringLiteral("--backend=headless-backend.so"),
                  QStringLiteral("--socket=") + socket, QStringLiteral("--idle-time=0"),
                  QStringLiteral("--no-config")});
    QVERIFY2(weston.waitForStarted(10000), "weston did not start");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(root.filePath(QStringLiteral("run/")) + socket), 20000);

    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    env.insert(QStringLiteral("WAYLAND_DEBUG"),
               QStringLiteral("client")); // the window's requests, on stderr
    env.insert(QStringLiteral("LUMIQ_SERVICES"), QString::fromStdString(services.BaseUrl()));
    env.insert(QStringLiteral("LUMIQ_AUTO_REFRESH"), QStringLiteral("1"));
    env.insert(QStringLiteral("LUMIQ_AUTO_DISMISS"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    for (const char* name :
         {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "LUMIQ_QQ_STATUS_URL",
          "LUMIQ_TAOBAO_STATUS_URL", "LUMIQ_TAOBAO_CHAT_URL", "LUMIQ_ALIBABA_URL",
          "LUMIQ_QQ_SPACE_URL", "LUMIQ_QQ_FEED_URL"})
        env.remove(QString::fromLatin1(name));

    QProcess lumiq;
    lumiq.setProcessEnvironment(env);
    const QString log = root.filePath(QStringLiteral("lumiq.log"));
    lumiq.setStandardErrorFile(log);
    lumiq.start(exe, {});
    QVERIFY2(lumiq.waitForStarted(10000), "lumiq did not start");
    auto said = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The main window is a top-level surface of the compositor's, with the
    // program's caption, and gets a buffer drawn into it.
    QTRY_VERIFY_WITH_TIMEOUT(said().contains("set_title(\"Lumiq v1.6\")"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(said().contains(".attach(wl_buffer@"), 30000);
    QCOMPARE(lumiq.state(), QProcess::Running);

    // The first pass reminds nothing; the change found by a later one is
    // sent as a notification.
    QTest::qWait(1500);
    QCOMPARE(notifications.notifications.size(), std::size_t(0));
    services.SetOnline(KIND_QQ, "10001", false);
    QTRY_VERIFY_WITH_TIMEOUT(!notifications.notifications.empty(), 30000);
    QCOMPARE(notifications.notifications[0].summary, QStringLiteral(u"10001 (wang) 下线了"));
    QCOMPARE(notifications.notifications[0].hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("lumiq"));
    QCOMPARE(lumiq.state(), QProcess::Running);

    Stop(lumiq);
    // The exit code is not judged here: the other end-to-end runs check a
    // clean exit, and the Wayland client libraries keep allocations that a
    // leak-checking build would count against the program.
    Stop(weston);
    services.Stop();
}

QTEST_MAIN(WaylandRunTest)
#include "WaylandRunTest.moc"
