// The built program on Wayland: a headless weston compositor, Qt's Wayland
// plugin, a session bus of the test's own with the fake notification server
// (and, where a run asks for it, a fake tray host registry), and the
// loopback fake services.

#include "../gui/FakeNotificationService.h"
#include "../gui/FakeStatusNotifierWatcher.h"
#include "../gui/PrivateSessionBus.h"
#include "ProgramHome.h"

#include "core/AccountKind.h"
#include "tools/FakeServiceServer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace lumiq;
using namespace lumiq::test;

namespace {

const QByteArray kStore = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<set>\r\n"
                          "<item>\r\n<kind>0</kind>\r\n<qqnum>10001</qqnum>\r\n<qqname>wang</qqname>\r\n</item>\r\n"
                          "</set>\r\n";

// What the program's Wayland connection says when its main window becomes
// a toplevel surface (again).
const QByteArray kMainWindowMapped = "set_title(\"Lumiq v1.6\")";

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The entries of a com.canonical.dbusmenu layout, depth first, with their
// ids; a separator is "-". Mnemonics arrive as "_" in that protocol.
void CollectEntries(const QDBusArgument& item, QStringList& labels, QList<int>& ids)
{
    int id = 0;
    QVariantMap properties;
    item.beginStructure();
    item >> id >> properties;
    if (id != 0 && properties.value(QStringLiteral("visible"), true).toBool()) {
        labels << (properties.value(QStringLiteral("type")) == QStringLiteral("separator")
                       ? QStringLiteral("-")
                       : properties.value(QStringLiteral("label")).toString());
        ids << id;
    }
    item.beginArray();
    while (!item.atEnd()) {
        QDBusVariant child;
        item >> child;
        CollectEntries(qvariant_cast<QDBusArgument>(child.variant()), labels, ids);
    }
    item.endArray();
    item.endStructure();
}

// One desktop: weston, a private session bus with a notification server,
// the fake services, and a portable copy of the program with one QQ number.
struct WaylandDesktop {
    ProgramHome home;
    FakeServiceServer services;
    PrivateSessionBus bus;
    std::unique_ptr<FakeNotificationService> notifications;
    QProcess weston;
    QProcessEnvironment env;

    ~WaylandDesktop()
    {
        Stop(weston);
        services.Stop();
    }

    QString Log(int copy) const { return home.Path(QStringLiteral("lumiq-%1.log").arg(copy)); }
    QByteArray Said(int copy) const { return ReadFile(Log(copy)); }

    // Starts a copy of the program whose Wayland requests (WAYLAND_DEBUG)
    // and messages go to Log(copy).
    void StartCopy(QProcess& lumiq, int copy, const QProcessEnvironment& extra = {})
    {
        QProcessEnvironment copyEnv = env;
        for (const QString& name : extra.keys())
            copyEnv.insert(name, extra.value(name));
        lumiq.setProcessEnvironment(copyEnv);
        lumiq.setStandardErrorFile(Log(copy));
        lumiq.start(home.Executable(), {});
    }
};

} // namespace

class WaylandRunTest : public QObject {
    Q_OBJECT
private slots:
    void startsShowsItsWindowAndNotifiesAChange();
    void trayIconIsAStatusNotifierItemWhereAWatcherRuns();
    void secondStartHandsItsActivationTokenToTheHiddenWindow();

private:
    void SetUp(WaylandDesktop& desktop);
    void WaitForMainWindow(WaylandDesktop& desktop, QProcess& lumiq, int copy);
};

void WaylandRunTest::SetUp(WaylandDesktop& desktop)
{
    // A portable copy with one QQ number, refreshing every second.
    ProgramHome& home = desktop.home;
    QVERIFY(home.Prepare(kStore, "[setting]\ntime=1000\n"));

    QVERIFY(desktop.services.Start(0));
    desktop.services.SetOnline(KIND_QQ, "10001", true);
    desktop.services.SetNickname("10001", "wang");

    QVERIFY2(desktop.bus.IsRunning(), "dbus-daemon did not start");
    desktop.notifications = std::make_unique<FakeNotificationService>(
        desktop.bus.Connect(QStringLiteral("notification-server")));
    QVERIFY(desktop.notifications->Register());

    const QString socket = QStringLiteral("lumiq-test-%1").arg(QCoreApplication::applicationPid());
    QProcessEnvironment& env = desktop.env;
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.Path(QStringLiteral("run")));
    env.insert(QStringLiteral("HOME"), home.Path(QStringLiteral("home")));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
        env.remove(QString::fromLatin1(name));

    QProcess& weston = desktop.weston;
    weston.setProcessEnvironment(env);
    weston.setStandardOutputFile(home.Path(QStringLiteral("weston.log")));
    weston.setStandardErrorFile(home.Path(QStringLiteral("weston.log")), QIODevice::Append);
    weston.start(QStringLiteral("weston"),
                 {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + socket,
                  QStringLiteral("--idle-time=0"), QStringLiteral("--no-config")});
    QVERIFY2(weston.waitForStarted(10000), "weston did not start");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.Path(QStringLiteral("run/")) + socket), 20000);

    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), desktop.bus.Address());
    env.insert(QStringLiteral("WAYLAND_DEBUG"),
               QStringLiteral("client")); // the window's requests, on stderr
    env.insert(QStringLiteral("LUMIQ_SERVICES"), QString::fromStdString(desktop.services.BaseUrl()));
    env.insert(QStringLiteral("LUMIQ_AUTO_REFRESH"), QStringLiteral("1"));
    env.insert(QStringLiteral("LUMIQ_AUTO_DISMISS"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.Path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.Path(QStringLiteral("data")));
    for (const char* name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "LUMIQ_QQ_STATUS_URL",
                             "LUMIQ_TAOBAO_STATUS_URL", "LUMIQ_TAOBAO_CHAT_URL", "LUMIQ_ALIBABA_URL",
                             "LUMIQ_QQ_SPACE_URL", "LUMIQ_QQ_FEED_URL", "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        env.remove(QString::fromLatin1(name));
}

// The main window is a top-level surface of the compositor's, with the
// program's caption, and gets a buffer drawn into it.
void WaylandRunTest::WaitForMainWindow(WaylandDesktop& desktop, QProcess& lumiq, int copy)
{
    QVERIFY2(lumiq.waitForStarted(10000), "lumiq did not start");
    QTRY_VERIFY_WITH_TIMEOUT(desktop.Said(copy).contains(kMainWindowMapped), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(desktop.Said(copy).contains(".attach(wl_buffer@"), 30000);
    QCOMPARE(lumiq.state(), QProcess::Running);
}

void WaylandRunTest::startsShowsItsWindowAndNotifiesAChange()
{
    WaylandDesktop desktop;
    SetUp(desktop);
    if (QTest::currentTestFailed())
        return;
    QProcess lumiq;
    desktop.StartCopy(lumiq, 1);
    WaitForMainWindow(desktop, lumiq, 1);
    if (QTest::currentTestFailed())
        return;

    // The first pass reminds nothing; the change found by a later one is
    // sent as a notification.
    const auto& sent = desktop.notifications->notifications;
    QTest::qWait(1500);
    QCOMPARE(sent.size(), std::size_t(0));
    desktop.services.SetOnline(KIND_QQ, "10001", false);
    QTRY_VERIFY_WITH_TIMEOUT(!sent.empty(), 30000);
    QCOMPARE(sent[0].summary, QStringLiteral(u"10001 (wang) 下线了"));
    QCOMPARE(sent[0].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("lumiq"));
    QCOMPARE(lumiq.state(), QProcess::Running);

    Stop(lumiq);
    // The exit code is not judged here: the other end-to-end runs check a
    // clean exit, and the Wayland client libraries keep allocations that a
    // leak-checking build would count against the program.
}

// With a tray host's registry on the bus the icon is an item of its own
// there: it registers, a host's Activate (what a click on the icon sends)
// hides and restores the window as a click on the X11 icon does, and its
// exported menu is the tray menu.
void WaylandRunTest::trayIconIsAStatusNotifierItemWhereAWatcherRuns()
{
    WaylandDesktop desktop;
    SetUp(desktop);
    if (QTest::currentTestFailed())
        return;
    QDBusConnection host = desktop.bus.Connect(QStringLiteral("tray-host"));
    FakeStatusNotifierWatcher watcher(host);
    QVERIFY(watcher.Register());

    QProcess lumiq;
    desktop.StartCopy(lumiq, 1);
    WaitForMainWindow(desktop, lumiq, 1);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(watcher.registeredNames.size(), 1, 30000);
    // Named by the bus name it is reached at (here the program's own
    // connection), or by a path on that connection.
    const QString item = watcher.registeredNames.first();
    QCOMPARE(item, watcher.registeredBy.first());

    auto call = [&](const QString& path, const QString& interface, const QString& method,
                    const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(item, path, interface, method);
        message.setArguments(arguments);
        // Waits with the event loop running: the program may ask the fake
        // watcher, which lives on this thread, before it answers.
        QDBusPendingCall pending = host.asyncCall(message, 10000);
        QDeadlineTimer deadline(15000);
        while (!pending.isFinished() && !deadline.hasExpired())
            QTest::qWait(20);
        return pending.reply();
    };
    const QString itemPath = QStringLiteral("/StatusNotifierItem");
    const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

    // The item names the program and points at its menu.
    QDBusMessage reply = call(itemPath, properties, QStringLiteral("Get"), {itemInterface, QStringLiteral("Menu")});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QString menuPath =
        qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant()).path();
    QVERIFY(!menuPath.isEmpty());
    QStringList labels;
    QList<int> ids;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            reply = call(menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                         {0, -1, QStringList()});
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
                return false;
            labels.clear();
            ids.clear();
            CollectEntries(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), labels, ids);
            return !labels.isEmpty();
        }(),
        10000);
    // The pause submenu's entries follow it; "恢复提醒" is hidden until paused.
    QCOMPARE(labels,
             (QStringList{QStringLiteral(u"显示窗口(_S)"), QStringLiteral(u"刷新(_R)"), QStringLiteral(u"暂停提醒"),
                          QStringLiteral(u"30 分钟"), QStringLiteral(u"1 小时"), QStringLiteral(u"到明天早上 (08:00)"),
                          QStringLiteral(u"设置(_T)"), QStringLiteral("-"), QStringLiteral(u"退出(_X)")}));

    // A click on the shown window's icon hides it (its toplevel goes), the
    // next one brings it back as a toplevel with the program's caption.
    const QRegularExpression toplevelGone(QStringLiteral("xdg_toplevel@\\d+\\.destroy\\(\\)"));
    QCOMPARE(desktop.Said(1).count(kMainWindowMapped), qsizetype(1));
    reply = call(itemPath, itemInterface, QStringLiteral("Activate"), {0, 0});
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(desktop.Said(1)).contains(toplevelGone), 10000);
    QCOMPARE(call(itemPath, itemInterface, QStringLiteral("Activate"), {0, 0}).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE_WITH_TIMEOUT(desktop.Said(1).count(kMainWindowMapped), qsizetype(2), 10000);
    QCOMPARE(lumiq.state(), QProcess::Running);

    // The menu's entries act: a click on "退出(_X)" in the host's menu ends
    // the program as the tray menu does.
    QCOMPARE(call(menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
                  {ids.last(), QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
                 .type(),
             QDBusMessage::ReplyMessage);
    QVERIFY(lumiq.waitForFinished(20000));
    QCOMPARE(lumiq.exitStatus(), QProcess::NormalExit);
}

// A second start launched with an activation token: the running copy gets
// the token, maps its hidden window again and asks the compositor to
// activate it with that token where the compositor offers activation.
void WaylandRunTest::secondStartHandsItsActivationTokenToTheHiddenWindow()
{
    WaylandDesktop desktop;
    SetUp(desktop);
    if (QTest::currentTestFailed())
        return;
    // A tray host, so that the window can hide to the tray.
    QDBusConnection host = desktop.bus.Connect(QStringLiteral("tray-host"));
    FakeStatusNotifierWatcher watcher(host);
    QVERIFY(watcher.Register());

    QProcessEnvironment tellTokens;
    tellTokens.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lumiq.activation.debug=true"));
    QProcess first;
    desktop.StartCopy(first, 1, tellTokens);
    WaitForMainWindow(desktop, first, 1);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(watcher.registeredNames.size(), 1, 30000);
    QDBusMessage activate = QDBusMessage::createMethodCall(
        watcher.registeredNames.first(), QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate.setArguments({0, 0});
    QVERIFY(host.send(activate));
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(desktop.Said(1))
                                 .contains(QRegularExpression(QStringLiteral("xdg_toplevel@\\d+\\.destroy\\(\\)"))),
                             10000);

    const QString token = QStringLiteral("launcher-token-%1").arg(QCoreApplication::applicationPid());
    QProcessEnvironment launched;
    launched.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), token);
    QProcess second;
    desktop.StartCopy(second, 2, launched);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(desktop.Said(1).count(kMainWindowMapped), qsizetype(2), 10000);
    const QByteArray said = desktop.Said(1);
    QVERIFY2(said.contains("raising the window with the activation token \"" + token.toLatin1() + '"'),
             "the running copy did not get the token");
    // Where the compositor offers activation the token goes to it with the
    // window's surface (headless weston 10 offers none).
    if (said.contains("\"xdg_activation_v1\"")) {
        QVERIFY(said.contains("xdg_activation_v1@"));
        QVERIFY(said.contains(".activate(\"" + token.toLatin1() + "\", wl_surface@"));
    }
    QCOMPARE(first.state(), QProcess::Running);
    Stop(first);
}

QTEST_MAIN(WaylandRunTest)
#include "WaylandRunTest.moc"
