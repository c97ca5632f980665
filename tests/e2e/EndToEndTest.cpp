// The built program, started from a temporary copy with a seeded contact
// store, against the loopback fake services on the offscreen platform.

#include "ProgramHome.h"

#include "core/AccountKind.h"
#include "tools/FakeServiceServer.h"
#ifdef LUMIQ_TEST_XCB
#include "XvfbDisplay.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDateTime>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

#include <unistd.h>

using namespace lumiq;
using namespace lumiq::test;

// Each private slot is one test function, and QtTest runs init before it and cleanup after it, so
// every test gets a fresh program home and a fresh fake server. The helpers below start the built
// program, or its command-line calls, as child processes and judge them only from outside: by exit
// codes, output, the requests the fake server recorded, the store file's bytes and, on X, the
// windows.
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
    void commandLineWithoutARunningCopy_data();
    void commandLineWithoutARunningCopy();
    void commandLineTalksToTheRunningCopy();
    void snoozeAndRulesThroughTheRunningCopy();
    void watchAndWaybarFollowChangesUntilTheReaderOrTheProgramEnds();
    void historyOfAChineseAccountTypedInUtf8();
    void hostileClientsLeaveTheProgramResponsive();

private:
    // display: an X server to run on; empty: the offscreen platform.
    std::unique_ptr<QProcess> Start(const QString& display = QString());
    // Gives the child's environment: the home's settings plus the fake server's base URL, and the
    // X display when one is given.
    QProcessEnvironment Environment(const QString& display = QString()) const;
    // True once the fake server has recorded a request for this account on any endpoint but the
    // feed, that is, a status probe.
    bool SawStatusRequestFor(const std::string& account) const;
    // The stored contact list's bytes as they are now, compared against the seeded store to show
    // that a run left it unchanged.
    QByteArray StoreBytes() const;

    // A command-line call of the program, run to its end.
    struct CliRun {
        // Stays -1 when the call did not end normally within its time, so a check against 0, 2 or
        // 3 fails.
        int exitCode = -1;
        // Raw standard output, kept as bytes so that exact byte comparisons and JSON parsing see
        // what the program wrote.
        QByteArray out;
        // Standard error decoded from UTF-8, because the program's messages can hold non-Latin
        // text.
        QString err;
    };
    // Runs a command-line call to its end; StartCli is for the streaming calls that keep running.
    CliRun Cli(const QStringList& args) const;
    std::unique_ptr<QProcess> StartCli(const QStringList& args) const;
    // The running copy's --status --json answer as an object, or an empty object when the call
    // failed or no copy runs.
    QJsonObject StatusJson() const;
    // Polled by the tests until the started copy has finished its first probing pass.
    bool FirstPassDone() const;
    // Changes an account's state through the fake server's control path.
    bool SetOnlineThroughControl(int kind, const QByteArray& account, bool online) const;
    // Where a running copy listens for command-line calls, inside the test's own home.
    QString SocketPath() const;

    // Replaced in each init and dropped in each cleanup, so no test sees another's files.
    std::unique_ptr<ProgramHome> m_home;
    // Shared fake service that the program probes; its recorded requests are the tests' view of
    // what the program asked.
    std::unique_ptr<FakeServiceServer> m_server;
};

// Seeds three contacts and marks only KIND_QQ 10001 online with the nickname wang, so a first pass
// reports 1 of 3 online, as the status checks below expect.
void EndToEndTest::init()
{
    m_home = std::make_unique<ProgramHome>();
    QVERIFY(m_home->Prepare(kThreeContactsStore));

    m_server = std::make_unique<FakeServiceServer>();
    QVERIFY(m_server->Start(0));
    m_server->SetOnline(KIND_QQ, "10001", true);
    m_server->SetNickname("10001", "wang");
}

// Stops the fake server before the server and the home are dropped, so nothing is still served
// while the temporary home goes away.
void EndToEndTest::cleanup()
{
    m_server->Stop();
    m_server.reset();
    m_home.reset();
}

// With an empty display the child runs on the offscreen platform; with a name it runs on that X
// server.
std::unique_ptr<QProcess> EndToEndTest::Start(const QString& display) { return m_home->Start(Environment(display)); }

QProcessEnvironment EndToEndTest::Environment(const QString& display) const
{
    return m_home->Environment(m_server->BaseUrl(), display);
}

// Requests() is read once into a local copy, and the search runs over that copy.
bool EndToEndTest::SawStatusRequestFor(const std::string& account) const
{
    const auto requests = m_server->Requests();
    return std::any_of(requests.begin(), requests.end(), [&](const FakeServiceServer::RequestRecord& r) {
        return r.account == account && r.endpoint != FakeServiceServer::Endpoint::Feed;
    });
}

QByteArray EndToEndTest::StoreBytes() const { return m_home->StoreBytes(); }

void EndToEndTest::secondCopyExitsAfterItsMessageAndTheFirstStays()
{
    // The stored order is 10001, tb1, ali1, so ali1 is the last contact a pass probes.
    auto first = Start();
    // Its first pass probes the stored contacts in file order.
    QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("ali1"), 30000);
    // Once ali1 has been seen, the contacts before it in the store must already have been probed.
    QVERIFY(SawStatusRequestFor("10001"));
    QVERIFY(SawStatusRequestFor("tb1"));
    // Every probe of the pass must carry the user agent "lumiq".
    for (const auto& request : m_server->Requests())
        QCOMPARE(QString::fromStdString(request.userAgent), QStringLiteral("lumiq"));

    // Cleared so that any request from now on can only come from the second copy.
    m_server->ClearRequests();
    auto second = Start();
    // The second copy must end on its own, with code 0, and not wait for a close.
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    const QString said = QString::fromUtf8(second->readAllStandardError());
    // Its standard error must carry the running-copy message in the program's message format.
    QVERIFY2(said.contains(QStringLiteral("lumiq message [lumiq] 应用程序已经在运行!")), qPrintable(said));
    QVERIFY(m_server->Requests().empty()); // it never opened a window or probed
    // The first copy keeps running after the second one has gone.
    QCOMPARE(first->state(), QProcess::Running);

    // terminate sends SIGTERM, which the program has to treat as a normal close and end with code
    // 0.
    first->terminate(); // a close request, as the close box gives
    QVERIFY(first->waitForFinished(30000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    // Byte for byte the seeded store: a plain close must not rewrite the contact list.
    QCOMPARE(StoreBytes(), kThreeContactsStore);

    // With the first copy gone, the next start runs normally.
    auto third = Start();
    // A probe of the last contact shows the third copy got past the running-copy check and ran a
    // pass.
    QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("ali1"), 30000);
    QCOMPARE(third->state(), QProcess::Running);
    third->terminate();
    QVERIFY(third->waitForFinished(30000));
    QCOMPARE(third->exitCode(), 0);
}

void EndToEndTest::closesCleanlyWhileAProbeHangs()
{
    // The first contact's probe never gets an answer, so the pass stalls there.
    m_server->SetFault(KIND_QQ, "10001", FakeServiceServer::Fault::Hang);
    auto lumiq = Start();
    QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("10001"), 30000);
    // Probes run one after another: tb1 is only asked after 10001 has been answered.
    QVERIFY(!SawStatusRequestFor("tb1")); // the pass is held at the first contact

    lumiq->terminate();
    // The request time-out is 30 s; a cancelled probe ends the program well before.
    QVERIFY(lumiq->waitForFinished(25000));
    QCOMPARE(lumiq->exitStatus(), QProcess::NormalExit);
    QCOMPARE(lumiq->exitCode(), 0);
    // Cancelling the probe must not let the pass go on to the next contact while the program
    // closes.
    QVERIFY(!SawStatusRequestFor("tb1"));
    QCOMPARE(StoreBytes(), kThreeContactsStore);
}

// Needs a real X server so that a second process can see the first copy's window state, its
// stacking and its focus.
void EndToEndTest::secondCopyBringsBackTheHiddenFirstCopy()
{
#ifndef LUMIQ_TEST_XCB
    QSKIP("built without the X client library");
#else
    // The offscreen platform shows no window to another process: this run
    // uses an X server of its own and looks at the windows from outside.
    XvfbDisplay display;
    // Start returns an empty string on success and a reason otherwise; without an X server the
    // test is skipped, not failed.
    if (const QString why = display.Start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // Without a tray host present the minimised window would have nowhere to go but the screen.
    QVERIFY(display.ActAsTrayHost());
    const QString caption = QStringLiteral("Lumiq v1.6");
    auto first = Start(display.Name());
    std::optional<XvfbDisplay::Window> window;
    // The lookup is assigned inside the retried condition, so it is repeated until the window
    // exists and is mapped, and window keeps the last result.
    QTRY_VERIFY_WITH_TIMEOUT((window = display.FindWindow(first->processId(), caption)) && display.IsViewable(*window),
                             30000);

    // Minimised, as by the window manager's button: with a tray host
    // present the window leaves the screen for the notification area.
    display.MarkIconic(*window);
    QTRY_VERIFY_WITH_TIMEOUT(!display.IsViewable(*window), 10000);
    // Kept to prove afterwards that the restored window comes to the front, above this one.
    const XvfbDisplay::Window other = display.CoverTheScreen(); // another program on top

    // Started on the same display so that it finds the first copy and asks it to show its window.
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
    // DISPLAY is pointed at the test's own X server, so the keys and clicks never reach the
    // session running the tests.
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // True only when xdotool finished within 20 s, normally and with exit code 0.
    return xdotool.waitForFinished(20000) && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

} // namespace
#endif

// One row adds a single number through the main window, the other imports a file of numbers; both
// end on a hanging probe.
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
    // Skipped when there is no way to send input to the X server.
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    XvfbDisplay display;
    if (const QString why = display.Start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // 20001 answers as online, 20002 never answers, and 20003 must never be reached.
    m_server->SetOnline(KIND_QQ, "20001", true);
    m_server->SetFault(KIND_QQ, "20002", FakeServiceServer::Fault::Hang);
    // The import file lives in the test home, so it goes with the home when the test ends.
    const QString numbers = m_home->Path(QStringLiteral("numbers.txt"));
    QFile file(numbers);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("20001\n20002\n20003\n");
    file.close();

    auto lumiq = Start(display.Name());
    std::optional<XvfbDisplay::Window> window;
    QTRY_VERIFY_WITH_TIMEOUT((window = display.FindWindow(lumiq->processId(), QStringLiteral("Lumiq v1.6"))) &&
                                 display.IsViewable(*window),
                             30000);
    // Waiting for the first pass keeps its probes apart from the ones this test triggers.
    QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("ali1"), 30000); // the first pass is through
    // --sync makes xdotool return only after the focus has moved, so the typing below reaches the
    // main window.
    QVERIFY(XDo(display.Name(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(*window)}));
    if (batch) {
        // The list's menu, its item "批量导入QQ号(&Q)"; the first message is
        // answered by itself, then the open dialog takes the file's path.
        QVERIFY(XDo(display.Name(),
                    {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(*window),
                     QStringLiteral("100"), QStringLiteral("250"), QStringLiteral("click"), QStringLiteral("3")}));
        // Gives the menu time to appear before its item is chosen by its accelerator key.
        QTest::qWait(500);
        QVERIFY(XDo(display.Name(), {QStringLiteral("key"), QStringLiteral("q")}));
        std::optional<XvfbDisplay::Window> open;
        // The open dialog is found by its title and its owning process id.
        QTRY_VERIFY_WITH_TIMEOUT((open = display.FindWindow(lumiq->processId(), QStringLiteral("打开"))) &&
                                     display.IsViewable(*open),
                                 20000);
        QVERIFY(XDo(display.Name(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(*open)}));
        QTest::qWait(300);
        // The file's full path is typed into the dialog, which already has the focus.
        QVERIFY(XDo(display.Name(), {QStringLiteral("type"), numbers}));
        QTest::qWait(300);
        QVERIFY(XDo(display.Name(), {QStringLiteral("key"), QStringLiteral("Return")}));
        // With 20002 hanging the progress dialog comes up, and the close
        // request goes to the main window all the same.
        QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("20002"), 20000);
        std::optional<XvfbDisplay::Window> progress;
        // Only the progress dialog's title is checked; the close request below still goes to the
        // main window.
        QTRY_VERIFY_WITH_TIMEOUT((progress = display.FindWindow(lumiq->processId(), QStringLiteral("批量导入QQ号"))) &&
                                     display.IsViewable(*progress),
                                 10000);
    } else {
        // With the main window focused, the number is typed and Enter confirms the add.
        QVERIFY(XDo(display.Name(), {QStringLiteral("type"), QStringLiteral("20002")}));
        QVERIFY(XDo(display.Name(), {QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(SawStatusRequestFor("20002"), 20000);
        QTest::qWait(200); // the window waits for the hanging probe
    }
    // The program must still be running while the probe hangs, or the timing below would mean
    // nothing.
    QCOMPARE(lumiq->state(), QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    // A window-manager close request, as from the close box, sent from outside the program.
    display.RequestClose(*window); // the close box, or Alt+F4
    QVERIFY(lumiq->waitForFinished(25000));
    const qint64 ms = clock.elapsed();
    qInfo("the program ended %lld ms after the close request", static_cast<long long>(ms));
    // Under one second shows that the close did not wait for the hanging request's 30 s time-out.
    QVERIFY2(ms < 1000, qPrintable(QStringLiteral("the program took %1 ms to end").arg(ms)));
    QCOMPARE(lumiq->exitStatus(), QProcess::NormalExit);
    QCOMPARE(lumiq->exitCode(), 0);

    // No message after the close (the batch import's first one came before it).
    const QString said = QString::fromUtf8(lumiq->readAllStandardError());
    // Counts the message-format lines on stderr: 1 for the batch import, whose first message came
    // before the close, and 0 for the add.
    QCOMPARE(said.count(QStringLiteral("lumiq message")), batch ? 1 : 0);
    // The import stopped at 20002, so the number after it was never probed.
    QVERIFY(!SawStatusRequestFor("20003"));
    const QByteArray stored = StoreBytes();
    // The number whose probe was cut off is never stored.
    QVERIFY(!stored.contains("20002"));
    // In the batch row 20001 was probed before the hang and kept; a cancelled add leaves the store
    // exactly as seeded.
    if (batch)
        QVERIFY(stored.contains("<qqnum>20001</qqnum>"));
    else
        QCOMPARE(stored, kThreeContactsStore);
#endif
}

// --- command-line calls ------------------------------------------------------

EndToEndTest::CliRun EndToEndTest::Cli(const QStringList& args) const
{
    // out and err are read only after the process has ended, so they hold everything it wrote.
    auto process = StartCli(args);
    CliRun run;
    // On a time-out or a crash the run keeps exitCode -1 and empty output; the QProcess is then
    // destroyed, and its destructor kills a process that is still running.
    if (!process->waitForFinished(30000) || process->exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process->exitCode();
    run.out = process->readAllStandardOutput();
    run.err = QString::fromUtf8(process->readAllStandardError());
    return run;
}

std::unique_ptr<QProcess> EndToEndTest::StartCli(const QStringList& args) const
{
    auto process = std::make_unique<QProcess>();
    // Starts from the full program environment, then removes every display variable, so the call
    // cannot connect to any display.
    QProcessEnvironment env = Environment();
    // A command-line call needs no display of any kind.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    process->setProcessEnvironment(env);
    process->setProgram(m_home->Executable());
    process->setArguments(args);
    process->start();
    process->waitForStarted(10000);
    return process;
}

QJsonObject EndToEndTest::StatusJson() const
{
    const CliRun run = Cli({QStringLiteral("--status"), QStringLiteral("--json")});
    // A non-zero exit, such as 3 with no running copy, gives an empty object rather than the
    // stored list.
    return run.exitCode == 0 ? QJsonDocument::fromJson(run.out).object() : QJsonObject();
}

// last_pass is null before any pass and becomes a time string after one, so this is true once the
// first pass has ended.
bool EndToEndTest::FirstPassDone() const { return StatusJson().value(QStringLiteral("last_pass")).isString(); }

// Sends a bare HTTP/1.1 POST over a plain TCP socket to the fake server's control path, so the
// change happens inside the server while the program is running.
bool EndToEndTest::SetOnlineThroughControl(int kind, const QByteArray& account, bool online) const
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(m_server->Port()));
    if (!socket.waitForConnected(5000))
        return false;
    // Connection: close makes the server end the connection after its answer, which lets the read
    // loop below finish.
    socket.write("POST /_control/online?kind=" + QByteArray::number(kind) + "&account=" + account +
                 "&online=" + (online ? "1" : "0") +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // Reads until no more data comes within 5 s, which includes the server closing the connection.
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    // Picks up any bytes that arrived together with the close.
    answer += socket.readAll();
    // Only a 200 status line counts as success; any other answer, or none, gives false.
    return answer.startsWith("HTTP/1.1 200");
}

QString EndToEndTest::SocketPath() const
{
    // The user id makes the name per user; for uid 1000 the path is
    // run/Varnek_View_Online-1000.sock in the home.
    return m_home->Path(QStringLiteral("run/Varnek_View_Online-%1.sock").arg(::getuid()));
}

namespace {

// The next whole line of a running process's output, "" when none comes.
QByteArray NextLine(QProcess& process, int timeoutMs = 30000)
{
    // Waits in 100 ms steps, checking again for a whole line each time, until the time limit runs
    // out.
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < timeoutMs)
        process.waitForReadyRead(100);
    // A partial line left at the time-out is not returned; the caller gets an empty array.
    return process.canReadLine() ? process.readLine() : QByteArray();
}

// On a parse error it logs the line, and the object of the invalid document is empty, so the
// checks that follow fail with the bad line already shown.
QJsonObject JsonLine(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not a JSON line: %s", line.constData());
    return document.object();
}

} // namespace

// Exit code 3 means a call that needs a running copy found none, 2 a usage error, and 0 help or
// version.
void EndToEndTest::commandLineWithoutARunningCopy_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // An empty start or part means that stream must be completely empty, as the test function
    // checks.
    QTest::addColumn<QString>("out"); // the start of the output
    QTest::addColumn<QString>("err"); // a part of the error output
    const QString none = QStringLiteral("no running copy");
    // Without a running copy the stored list is printed with every state unknown and 0/3 online.
    const QString stored = QStringLiteral("QQ号\t10001\twang\t未知\n淘宝账号\ttb1\ttb1\t未知\n"
                                          "阿里巴巴贸易通\tali1\tali1\t未知\n0/3 在线\n");
    QTest::newRow("status") << QStringList{"--status"} << 3 << stored << none;
    QTest::newRow("status json") << QStringList{"--status", "--json"} << 3 << QStringLiteral("{\"online\": 0") << none;
    // Each of these options needs a running copy, so each row expects exit code 3 and no standard
    // output.
    for (const char* option : {"--refresh", "--show", "--quit", "--watch", "--waybar"})
        QTest::newRow(option) << QStringList{QString::fromLatin1(option)} << 3 << QString() << none;
    QTest::newRow("snooze") << QStringList{"--snooze", "30m"} << 3 << QString() << none;
    QTest::newRow("remind") << QStringList{"--remind", "0:10001", "none"} << 3 << QString() << none;
    QTest::newRow("snooze without a time")
        << QStringList{"--snooze", "soon"} << 2 << QString() << QStringLiteral("lumiq: --snooze needs 30m, 1h");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QStringLiteral("Usage: lumiq [OPTION]\n") << QString();
    QTest::newRow("version") << QStringList{"--version"} << 0 << QStringLiteral("lumiq 1.6.0\n") << QString();
    QTest::newRow("unknown") << QStringList{"--bogus"} << 2 << QString()
                             << QStringLiteral("lumiq: unknown option --bogus\nUsage: lumiq [OPTION]\n");
    QTest::newRow("json alone") << QStringList{"--json"} << 2 << QString()
                                << QStringLiteral("lumiq: --json goes with --status\nUsage:");
    QTest::newRow("two options") << QStringList{"--status", "--quit"} << 2 << QString()
                                 << QStringLiteral("lumiq: one option at a time: --status and --quit\nUsage:");
}

void EndToEndTest::commandLineWithoutARunningCopy()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const CliRun run = Cli(args);
    QCOMPARE(run.exitCode, exitCode);
    // startsWith with an empty prefix always passes, hence the exact emptiness check next.
    QVERIFY2(QString::fromUtf8(run.out).startsWith(out), run.out.constData());
    if (out.isEmpty())
        QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(err), qPrintable(run.err));
    if (err.isEmpty())
        QCOMPARE(run.err, QString());
    // Only the JSON row checks the content: 3 contacts, no last pass, and every state "unknown".
    if (args == QStringList{"--status", "--json"}) {
        const QJsonObject status = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(status.value(QStringLiteral("total")).toInt(), 3);
        QVERIFY(status.value(QStringLiteral("last_pass")).isNull());
        for (const QJsonValue contact : status.value(QStringLiteral("contacts")).toArray())
            QCOMPARE(contact.toObject().value(QStringLiteral("state")).toString(), QStringLiteral("unknown"));
    }
    // A call on its own starts nothing: no copy listens, nothing was probed,
    // the stored list is untouched.
    QVERIFY(!QFile::exists(SocketPath()));
    QVERIFY(m_server->Requests().empty());
    QCOMPARE(StoreBytes(), kThreeContactsStore);
}

void EndToEndTest::commandLineTalksToTheRunningCopy()
{
    auto lumiq = Start();
    // The poll itself goes through --status --json, so it already shows the CLI reaching the
    // running copy.
    QTRY_VERIFY_WITH_TIMEOUT(FirstPassDone(), 30000);

    CliRun run = Cli({QStringLiteral("--status")});
    QCOMPARE(run.exitCode, 0);
    // After the first pass 10001 is online and the other two are offline, which gives 1/3.
    QCOMPARE(QString::fromUtf8(run.out), QStringLiteral("QQ号\t10001\twang\t在线\n淘宝账号\ttb1\ttb1\t不在线或隐身\n"
                                                        "阿里巴巴贸易通\tali1\tali1\t不在线或隐身\n1/3 在线\n"));
    QCOMPARE(run.err, QString());

    QJsonObject status = StatusJson();
    QCOMPARE(status.value(QStringLiteral("online")).toInt(), 1);
    QCOMPARE(status.value(QStringLiteral("total")).toInt(), 3);
    // The default of true makes a missing "refreshing" key fail the check.
    QCOMPARE(status.value(QStringLiteral("refreshing")).toBool(true), false);
    QJsonObject first = status.value(QStringLiteral("contacts")).toArray().at(0).toObject();
    // The default of -1 makes a missing "kind" fail, because 0 is the value expected.
    QCOMPARE(first.value(QStringLiteral("kind")).toInt(-1), 0);
    QCOMPARE(first.value(QStringLiteral("kind_name")).toString(), QStringLiteral("QQ号"));
    QCOMPARE(first.value(QStringLiteral("account")).toString(), QStringLiteral("10001"));
    QCOMPARE(first.value(QStringLiteral("nickname")).toString(), QStringLiteral("wang"));
    QCOMPARE(first.value(QStringLiteral("state")).toString(), QStringLiteral("online"));
    // since stays null until a change of state has been seen; the first pass sets none.
    QVERIFY(first.value(QStringLiteral("since")).isNull()); // no change seen yet
    const QJsonValue lastOnline = first.value(QStringLiteral("last_online"));
    QVERIFY(lastOnline.isString());
    QVERIFY(QDateTime::fromString(lastOnline.toString(), Qt::ISODate).isValid());
    // tb1 has never been seen online, so its last_online is null.
    QVERIFY(status.value(QStringLiteral("contacts"))
                .toArray()
                .at(1)
                .toObject()
                .value(QStringLiteral("last_online"))
                .isNull());

    // --refresh asks for a pass, which finds the change made meanwhile.
    QVERIFY(SetOnlineThroughControl(KIND_QQ, "10001", false));
    // The last pass time is kept to notice when the next pass has run.
    const QString lastPass = status.value(QStringLiteral("last_pass")).toString();
    // Waiting past a second makes the next pass's time string differ from this one, which the wait
    // below depends on.
    QTest::qWait(1100); // a later second for the next pass's time
    run = Cli({QStringLiteral("--refresh")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    // The refresh call returns before its pass ends, so the test polls until last_pass changes.
    QTRY_VERIFY_WITH_TIMEOUT(StatusJson().value(QStringLiteral("last_pass")).toString() != lastPass, 30000);
    status = StatusJson();
    QCOMPARE(status.value(QStringLiteral("online")).toInt(-1), 0);
    first = status.value(QStringLiteral("contacts")).toArray().at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("state")).toString(), QStringLiteral("offline"));
    QVERIFY(first.value(QStringLiteral("since")).isString());
    // Going offline sets since but leaves last_online at the time from the first pass.
    QCOMPARE(first.value(QStringLiteral("last_online")), lastOnline); // the last time seen online stays

    // The history of both passes, read beside the running copy.
    run = Cli({QStringLiteral("--history"), QStringLiteral("0:10001"), QStringLiteral("--csv")});
    QCOMPARE(run.exitCode, 0);
    const QStringList rows = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One header row plus one row for each of the two passes.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0), QStringLiteral("time_local,time_utc,kind,account,nickname,state,reminded"));
    // The first pass only records the start state, with reminded 0; the change to offline was
    // reminded, with 1.
    QVERIFY2(rows.at(1).endsWith(QStringLiteral(",0,10001,wang,online,0")), qPrintable(rows.at(1)));
    QVERIFY2(rows.at(2).endsWith(QStringLiteral(",0,10001,wang,offline,1")), qPrintable(rows.at(2)));
    // The online row's time matches the last_online value reported earlier.
    QVERIFY(rows.at(1).contains(lastOnline.toString()));

    run = Cli({QStringLiteral("--show")});
    QCOMPARE(run.exitCode, 0);

    // A request of another version is refused with a reason.
    QLocalSocket raw;
    raw.connectToServer(SocketPath());
    QVERIFY(raw.waitForConnected(5000));
    raw.write("lumiq/9 status\n");
    // Waits until either a line has arrived or the program has closed the connection.
    QTRY_VERIFY_WITH_TIMEOUT(raw.state() == QLocalSocket::UnconnectedState || raw.canReadLine(), 10000);
    QCOMPARE(raw.readLine(), QByteArray("error unsupported protocol version\n"));

    // --quit ends the program as its tray menu's exit does, and returns once
    // it has ended.
    run = Cli({QStringLiteral("--quit")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(lumiq->waitForFinished(10000));
    QCOMPARE(lumiq->exitStatus(), QProcess::NormalExit);
    QCOMPARE(lumiq->exitCode(), 0);
    QCOMPARE(StoreBytes(), kThreeContactsStore);
    // With the copy gone, a call that needs one gets 3 again.
    QCOMPARE(Cli({QStringLiteral("--refresh")}).exitCode, 3);
}

void EndToEndTest::historyOfAChineseAccountTypedInUtf8()
{
    // A Taobao shop stored (as every account) in GBK: "茶叶小铺", nickname "老王".
    const QByteArray shop("\xB2\xE8\xD2\xB6\xD0\xA1\xC6\xCC");
    // Overwrites the seeded store with one kind-1 contact whose account and nickname are given as
    // bytes.
    QFile store(m_home->Path(QStringLiteral("bin/setting.xml")));
    QVERIFY(store.open(QIODevice::WriteOnly));
    // The declaration names the encoding the program must decode these bytes with; the lines end
    // in CRLF.
    store.write("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<set>\r\n<item>\r\n<kind>1</kind>\r\n<qqnum>" + shop +
                "</qqnum>\r\n<qqname>\xC0\xCF\xCD\xF5</qqname>\r\n</item>\r\n</set>\r\n");
    store.close();
    // The fake server is keyed by the same bytes, so the probe has to send the account as stored.
    m_server->SetOnline(KIND_TAOBAO, shop.toStdString(), true);
    auto lumiq = Start();
    QTRY_VERIFY_WITH_TIMEOUT(FirstPassDone(), 30000);
    // The copy is ended first, so the history below is read without a running copy.
    QCOMPARE(Cli({QStringLiteral("--quit")}).exitCode, 0);
    QVERIFY(lumiq->waitForFinished(10000));

    // Typed in UTF-8, it finds the stored account; read without a running copy.
    CliRun run = Cli({QStringLiteral("--history"), QStringLiteral("1:茶叶小铺"), QStringLiteral("--csv")});
    QCOMPARE(run.exitCode, 0);
    const QStringList rows = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A header plus the single first-pass row.
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows.at(1).endsWith(QStringLiteral(",1,茶叶小铺,老王,online,0")), qPrintable(rows.at(1)));
    run = Cli({QStringLiteral("--history"), QStringLiteral("1:茶叶小铺")});
    QCOMPARE(run.exitCode, 0);
    // Plain history ends each row with a tab and the state text in UTF-8.
    QVERIFY2(run.out.endsWith("\t" + QStringLiteral("在线").toUtf8() + "\n"), run.out.constData());

    // Another shop has no history; a character GBK lacks cannot be an account.
    run = Cli({QStringLiteral("--history"), QStringLiteral("1:茶叶大铺")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    // A character the store's encoding cannot hold is a usage error with exit code 2.
    run = Cli({QStringLiteral("--history"), QStringLiteral("1:茶叶小铺😀")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QStringLiteral("not an account the list can hold: 茶叶小铺😀")), qPrintable(run.err));
}

void EndToEndTest::snoozeAndRulesThroughTheRunningCopy()
{
    auto lumiq = Start();
    QTRY_VERIFY_WITH_TIMEOUT(FirstPassDone(), 30000);
    QJsonObject status = StatusJson();
    // Nothing is snoozed at the start.
    QVERIFY(status.value(QStringLiteral("snoozed_until")).isNull());
    // The rule every contact has when none was set: follow for both changes, with the default
    // sound.
    const QJsonObject follow{{QStringLiteral("online"), QStringLiteral("follow")},
                             {QStringLiteral("offline"), QStringLiteral("follow")},
                             {QStringLiteral("sound"), QStringLiteral("default")}};
    for (const QJsonValue contact : status.value(QStringLiteral("contacts")).toArray())
        QCOMPARE(contact.toObject().value(QStringLiteral("rule")).toObject(), follow);

    // 10001 never reminded; everyone paused for half an hour.
    CliRun run = Cli({QStringLiteral("--remind"), QStringLiteral("0:10001"), QStringLiteral("none")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out), QStringLiteral("0:10001 提醒方式：上线时 不提醒，下线时 不提醒，声音 默认\n"));
    // Taken before the call, so the window below allows for the call's own time.
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    run = Cli({QStringLiteral("--snooze"), QStringLiteral("30m")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith("reminders paused until "), run.out.constData());
    status = StatusJson();
    const QDateTime until = QDateTime::fromString(status.value(QStringLiteral("snoozed_until")).toString(),
                                                  Qt::ISODate);
    QVERIFY(until.isValid());
    // Half an hour is 1800 s; a deadline from 1795 to 1805 s after asked passes.
    QVERIFY(qAbs(asked.secsTo(until) - 30 * 60) <= 5);
    QCOMPARE(
        status.value(QStringLiteral("contacts")).toArray().at(0).toObject().value(QStringLiteral("rule")).toObject(),
        (QJsonObject{{QStringLiteral("online"), QStringLiteral("silent")},
                     {QStringLiteral("offline"), QStringLiteral("silent")},
                     {QStringLiteral("sound"), QStringLiteral("default")}}));

    // A pass while paused: the list follows, the history marks nothing reminded.
    const auto passWith = [&](int kind, const QByteArray& account, bool online) {
        QVERIFY(SetOnlineThroughControl(kind, account, online));
        const QString lastPass = StatusJson().value(QStringLiteral("last_pass")).toString();
        QTest::qWait(1100); // a later second for the next pass's time
        QCOMPARE(Cli({QStringLiteral("--refresh")}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(StatusJson().value(QStringLiteral("last_pass")).toString() != lastPass, 30000);
    };
    // tb1 comes online while snoozed: the count follows, 2 of 3.
    passWith(KIND_TAOBAO, "tb1", true);
    QCOMPARE(StatusJson().value(QStringLiteral("online")).toInt(), 2);
    // off lifts the snooze at once, and snoozed_until goes back to null.
    QCOMPARE(Cli({QStringLiteral("--snooze"), QStringLiteral("off")}).out, QByteArray("reminders on\n"));
    QVERIFY(StatusJson().value(QStringLiteral("snoozed_until")).isNull());
    passWith(KIND_TAOBAO, "tb1", false); // reminded again
    passWith(KIND_QQ, "10001", false);   // its rule says no

    // mid(1) drops the CSV header, so only history rows are counted.
    const auto historyOf = [&](const QString& contact) {
        const CliRun history = Cli({QStringLiteral("--history"), contact, QStringLiteral("--csv")});
        return QString::fromUtf8(history.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    };
    const QStringList tb1 = historyOf(QStringLiteral("1:tb1"));
    // tb1 rows: offline from the first pass, online during the snooze with reminded 0, then
    // offline after it with reminded 1.
    QCOMPARE(tb1.size(), 3);
    QVERIFY2(tb1.at(1).endsWith(QStringLiteral(",1,tb1,tb1,online,0")), qPrintable(tb1.at(1)));
    QVERIFY2(tb1.at(2).endsWith(QStringLiteral(",1,tb1,tb1,offline,1")), qPrintable(tb1.at(2)));
    const QStringList qq = historyOf(QStringLiteral("0:10001"));
    // 10001 rows: online from the first pass, then offline with reminded 0 because its rule is
    // none.
    QCOMPARE(qq.size(), 2);
    QVERIFY2(qq.at(1).endsWith(QStringLiteral(",0,10001,wang,offline,0")), qPrintable(qq.at(1)));

    // Rules outlive the run; the stored list shows them without a running copy.
    QCOMPARE(Cli({QStringLiteral("--remind"), QStringLiteral("0:10001"), QStringLiteral("default")}).exitCode, 0);
    QCOMPARE(Cli({QStringLiteral("--remind"), QStringLiteral("2:ali1"), QStringLiteral("on")}).exitCode, 0);
    QCOMPARE(Cli({QStringLiteral("--quit")}).exitCode, 0);
    QVERIFY(lumiq->waitForFinished(10000));
    run = Cli({QStringLiteral("--status"), QStringLiteral("--json")});
    // Exit code 3 because no copy runs, yet the stored list with its rules is still printed.
    QCOMPARE(run.exitCode, 3);
    const QJsonArray stored = QJsonDocument::fromJson(run.out).object().value(QStringLiteral("contacts")).toArray();
    QCOMPARE(stored.at(0).toObject().value(QStringLiteral("rule")).toObject(), follow);
    QCOMPARE(stored.at(2).toObject().value(QStringLiteral("rule")).toObject(),
             (QJsonObject{{QStringLiteral("online"), QStringLiteral("remind")},
                          {QStringLiteral("offline"), QStringLiteral("silent")},
                          {QStringLiteral("sound"), QStringLiteral("default")}}));
    // The bytes StoreBytes reads stay as seeded, so the rules were not written into them.
    QCOMPARE(StoreBytes(), kThreeContactsStore);
}

void EndToEndTest::watchAndWaybarFollowChangesUntilTheReaderOrTheProgramEnds()
{
    auto lumiq = Start();
    QTRY_VERIFY_WITH_TIMEOUT(FirstPassDone(), 30000);
    // Both streams run beside the program until it ends.
    auto watch = StartCli({QStringLiteral("--watch")});
    auto waybar = StartCli({QStringLiteral("--waybar")});
    // A reader that goes away (a panel restarting) ends its stream,
    // although nothing changes: the pipeline ends after its first line.
    QProcess pipeline;
    pipeline.setProcessEnvironment(Environment());
    // $0 is the executable passed as the next argument; head exits after one line, and
    // PIPESTATUS[0] is the streaming call's own exit code.
    pipeline.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"), QStringLiteral("\"$0\" --waybar | head -n 1; echo \"exit ${PIPESTATUS[0]}\""),
                    m_home->Executable()});

    // The first --watch line is a full status with all three contacts.
    const QJsonObject status = JsonLine(NextLine(*watch));
    QCOMPARE(status.value(QStringLiteral("online")).toInt(), 1);
    QCOMPARE(status.value(QStringLiteral("contacts")).toArray().size(), 3);
    QJsonObject panel = JsonLine(NextLine(*waybar));
    QCOMPARE(panel.value(QStringLiteral("text")).toString(), QStringLiteral("1/3"));
    QCOMPARE(panel.value(QStringLiteral("class")).toString(), QStringLiteral("some-online"));
    // 1 of 3 online gives 33 percent.
    QCOMPARE(panel.value(QStringLiteral("percentage")).toInt(), 33);
    QCOMPARE(panel.value(QStringLiteral("tooltip")).toString(),
             QStringLiteral("10001 (wang) 在线\ntb1 (tb1) 不在线或隐身\nali1 (ali1) 不在线或隐身"));

    QVERIFY(pipeline.waitForFinished(10000));
    const QList<QByteArray> piped = pipeline.readAllStandardOutput().split('\n');
    // Splitting on newlines gives the JSON line, "exit 0" and an empty part after the last
    // newline.
    QCOMPARE(piped.size(), 3);
    QCOMPARE(JsonLine(piped[0]).value(QStringLiteral("text")).toString(), QStringLiteral("1/3"));
    // The stream ended with code 0 once its reader went away, although nothing changed.
    QCOMPARE(piped[1], QByteArray("exit 0"));

    // A change made through the fake server's control path shows within one pass.
    QVERIFY(SetOnlineThroughControl(KIND_TAOBAO, "tb1", true));
    QCOMPARE(Cli({QStringLiteral("--refresh")}).exitCode, 0);
    // After the first line --watch writes one object per change, with the contact, its new state
    // and whether it was reminded.
    const QJsonObject change = JsonLine(NextLine(*watch));
    QCOMPARE(change.value(QStringLiteral("kind")).toInt(), 1);
    QCOMPARE(change.value(QStringLiteral("account")).toString(), QStringLiteral("tb1"));
    QCOMPARE(change.value(QStringLiteral("nickname")).toString(), QStringLiteral("tb1"));
    QCOMPARE(change.value(QStringLiteral("state")).toString(), QStringLiteral("online"));
    QCOMPARE(change.value(QStringLiteral("reminded")).toBool(false), true);
    // The change time is written in UTC, ending in Z.
    QVERIFY(change.value(QStringLiteral("time")).toString().endsWith(u'Z'));
    panel = JsonLine(NextLine(*waybar));
    QCOMPARE(panel.value(QStringLiteral("text")).toString(), QStringLiteral("2/3"));
    // 2 of 3 online gives 67 percent.
    QCOMPARE(panel.value(QStringLiteral("percentage")).toInt(), 67);

    // The streams end with the program.
    lumiq->terminate();
    QVERIFY(lumiq->waitForFinished(30000));
    for (QProcess* stream : {watch.get(), waybar.get()}) {
        QVERIFY(stream->waitForFinished(10000));
        QCOMPARE(stream->exitCode(), 0);
        QCOMPARE(stream->readAllStandardError(), QByteArray());
    }
}

void EndToEndTest::hostileClientsLeaveTheProgramResponsive()
{
    auto lumiq = Start();
    QTRY_VERIFY_WITH_TIMEOUT(FirstPassDone(), 30000);

    // Garbage gets a refusal and the connection is closed.
    QLocalSocket garbage;
    garbage.connectToServer(SocketPath());
    QVERIFY(garbage.waitForConnected(5000));
    // Bytes that do not form a request are answered with a refusal line, and then the connection
    // is closed.
    garbage.write("\x01\xff\xfe junk\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(garbage.state() == QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(garbage.readAll(), QByteArray("error not a lumiq request\n"));

    // A megabyte without a line end is cut off.
    QLocalSocket huge;
    huge.connectToServer(SocketPath());
    QVERIFY(huge.waitForConnected(5000));
    // One mebibyte with no newline must lead the program to close the connection.
    huge.write(QByteArray(1 << 20, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(huge.state() == QLocalSocket::UnconnectedState, 10000);

    // 32 clients at once that say nothing: the ones past 16 are refused at
    // once, the others dropped after a while; then calls are served again.
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    // All 32 connections are opened before any of them is checked.
    for (int i = 0; i < 32; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(SocketPath());
        QVERIFY(silent.back()->waitForConnected(5000));
    }
    const auto open = [&] {
        return std::count_if(silent.begin(), silent.end(),
                             [](const auto& socket) { return socket->state() == QLocalSocket::ConnectedState; });
    };
    // Within 5 s the refused ones are closed and exactly 16 stay connected.
    QTRY_COMPARE_WITH_TIMEOUT(open(), 16, 5000);
    // The silent ones that were accepted are dropped within 20 s, so none is left.
    QTRY_COMPARE_WITH_TIMEOUT(open(), 0, 20000);
    QCOMPARE(lumiq->state(), QProcess::Running);
    // Afterwards the program still serves a normal call and still reports 1/3 online.
    const CliRun run = Cli({QStringLiteral("--status")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.endsWith("1/3 在线\n"));

    lumiq->terminate();
    QVERIFY(lumiq->waitForFinished(30000));
    QCOMPARE(lumiq->exitCode(), 0);
    QCOMPARE(StoreBytes(), kThreeContactsStore);
}

// The test process itself needs no GUI; every window belongs to the child processes it starts.
QTEST_GUILESS_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
