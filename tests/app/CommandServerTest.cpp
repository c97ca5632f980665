// The running copy's answers to command-line calls, with the real client on
// one side and the real single-instance socket in between; the main window
// is stood in for by a fixed snapshot and counters.

#include "app/CommandServer.h"
#include "app/RemoteClient.h"
#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace lumiq;

namespace {

const QString kLockName = QStringLiteral("command server test");

// A client call on a thread of its own (it blocks, and the server needs
// this thread's event loop), its output going into a pipe read here.
class ClientRun {
public:
    ClientRun(const QString& socketPath, RemoteCommand command)
    {
        if (::pipe2(m_pipe, O_CLOEXEC) != 0)
            qFatal("no pipe");
        ::fcntl(m_pipe[0], F_SETFL, O_NONBLOCK);
        m_thread = std::thread([this, path = socketPath.toStdString(), command] {
            RemoteClient client({path}, 5000);
            m_outcome = static_cast<int>(client.Run(command, m_pipe[1]));
            m_error = client.Error();
            ::close(m_pipe[1]);
            m_done = true;
        });
    }
    ~ClientRun()
    {
        m_thread.join();
        ::close(m_pipe[0]);
    }

    // The next line of its output, "" when none comes within timeoutMs.
    QByteArray NextLine(int timeoutMs = 5000)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 10) {
            const qsizetype end = m_output.indexOf('\n');
            if (end >= 0) {
                const QByteArray line = m_output.left(end + 1);
                m_output.remove(0, end + 1);
                return line;
            }
            char buffer[4096];
            const ssize_t n = ::read(m_pipe[0], buffer, sizeof buffer);
            if (n > 0)
                m_output.append(buffer, n);
            else
                QTest::qWait(10);
        }
        return {};
    }
    // Waits for the call to end; its outcome, or -1 when it did not end.
    int Finish(int timeoutMs = 5000)
    {
        for (int waited = 0; !m_done && waited <= timeoutMs; waited += 10)
            QTest::qWait(10);
        return m_done ? m_outcome.load() : -1;
    }
    // Everything it wrote after what NextLine took (after Finish).
    QByteArray Rest()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_pipe[0], buffer, sizeof buffer)) > 0)
            m_output.append(buffer, n);
        return m_output;
    }
    std::string Error() const { return m_done ? m_error : std::string(); }

private:
    int m_pipe[2] = {-1, -1};
    QByteArray m_output;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_outcome{-1};
    std::string m_error;
    std::thread m_thread;
};

constexpr int kDone = static_cast<int>(RemoteClient::Outcome::Done);

StatusSnapshot TwoContacts()
{
    StatusSnapshot snapshot;
    snapshot.contacts = {{0, "10001", "wang", ReportedState::Online, std::nullopt, std::nullopt, {}},
                         {1, "tb1", "tb1", ReportedState::Unknown, std::nullopt, std::nullopt, {}}};
    return snapshot;
}

} // namespace

class CommandServerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void answersEachRequestAndActsOnIt_data();
    void answersEachRequestAndActsOnIt();
    void streamsFollowChangesAndEndWithTheProgram();
    void refusalsAndAMissingCopyAreToldApart();

private:
    StatusSnapshot m_snapshot;
    int m_refreshes = 0;
    int m_shows = 0;
    int m_quits = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<CommandServer> m_server;
};

void CommandServerTest::init()
{
    m_snapshot = TwoContacts();
    m_refreshes = m_shows = m_quits = 0;
    m_dir = std::make_unique<QTemporaryDir>();
    m_instance = std::make_unique<SingleInstance>(kLockName, m_dir->path());
    QVERIFY(m_instance->TryAcquire());
    CommandServer::Target target;
    target.snapshot = [this] { return m_snapshot; };
    target.refresh = [this] { ++m_refreshes; };
    target.show = [this] { ++m_shows; };
    target.quit = [this] { ++m_quits; };
    m_server = std::make_unique<CommandServer>(*m_instance, target);
}

void CommandServerTest::cleanup()
{
    m_server.reset();
    m_instance.reset();
    m_dir.reset();
}

void CommandServerTest::answersEachRequestAndActsOnIt_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("acted"); // which counter went up
    QTest::newRow("status") << int(RemoteCommand::StatusText)
                            << QByteArray("QQ号\t10001\twang\t在线\n淘宝账号\ttb1\ttb1\t未知\n1/2 在线\n") << QString();
    QTest::newRow("status json") << int(RemoteCommand::StatusJson)
                                 << QByteArray::fromStdString(RenderStatusJson(TwoContacts())) << QString();
    QTest::newRow("refresh") << int(RemoteCommand::Refresh) << QByteArray() << QStringLiteral("refresh");
    QTest::newRow("show") << int(RemoteCommand::Show) << QByteArray() << QStringLiteral("show");
}

void CommandServerTest::answersEachRequestAndActsOnIt()
{
    QFETCH(int, command);
    QFETCH(QByteArray, output);
    QFETCH(QString, acted);
    ClientRun run(m_instance->SocketPath(), static_cast<RemoteCommand>(command));
    QCOMPARE(run.Finish(), kDone);
    QCOMPARE(run.Rest(), output);
    QCOMPARE(m_refreshes, acted == QLatin1String("refresh") ? 1 : 0);
    QCOMPARE(m_shows, acted == QLatin1String("show") ? 1 : 0);
    QCOMPARE(m_quits, 0);
}

void CommandServerTest::streamsFollowChangesAndEndWithTheProgram()
{
    ClientRun watch(m_instance->SocketPath(), RemoteCommand::Watch);
    ClientRun waybar(m_instance->SocketPath(), RemoteCommand::Waybar);
    QCOMPARE(watch.NextLine(), QByteArray::fromStdString(RenderStatusJson(m_snapshot)));
    QCOMPARE(waybar.NextLine(), QByteArray::fromStdString(RenderWaybarJson(m_snapshot)));
    QTRY_COMPARE(m_server->WatcherCount(), 2);

    m_snapshot.contacts[1].state = ReportedState::Online;
    const StateChange change{1797154138000, 1, "tb1", "tb1", ReportedState::Online, true};
    m_server->OnStateChange(change);
    QCOMPARE(watch.NextLine(), QByteArray::fromStdString(RenderChangeJson(change)));
    QCOMPARE(waybar.NextLine(), QByteArray::fromStdString(RenderWaybarJson(m_snapshot)));

    // A contact added: only the panel line, which shows a count, follows.
    m_snapshot.contacts.push_back({2, "ali1", "", ReportedState::Unknown, std::nullopt, std::nullopt, {}});
    m_server->OnListChanged();
    const QByteArray panel = waybar.NextLine();
    QVERIFY2(panel.startsWith("{\"text\": \"2/3\""), panel.constData());

    // Quit answers first and acts from the event loop; the stream ends when
    // the program's socket goes.
    ClientRun quit(m_instance->SocketPath(), RemoteCommand::Quit);
    QTRY_COMPARE(m_quits, 1);
    QCOMPARE(quit.Finish(200), -1); // still waiting for the program to end
    m_server.reset();
    m_instance.reset();
    QCOMPARE(quit.Finish(), kDone);
    QCOMPARE(watch.Finish(), kDone);
    QCOMPARE(waybar.Finish(), kDone);
    QCOMPARE(watch.Rest(), QByteArray()); // no line for the added contact
}

void CommandServerTest::refusalsAndAMissingCopyAreToldApart()
{
    const QString gone = QDir(m_dir->path()).filePath(QStringLiteral("nobody.sock"));
    {
        ClientRun run(gone, RemoteCommand::StatusText);
        QCOMPARE(run.Finish(), int(RemoteClient::Outcome::NoRunningCopy));
    }

    // A listener that refuses, and one that closes without a word.
    QLocalServer other;
    const QString path = QDir(m_dir->path()).filePath(QStringLiteral("other.sock"));
    QVERIFY(other.listen(path));
    bool refuse = true;
    connect(&other, &QLocalServer::newConnection, this, [&] {
        QLocalSocket* socket = other.nextPendingConnection();
        if (refuse)
            socket->write("error busy\n");
        socket->flush();
        socket->disconnectFromServer();
    });
    {
        ClientRun run(path, RemoteCommand::StatusText);
        QCOMPARE(run.Finish(), int(RemoteClient::Outcome::Refused));
        QCOMPARE(run.Error(), std::string("busy"));
    }
    refuse = false;
    {
        ClientRun run(path, RemoteCommand::StatusText);
        QCOMPARE(run.Finish(), int(RemoteClient::Outcome::Failed));
        QCOMPARE(run.Rest(), QByteArray());
    }
}

QTEST_GUILESS_MAIN(CommandServerTest)
#include "CommandServerTest.moc"
