// Reminders through the desktop's notification service, with the real
// components: a session bus of the test's own (dbus-daemon), a fake
// notification server on it, and the main window against the loopback fake
// services, as a user's state change reaches it.

#include "FakeNotificationService.h"
#include "PrivateSessionBus.h"

#include "app/CSetting.h"
#include "app/CZolvDlg.h"
#include "controls/CSkinButton.h"
#include "core/AccountKind.h"
#include "core/ServiceEndpoints.h"
#include "monitor/CRemind.h"
#include "monitor/NotificationReminder.h"
#include "monitor/RefreshWorker.h"
#include "monitor/ReminderText.h"
#include "platform/GbkQString.h"
#include "platform/IPreferences.h"
#include "platform/ReminderSound.h"
#include "platform/ShellOpen.h"
#include "tests/support/Child.h"
#include "tests/support/MainWindowDesk.h"
#include "tests/support/WidgetNames.h"
#include "tools/FakeServiceServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

using namespace lumiq;
using namespace lumiq::test;

namespace {

// Builds a reminder as a refresh would, with every service endpoint at one fixed base address so
// the expected addresses can be derived the same way; only QQ accounts get a space address, which
// the Taobao space row relies on.
Reminder MakeReminder(AccountKind kind, const std::string& account, bool online)
{
    const ServiceEndpoints endpoints = ServiceEndpoints::AllAt("http://127.0.0.1:9");
    Reminder r;
    r.gbkText = BuildReminderText(account, "Bo", online);
    r.chatUrl = GetChatUrl(endpoints, kind, account);
    if (kind == KIND_QQ)
        r.spaceUrl = GetSpaceUrl(endpoints, account);
    r.kind = kind;
    r.account = account;
    r.online = online;
    return r;
}

} // namespace

class NotificationReminderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serviceIsSeenRunningOrActivatable();
    void secondPassChangeSendsExactlyOneNotification();
    void chatActionOpensTheChatAddressThroughTheShell();
    void actionsOpenTheirAddresses_data();
    void actionsOpenTheirAddresses();
    void oneNotificationPerContact();
    void noActionsWithoutTheActionsCapability();
    void whichSinkServes_data();
    void whichSinkServes();
    void refusedNotificationGoesToTheWindow();
    void settingsBoxFollowsTheService();

private:
    void OpenWindow(bool wayland);
    void ChangeQqContact();
    NotificationReminder& Sink();

    // One dbus-daemon serves the whole run; it is started in initTestCase, and each case connects
    // to it afresh.
    std::unique_ptr<PrivateSessionBus> m_bus;
    // Replaced in init with the case's own client connection before any case uses it.
    QDBusConnection m_clientBus{QString()};
    std::unique_ptr<FakeNotificationService> m_service;
    // The main window's world, and the fakes the sink is given too.
    std::unique_ptr<MainWindowDesk> m_desk;
    // Created lazily by Sink(), so cases that only use the window never build a standalone sink.
    std::unique_ptr<NotificationReminder> m_sink;
    std::unique_ptr<FakeServiceServer> m_server;
    ServiceEndpoints m_endpoints;
    std::unique_ptr<CZolvDlg> m_dlg;
    // Counts init calls so each case's connection names are unique, for example client-3 and
    // server-3 in the third case.
    int m_connections = 0;
};

void NotificationReminderTest::initTestCase()
{
    m_bus = std::make_unique<PrivateSessionBus>();
    QVERIFY2(m_bus->IsRunning(), "dbus-daemon did not start");
}

void NotificationReminderTest::init()
{
    // Fresh connections per case: the client's "capabilities once" and its
    // notification ids start anew, like a new run of the program.
    ++m_connections;
    m_clientBus = m_bus->Connect(QStringLiteral("client-%1").arg(m_connections));
    QVERIFY(m_clientBus.isConnected());
    m_service = std::make_unique<FakeNotificationService>(
        m_bus->Connect(QStringLiteral("server-%1").arg(m_connections)));
    // Register must succeed so every case starts with the notification service present; cases that
    // want it absent call Unregister themselves.
    QVERIFY(m_service->Register());
    m_desk = std::make_unique<MainWindowDesk>();
}

void NotificationReminderTest::cleanup()
{
    // The window and the sink go first, since both use the desk's shell and sound and the client
    // bus; the HTTP fake is stopped before the desk and the service are released.
    m_dlg.reset();
    m_sink.reset();
    if (m_server) {
        m_server->Stop();
        m_server.reset();
    }
    m_desk.reset();
    m_service.reset();
}

NotificationReminder& NotificationReminderTest::Sink()
{
    // The sink shares the desk's recording shell and sound, so its opens and plays show up in the
    // same place as the window's.
    if (!m_sink)
        m_sink = std::make_unique<NotificationReminder>(
            m_clientBus, NotificationReminder::Options{&m_desk->shell, &m_desk->sound, {}});
    return *m_sink;
}

void NotificationReminderTest::OpenWindow(bool wayland)
{
    m_dlg.reset(); // an earlier window on the same data folder ends first
    m_server = std::make_unique<FakeServiceServer>();
    // BaseUrl is known only after Start succeeds, so the endpoints and the window options are
    // derived from it afterwards.
    QVERIFY(m_server->Start(0));
    m_server->SetOnline(KIND_QQ, "10001", true);
    m_server->SetNickname("10001", "老王");
    m_endpoints = ServiceEndpoints::AllAt(m_server->BaseUrl());
    // The store holds the QQ contact the server reports online with its nickname, plus a Taobao
    // entry whose state this test never changes.
    QVERIFY(m_desk->WriteStore({{KIND_QQ, "10001", "老王"}, {KIND_TAOBAO, "shop", ""}}));
    CZolvDlg::Options options = m_desk->Options(m_server->BaseUrl());
    // With auto refresh off, passes happen only on opening and on the refresh button, so each case
    // decides when a change is found.
    options.autoRefresh = false;
    options.notificationBus = m_clientBus;
    options.wayland = wayland;
    m_dlg = std::make_unique<CZolvDlg>(options);
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    // The first pass, which reminds nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!m_dlg->Worker().IsWorkerRunning(), 20000);
}

// 10001 goes offline and a second pass finds it.
void NotificationReminderTest::ChangeQqContact()
{
    m_server->SetOnline(KIND_QQ, "10001", false);
    // The refresh button starts the second pass; waiting for the worker to stop means the change
    // has been handled before the caller checks.
    QTest::mouseClick(Child<QPushButton>(m_dlg.get(), kBtnRefresh), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_dlg->Worker().IsWorkerRunning(), 20000);
}

void NotificationReminderTest::serviceIsSeenRunningOrActivatable()
{
    // The service registered in init is running, so it counts as available; after Unregister
    // nothing owns the name and this bus cannot start one.
    QVERIFY(Sink().IsServiceAvailable());
    m_service->Unregister();
    QVERIFY(!Sink().IsServiceAvailable());

    // A bus that would start a notification server on the first call.
    PrivateSessionBus activating({QStringLiteral("org.freedesktop.Notifications")});
    QVERIFY(activating.IsRunning());
    NotificationReminder onDemand(activating.Connect(QStringLiteral("activating-client")),
                                  {&m_desk->shell, &m_desk->sound, {}});
    // Nothing owns the name yet, but this bus can activate it, which also counts as available.
    QVERIFY(onDemand.IsServiceAvailable());

    // A connection name that was never opened gives a disconnected bus, which reports unavailable
    // instead of failing.
    NotificationReminder noBus(QDBusConnection(QStringLiteral("never-connected")),
                               {&m_desk->shell, &m_desk->sound, {}});
    QVERIFY(!noBus.IsServiceAvailable());
}

void NotificationReminderTest::secondPassChangeSendsExactlyOneNotification()
{
    OpenWindow(true);
    QCOMPARE(m_service->notifications.size(), std::size_t(0));
    ChangeQqContact();
    QTRY_COMPARE(m_service->notifications.size(), std::size_t(1));
    QTest::qWait(200); // nothing else follows
    QCOMPARE(m_service->notifications.size(), std::size_t(1));

    const NotifyCall n = m_service->notifications[0]; // a copy: more calls follow
    QCOMPARE(n.summary, QStringLiteral(u"10001 (老王) 下线了"));
    QCOMPARE(n.body, QStringLiteral(u"QQ号"));
    QCOMPARE(n.appIcon, QStringLiteral("lumiq"));
    // A replacesId of 0 asks the server for a new notification, and an expireTimeout of -1 leaves
    // the timeout to the server.
    QCOMPARE(n.replacesId, 0u);
    QCOMPARE(n.expireTimeout, -1);
    QCOMPARE(n.hints.value(QStringLiteral("category")).toString(), QStringLiteral("presence.offline"));
    QCOMPARE(n.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("lumiq"));
    // suppress-sound is set because the program plays its own sound, which is checked below.
    QCOMPARE(n.hints.value(QStringLiteral("suppress-sound")).toBool(), true);
    // Actions come as key and label pairs: default and chat share the chat label, and space has
    // its own; space appears because this is a QQ contact.
    QCOMPARE(n.actions, (QStringList{QStringLiteral("default"), QStringLiteral(u"交谈"), QStringLiteral("chat"),
                                     QStringLiteral(u"交谈"), QStringLiteral("space"), QStringLiteral(u"访问空间")}));
    // The program's own sound still plays; the window stays hidden.
    QTRY_COMPARE(m_desk->sound.Plays(), 1);
    QVERIFY(!m_dlg->Remind()->isVisible());

    // Coming back online: the same contact's notification is replaced.
    m_server->SetOnline(KIND_QQ, "10001", true);
    QTest::mouseClick(Child<QPushButton>(m_dlg.get(), kBtnRefresh), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->notifications.size(), std::size_t(2), 20000);
    const NotifyCall back = m_service->notifications[1];
    QCOMPARE(back.summary, QStringLiteral(u"10001 (老王)  上线了"));
    QCOMPARE(back.hints.value(QStringLiteral("category")).toString(), QStringLiteral("presence.online"));
    // The online notification replaces the offline one by the id the server answered for it, and
    // the capabilities were asked for only once across both.
    QCOMPARE(back.replacesId, n.answeredId);
    QCOMPARE(m_service->capabilityAsks, 1);
}

void NotificationReminderTest::chatActionOpensTheChatAddressThroughTheShell()
{
    OpenWindow(true);
    ChangeQqContact();
    QTRY_COMPARE(m_service->notifications.size(), std::size_t(1));
    // The server signals the action with the id it returned, and the sink must map that id back to
    // the reminder and open its chat address through the shell.
    m_service->EmitActionInvoked(m_service->notifications[0].answeredId, QStringLiteral("chat"));
    QTRY_COMPARE(m_desk->shell.opened.size(), std::size_t(1));
    QCOMPARE(m_desk->shell.opened[0], GetChatUrl(m_endpoints, KIND_QQ, "10001"));
}

void NotificationReminderTest::actionsOpenTheirAddresses_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("ours");     // the id is one of our notifications
    QTest::addColumn<QString>("opens"); // "chat", "space" or "" (nothing)
    QTest::newRow("default opens the chat") << KIND_QQ << "default" << true << "chat";
    QTest::newRow("chat opens the chat") << KIND_TAOBAO << "chat" << true << "chat";
    QTest::newRow("space opens the personal space") << KIND_QQ << "space" << true << "space";
    QTest::newRow("space of a Taobao account: nothing") << KIND_TAOBAO << "space" << true << "";
    QTest::newRow("unknown action: nothing") << KIND_QQ << "dismiss" << true << "";
    QTest::newRow("another program's notification: nothing") << KIND_QQ << "default" << false << "";
}

void NotificationReminderTest::actionsOpenTheirAddresses()
{
    QFETCH(int, kind);
    QFETCH(QString, action);
    QFETCH(bool, ours);
    QFETCH(QString, opens);
    const Reminder reminder = MakeReminder(kind, "7788", true);
    Sink().ShowReminder(reminder);
    QTRY_COMPARE(m_service->notifications.size(), std::size_t(1));
    const uint id = m_service->notifications[0].answeredId;
    // id + 100 was never answered to this client, so the sink must ignore the action.
    m_service->EmitActionInvoked(ours ? id : id + 100, action);
    // A signal that opens nothing shows only by its absence: a later one
    // that does open is the fence.
    m_service->EmitActionInvoked(id, QStringLiteral("chat"));
    // Waiting until the fence's chat address is the last one opened means any address the first
    // signal opened is already recorded.
    QTRY_VERIFY(!m_desk->shell.opened.empty() && m_desk->shell.opened.back() == reminder.chatUrl);
    std::vector<std::string> expected;
    // Worked: the QQ space row expects [spaceUrl, chatUrl]; the Taobao space row expects only
    // [chatUrl], since MakeReminder sets no space address for it.
    if (opens == QLatin1String("chat"))
        expected.push_back(reminder.chatUrl);
    else if (opens == QLatin1String("space"))
        expected.push_back(reminder.spaceUrl);
    expected.push_back(reminder.chatUrl); // the fence
    QCOMPARE(m_desk->shell.opened, expected);
}

void NotificationReminderTest::oneNotificationPerContact()
{
    NotificationReminder& sink = Sink();
    // Two changes of one contact before the server has answered either:
    // the second waits for the first's id and replaces it.
    sink.ShowReminder(MakeReminder(KIND_QQ, "1", false));
    sink.ShowReminder(MakeReminder(KIND_QQ, "1", true));
    // Another contact in the same pass is a notification of its own.
    sink.ShowReminder(MakeReminder(KIND_TAOBAO, "1", true));
    // Worked ordering: notifications arrive as [QQ offline, Taobao, QQ online], because the second
    // QQ change waits for the first's id while Taobao goes out at once.
    QTRY_COMPARE(m_service->notifications.size(), std::size_t(3));
    const auto& n = m_service->notifications;
    QCOMPARE(n[0].summary, QStringFromGbk(BuildReminderText("1", "Bo", false)));
    QCOMPARE(n[0].replacesId, 0u);
    QCOMPARE(n[1].body, QStringLiteral(u"淘宝账号"));
    QCOMPARE(n[1].replacesId, 0u);
    // The two contacts got separate ids from the server.
    QVERIFY(n[1].answeredId != n[0].answeredId);
    QCOMPARE(n[2].summary, QStringFromGbk(BuildReminderText("1", "Bo", true)));
    QCOMPARE(n[2].replacesId, n[0].answeredId);
    QTRY_COMPARE(m_desk->sound.Plays(), 3);
    // Three notifications but one capability query: the answer is kept for the life of the
    // connection.
    QCOMPARE(m_service->capabilityAsks, 1);

    // Once the user closed it, the contact's next change is a new one.
    const uint qqId = n[0].answeredId;
    m_service->EmitClosed(qqId);
    // The short wait lets the Closed signal reach the sink before the next reminder, so that
    // reminder does not replace the closed id.
    QTest::qWait(100);
    sink.ShowReminder(MakeReminder(KIND_QQ, "1", false));
    QTRY_COMPARE(m_service->notifications.size(), std::size_t(4));
    QCOMPARE(m_service->notifications[3].replacesId, 0u);
    // Its actions left with it.
    m_service->EmitActionInvoked(qqId, QStringLiteral("chat"));
    m_service->EmitActionInvoked(m_service->notifications[3].answeredId, QStringLiteral("space"));
    // Only one address opens: the chat action on the closed id is ignored, and the space action on
    // the new id opens the QQ space address.
    QTRY_COMPARE(m_desk->shell.opened.size(), std::size_t(1));
    QCOMPARE(m_desk->shell.opened[0], MakeReminder(KIND_QQ, "1", false).spaceUrl);

    // A reminder without sound: notified, and the program's own sound stays quiet.
    const int plays = m_desk->sound.Plays();
    Reminder quiet = MakeReminder(KIND_ALIBABA, "2", true);
    // With sound off, the notification still goes out and only the program's own sound is skipped.
    quiet.sound = false;
    sink.ShowReminder(quiet);
    QTRY_COMPARE(m_service->notifications.size(), std::size_t(5));
    QTest::qWait(100);
    QCOMPARE(m_desk->sound.Plays(), plays);
}

void NotificationReminderTest::noActionsWithoutTheActionsCapability()
{
    // Without actions in the capability list no action pairs are sent, and the list is still asked
    // for only once across both reminders.
    m_service->capabilities = {QStringLiteral("body"), QStringLiteral("persistence")};
    Sink().ShowReminder(MakeReminder(KIND_QQ, "1", true));
    Sink().ShowReminder(MakeReminder(KIND_QQ, "2", true));
    QTRY_COMPARE(m_service->notifications.size(), std::size_t(2));
    QVERIFY(m_service->notifications[0].actions.isEmpty());
    QVERIFY(m_service->notifications[1].actions.isEmpty());
    QCOMPARE(m_service->capabilityAsks, 1);
}

void NotificationReminderTest::whichSinkServes_data()
{
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<int>("storedNotify"); // -1: never stored
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("notification"); // else the window
    // Worked: on X11 the window is the default and notify=1 opts into the service; on Wayland the
    // service is the default and notify=0 opts out; both rows without a service fall back to the
    // window.
    QTest::newRow("X11 by default: the window") << false << -1 << true << false;
    QTest::newRow("X11, notify=0: the window") << false << 0 << true << false;
    QTest::newRow("X11, notify=1: the service") << false << 1 << true << true;
    QTest::newRow("X11, notify=1, no service: the window") << false << 1 << false << false;
    QTest::newRow("Wayland by default: the service") << true << -1 << true << true;
    QTest::newRow("Wayland, notify=0: the window") << true << 0 << true << false;
    QTest::newRow("Wayland, no service: the window") << true << -1 << false << false;
}

void NotificationReminderTest::whichSinkServes()
{
    QFETCH(bool, wayland);
    QFETCH(int, storedNotify);
    QFETCH(bool, service);
    QFETCH(bool, notification);
    // A value of -1 leaves the preference unwritten, so the platform default decides.
    if (storedNotify >= 0)
        m_desk->prefs.WritePreference("setting", "notify", storedNotify);
    if (!service)
        m_service->Unregister();
    OpenWindow(wayland);
    // The reminder window claims a position only on X11.
    QCOMPARE(m_dlg->Remind()->ClaimsPosition(), !wayland);
    ChangeQqContact();
    if (notification) {
        QTRY_COMPARE(m_service->notifications.size(), std::size_t(1));
        QVERIFY(!m_dlg->Remind()->isVisible());
    } else {
        QTRY_VERIFY(m_dlg->Remind()->isVisible());
        QCOMPARE(m_dlg->Remind()->MessageText(), QStringLiteral(u"10001 (老王) 下线了"));
        // An absence cannot be awaited, so a short wait comes before checking that no notification
        // arrived.
        QTest::qWait(100);
        QCOMPARE(m_service->notifications.size(), std::size_t(0));
    }
    // Whichever sink serves, exactly one sound plays for the change.
    QTRY_COMPARE(m_desk->sound.Plays(), 1);
}

void NotificationReminderTest::refusedNotificationGoesToTheWindow()
{
    // The fake server rejects Notify calls, so the window must take the reminder.
    m_service->refuseNotify = true;
    OpenWindow(true);
    ChangeQqContact();
    QTRY_VERIFY(m_dlg->Remind()->isVisible());
    QCOMPARE(m_dlg->Remind()->MessageText(), QStringLiteral(u"10001 (老王) 下线了"));
    QCOMPARE(m_dlg->Remind()->Link(), GetChatUrl(m_endpoints, KIND_QQ, "10001"));
    QCOMPARE(m_desk->sound.Plays(), 1); // the window's, once

    // A service that fails to start is the same to the user.
    PrivateSessionBus activating({QStringLiteral("org.freedesktop.Notifications")});
    QVERIFY(activating.IsRunning());
    std::vector<std::string> fallenBack;
    NotificationReminder::Options options{&m_desk->shell, &m_desk->sound, {}};
    // A fallback that records, instead of a window, shows what the sink gave up on.
    options.fallback = [&](const Reminder& r) { fallenBack.push_back(r.gbkText); };
    NotificationReminder onDemand(activating.Connect(QStringLiteral("activating-client-2")), options);
    const Reminder reminder = MakeReminder(KIND_TAOBAO, "shop", true);
    onDemand.ShowReminder(reminder);
    // The long timeout allows for the failed activation attempt to finish before the fallback
    // runs.
    QTRY_COMPARE_WITH_TIMEOUT(fallenBack.size(), std::size_t(1), 15000);
    QCOMPARE(fallenBack[0], reminder.gbkText);
    QCOMPARE(m_desk->sound.Plays(), 1); // left to the fallback
}

void NotificationReminderTest::settingsBoxFollowsTheService()
{
    // One round runs with the service present and one after unregistering it; each opens a fresh
    // window and stops the server at its end.
    for (bool service : {true, false}) {
        if (!service)
            m_service->Unregister();
        OpenWindow(true);
        bool seen = false;
        // The settings dialog is modal, so OnCommand below blocks in the dialog's event loop; this
        // zero-delay timer runs inside that loop to inspect the dialog and close it.
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            auto* dialog = qobject_cast<CSetting*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            auto* box = Child<QCheckBox>(dialog, kCheckNotify);
            QVERIFY(box);
            QCOMPARE(box->text(), QStringLiteral(u"使用系统通知"));
            QVERIFY(box->isChecked()); // Wayland's default
            // Without the service the box is disabled and carries a tooltip; with it, the box is
            // enabled and has no tooltip.
            QCOMPARE(box->isEnabled(), service);
            QCOMPARE(box->toolTip().isEmpty(), service);
            seen = true;
            dialog->reject();
        });
        m_dlg->OnCommand(CZolvDlg::IDC_SETTING);
        // seen proves the timer ran while the dialog was open, because a failed check in the
        // lambda returns before setting it.
        QVERIFY(seen);
        m_dlg.reset();
        // The server is stopped at the end of each round, and the next OpenWindow starts a new
        // one.
        m_server->Stop();
    }
}

// QTEST_MAIN builds main with a QApplication and runs every private slot, with init and cleanup
// around each case.
QTEST_MAIN(NotificationReminderTest)
#include "NotificationReminderTest.moc"
