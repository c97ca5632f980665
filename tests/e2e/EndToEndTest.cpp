// The built program, started from a temporary copy with a seeded contact
// store, against the loopback fake services on the offscreen platform.

#include "core/AccountKind.h"
#include "tools/FakeServiceServer.h"
#ifdef LUMIQ_TEST_XCB
#include "XvfbDisplay.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace lumiq;

namespace {

const QByteArray kStore =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<set>\r\n"
    "<item>\r\n<kind>0</kind>\r\n<qqnum>10001</qqnum>\r\n<qqname>wang</qqname>\r\n</item>\r\n"
    "<item>\r\n<kind>1</kind>\r\n<qqnum>tb1</qqnum>\r\n<qqname>tb1</qqname>\r\n</item>\r\n"
    "<item>\r\n<kind>2</kind>\r\n<qqnum>ali1</qqnum>\r\n<qqname>ali1</qqname>\r\n</item>\r\n"
    "</set>\r\n";

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondCopyExitsAfterItsMessageAndTheFirstStays();
    void closesCleanlyWhileAProbeHangs();
    void secondCopyBringsBackTheHiddenFirstCopy();
    void closingDuringAHangingRequestEndsTheProgramAtOnce_data();
    void closingDuringAHangingRequestEndsTheProgramAtOnce();

private:
    // display: an X server to run on; empty: the offscreen platform.
    std::unique_ptr<QProcess> Start(const QString& display = QString());
    bool SawStatusRequestFor(const std::string& account) const;
    QByteArray StoreBytes() const;

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<FakeServiceServer> m_server;
    QString m_exe;
};

void EndToEndTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    const QDir root(m_root->path());
    for (const char* dir : {"bin", "run", "config", "data", "home"})
        QVERIFY(root.mkpath(QString::fromLatin1(dir)));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A portable copy: the store lives beside the executable.
    m_exe = root.filePath(QStringLiteral("bin/lumiq"));
    QVERIFY(QFile::copy(QStringLiteral(LUMIQ_BINARY_DIR "/app/lumiq"), m_exe));
    QFile store(root.filePath(QStringLiteral("bin/setting.xml")));
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write(kStore);
    store.close();

    m_server = std::make_unique<FakeServiceServer>();
    QVERIFY(m_server->Start(0));
    m_server->SetOnline(KIND_QQ, "10001", true);
    m_server->SetNickname("10001", "wang");
}

void EndToEndTest::cleanup()
{
    m_server->Stop();
    m_server.reset();
    m_root.reset();
}

std::unique_ptr<QProcess> EndToEndTest::Start(const QString& display)
{
    const QDir root(m_root->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // No session bus: nothing reaches the desktop the tests run in (its
        // notification area), and no bus is started on the test's display.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + root.filePath(QStringLiteral("run/no-bus")));
        // The system's X keyboard library strndup()s a keymap name that is
        // not terminated within its buffer, which ASan's strict string
        // checks report at start-up; the copy itself stays in bounds.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        if (asan.contains(QStringLiteral("strict_string_checks=1")))
            env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":strict_string_checks=0"));
        // Qt's own file dialog, whatever desktop the tests run in.
        for (const char* name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
            env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("LUMIQ_SERVICES"), QString::fromStdString(m_server->BaseUrl()));
    env.insert(QStringLiteral("LUMIQ_AUTO_DISMISS"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    for (const char* name : {"LUMIQ_QQ_STATUS_URL", "LUMIQ_TAOBAO_STATUS_URL", "LUMIQ_TAOBAO_CHAT_URL",
                             "LUMIQ_ALIBABA_URL", "LUMIQ_QQ_SPACE_URL", "LUMIQ_QQ_FEED_URL"})
        env.remove(QString::fromLatin1(name));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProgram(m_exe);
    process->start();
    if (!process->waitForStarted(10000))
        qWarning("lumiq did not start");
    return process;
}

bool EndToEndTest::SawStatusRequestFor(const std::string& account) const
{
    const auto requests = m_server->Requests();
    return std::any_of(requests.begin(), requests.end(), [&](const FakeServiceServer::RequestRecord& r) {
        return r.account == account && r.endpoint != FakeServiceServer::Endpoint::Feed;
    });
}

QByteArray EndToEndTest::StoreBytes() const
{
    QFile store(QDir(m_root->path()).filePath(QStringLiteral("bin/setting.xml")));
    return store.open(QIODevice::ReadOnly) ? store.readAll() : QByteArray();
}

void EndToEndTest::secondCopyExitsAfterItsMessageAndTheFirstStays()
{
    auto first = Start();
    // Its first pass probes the stored contacts in file order.
    QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("ali1"), 30000);
    QVERIFY(SawStatusRequestFor("10001"));
    QVERIFY(SawStatusRequestFor("tb1"));
    for (const auto& request : m_server->Requests())
        QCOMPARE(QString::fromStdString(request.userAgent), QStringLiteral("lumiq"));

    m_server->ClearRequests();
    auto second = Start();
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    const QString said = QString::fromUtf8(second->readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("lumiq message [lumiq] 应用程序已经在运行!")), qPrintable(said));
    QVERIFY(m_server->Requests().empty());   // it never opened a window or probed
    QCOMPARE(first->state(), QProcess::Running);

    first->terminate();   // a close request, as the close box gives
    QVERIFY(first->waitForFinished(30000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QCOMPARE(StoreBytes(), kStore);

    // With the first copy gone, the next start runs normally.
    auto third = Start();
    QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("ali1"), 30000);
    QCOMPARE(third->state(), QProcess::Running);
    third->terminate();
    QVERIFY(third->waitForFinished(30000));
    QCOMPARE(third->exitCode(), 0);
}

void EndToEndTest::closesCleanlyWhileAProbeHangs()
{
    m_server->SetFault(KIND_QQ, "10001", FakeServiceServer::Fault::Hang);
    auto lumiq = Start();
    QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("10001"), 30000);
    QVERIFY(!SawStatusRequestFor("tb1"));   // the pass is held at the first contact

    lumiq->terminate();
    // The request time-out is 30 s; a cancelled probe ends the program well before.
    QVERIFY(lumiq->waitForFinished(25000));
    QCOMPARE(lumiq->exitStatus(), QProcess::NormalExit);
    QCOMPARE(lumiq->exitCode(), 0);
    QVERIFY(!SawStatusRequestFor("tb1"));
    QCOMPARE(StoreBytes(), kStore);
}

void EndToEndTest::secondCopyBringsBackTheHiddenFirstCopy()
{
#ifndef LUMIQ_TEST_XCB
    QSKIP("built without the X client library");
#else
    // The offscreen platform shows no window to another process: this run
    // uses an X server of its own and looks at the windows from outside.
    XvfbDisplay display;
    if (const QString why = display.Start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QVERIFY(display.ActAsTrayHost());
    const QString caption = QStringLiteral("Lumiq v1.6");
    auto first = Start(display.Name());
    std::optional<XvfbDisplay::Window> window;
    QTRY_VERIFY_WITH_TIMEOUT((window = display.FindWindow(first->processId(), caption)) &&
                                 display.IsViewable(*window),
                             30000);

    // Minimised, as by the window manager's button: with a tray host
    // present the window leaves the screen for the notification area.
    display.MarkIconic(*window);
    QTRY_VERIFY_WITH_TIMEOUT(!display.IsViewable(*window), 10000);
    const XvfbDisplay::Window other = display.CoverTheScreen();   // another program on top

    auto second = Start(display.Name());
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 0);
    const QString said = QString::fromUtf8(second->readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("应用程序已经在运行!")), qPrintable(said));

    // The running copy's window is back, in front and active.
    QTRY_VERIFY_WITH_TIMEOUT(display.IsViewable(*window), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(display.IsAbove(*window, other), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(display.InputFocus(), *window, 10000);
    QCOMPARE(first->state(), QProcess::Running);

    first->terminate();
    QVERIFY(first->waitForFinished(30000));
    QCOMPARE(first->exitCode(), 0);
#endif
}

#ifdef LUMIQ_TEST_XCB
namespace {

// Keys and clicks through the X server's test extension, as a user gives them.
bool XDo(const QString& display, const QStringList& arguments)
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return xdotool.waitForFinished(20000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

} // namespace
#endif

void EndToEndTest::closingDuringAHangingRequestEndsTheProgramAtOnce_data()
{
    QTest::addColumn<bool>("batch");
    QTest::newRow("add") << false;
    QTest::newRow("batch import") << true;
}

void EndToEndTest::closingDuringAHangingRequestEndsTheProgramAtOnce()
{
#ifndef LUMIQ_TEST_XCB
    QSKIP("built without the X client library");
#else
    QFETCH(bool, batch);
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    XvfbDisplay display;
    if (const QString why = display.Start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_server->SetOnline(KIND_QQ, "20001", true);
    m_server->SetFault(KIND_QQ, "20002", FakeServiceServer::Fault::Hang);
    const QString numbers = QDir(m_root->path()).filePath(QStringLiteral("numbers.txt"));
    QFile file(numbers);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("20001\n20002\n20003\n");
    file.close();

    auto lumiq = Start(display.Name());
    std::optional<XvfbDisplay::Window> window;
    QTRY_VERIFY_WITH_TIMEOUT((window = display.FindWindow(lumiq->processId(), QStringLiteral("Lumiq v1.6"))) &&
                                 display.IsViewable(*window),
                             30000);
    QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("ali1"), 30000);   // the first pass is through
    QVERIFY(XDo(display.Name(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(*window)}));
    if (batch) {
        // The list's menu, its item "批量导入QQ号(&Q)"; the first message is
        // answered by itself, then the open dialog takes the file's path.
        QVERIFY(XDo(display.Name(), {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(*window),
                                     QStringLiteral("100"), QStringLiteral("250"), QStringLiteral("click"),
                                     QStringLiteral("3")}));
        QTest::qWait(500);
        QVERIFY(XDo(display.Name(), {QStringLiteral("key"), QStringLiteral("q")}));
        std::optional<XvfbDisplay::Window> open;
        QTRY_VERIFY_WITH_TIMEOUT((open = display.FindWindow(lumiq->processId(), QStringLiteral("打开"))) &&
                                     display.IsViewable(*open),
                                 20000);
        QVERIFY(XDo(display.Name(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(*open)}));
        QTest::qWait(300);
        QVERIFY(XDo(display.Name(), {QStringLiteral("type"), numbers}));
        QTest::qWait(300);
        QVERIFY(XDo(display.Name(), {QStringLiteral("key"), QStringLiteral("Return")}));
        // With 20002 hanging the progress dialog comes up, and the close
        // request goes to the main window all the same.
        QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("20002"), 20000);
        std::optional<XvfbDisplay::Window> progress;
        QTRY_VERIFY_WITH_TIMEOUT((progress = display.FindWindow(lumiq->processId(), QStringLiteral("批量导入QQ号"))) &&
                                     display.IsViewable(*progress),
                                 10000);
    } else {
        QVERIFY(XDo(display.Name(), {QStringLiteral("type"), QStringLiteral("20002")}));
        QVERIFY(XDo(display.Name(), {QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("20002"), 20000);
        QTest::qWait(200);   // the window waits for the hanging probe
    }
    QCOMPARE(lumiq->state(), QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    display.RequestClose(*window);   // the close box, or Alt+F4
    QVERIFY(lumiq->waitForFinished(25000));
    const qint64 ms = clock.elapsed();
    qInfo("the program ended %lld ms after the close request", static_cast<long long>(ms));
    QVERIFY2(ms < 1000, qPrintable(QStringLiteral("the program took %1 ms to end").arg(ms)));
    QCOMPARE(lumiq->exitStatus(), QProcess::NormalExit);
    QCOMPARE(lumiq->exitCode(), 0);

    // No message after the close (the batch import's first one came before it).
    const QString said = QString::fromUtf8(lumiq->readAllStandardError());
    QCOMPARE(said.count(QStringLiteral("lumiq message")), batch ? 1 : 0);
    QVERIFY(!SawStatusRequestFor("20003"));
    const QByteArray stored = StoreBytes();
    QVERIFY(!stored.contains("20002"));
    if (batch)
        QVERIFY(stored.contains("<qqnum>20001</qqnum>"));
    else
        QCOMPARE(stored, kStore);
#endif
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
