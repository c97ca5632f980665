// Where the single-instance lock lives when the folder is shared or the
// runtime folder is missing: nothing planted by someone else may hold the
// lock, be written through, or keep the program from starting. And the show
// request of a later copy, with the launcher's activation token.

#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <utility>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using lumiq::SingleInstance;

namespace {

// Every SingleInstance here uses this name, so all copies in one test compete for the same lock
// and socket.
const QString kName = QStringLiteral("{Varnek View Online}");

// The private folder expected under the temp folder. For user id 1000 it is "<temp>/lumiq-1000".
QString PrivateFolderIn(const QString& temp)
{
    return QDir(temp).filePath(QStringLiteral("lumiq-") + QString::number(::getuid()));
}

// True when a later copy (in another thread, as another process would) is
// refused the lock and its show request reaches first.
bool LaterCopyIsRefusedAndReachesTheFirst(SingleInstance& first, const QString& directory)
{
    // The spy is attached before the later copy starts, so a signal that arrives during the wait
    // loop is still counted.
    QSignalSpy shows(&first, &SingleInstance::ShowRequested);
    std::atomic<int> outcome{0};
    std::thread later([&] {
        SingleInstance second(kName, directory);
        // 1 means the later copy got the lock. 2 means it was refused and its show request went
        // through. 3 means it was refused and the request failed.
        outcome = second.TryAcquire() ? 1 : (second.RequestShow(5000) ? 2 : 3);
    });
    // qWait runs this thread's event loop, so first can accept and answer the request. A bare join
    // would block and never let that happen.
    while (outcome == 0)
        QTest::qWait(10);
    later.join();
    // The signal may already have come during the loop; if not, wait up to five more seconds.
    return outcome == 2 && (shows.count() == 1 || shows.wait(5000));
}

// The folder's mode bits, or -1 when it is not a real folder of this user.
int OwnFolderMode(const QString& path)
{
    struct stat info {};
    // lstat rather than stat, so a symlink to a folder is not a directory here and gives -1.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return -1;
    // Only the permission bits are kept, so a directory with mode 040700 gives 0700.
    return int(info.st_mode & 0777);
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aPlantedLockFileIsNeverUsed_data();
    void aPlantedLockFileIsNeverUsed();
    void withoutTheRuntimeFolderAPrivateFolderIsUsed();
    void aPlantedPrivateFolderIsRefusedButTheProgramStarts_data();
    void aPlantedPrivateFolderIsRefusedButTheProgramStarts();
    void showRequestCarriesAValidActivationToken_data();
    void showRequestCarriesAValidActivationToken();
    void showRequestLinesAsTheRunningCopyReadsThem_data();
    void showRequestLinesAsTheRunningCopyReadsThem();
    void anOlderRunningCopyIsAskedAgainWithoutTheToken();

private:
    std::unique_ptr<QTemporaryDir> m_temp; // stands for /tmp
    // A null value means the variable was unset; cleanup then unsets it again instead of setting
    // it empty.
    QByteArray m_savedTmp;
    QByteArray m_savedRuntime;
};

void SingleInstanceTest::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_temp->isValid());
    m_savedTmp = qgetenv("TMPDIR");
    m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // The private fallback folder is placed under this test's own temp folder. XDG_RUNTIME_DIR is
    // only saved here; the tests that need it unset do that themselves.
    qputenv("TMPDIR", QFile::encodeName(m_temp->path()));
}

void SingleInstanceTest::cleanup()
{
    for (auto [name, saved] : {std::pair{"TMPDIR", m_savedTmp}, std::pair{"XDG_RUNTIME_DIR", m_savedRuntime}}) {
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }
    // Removed only after the environment is restored.
    m_temp.reset();
}

void SingleInstanceTest::aPlantedLockFileIsNeverUsed_data()
{
    // What already sits at the lock path before the first copy starts.
    QTest::addColumn<QString>("planted");
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("link to a file of the user's") << "link";
    QTest::newRow("named pipe") << "pipe";
    QTest::newRow("another user's file") << "foreign";
}

void SingleInstanceTest::aPlantedLockFileIsNeverUsed()
{
    QFETCH(QString, planted);
    QTemporaryDir shared; // a folder others can write to
    QTemporaryDir elsewhere;
    const QString target = QDir(elsewhere.path()).filePath(QStringLiteral("target"));
    // A throwaway instance, used only to learn the lock path inside the shared folder.
    const QByteArray lockName = QFile::encodeName(SingleInstance(kName, shared.path()).LockFilePath());
    if (planted == QLatin1String("dangling")) {
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), lockName.constData()), 0);
    } else if (planted == QLatin1String("link")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), lockName.constData()), 0);
    } else if (planted == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(lockName.constData(), 0600), 0);
    } else {
        // Only root may chown a file to another user id, so other users skip this row.
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QFile file(QFile::decodeName(lockName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(::chown(lockName.constData(), 65534, 65534), 0);
    }

    SingleInstance first(kName, shared.path());
    QVERIFY(first.TryAcquire());
    QVERIFY(first.IsAcquired());
    // The lock and the socket moved to the user's private folder...
    QCOMPARE(QFileInfo(first.LockFilePath()).path(), PrivateFolderIn(m_temp->path()));
    QCOMPARE(QFileInfo(first.SocketPath()).path(), PrivateFolderIn(m_temp->path()));
    QCOMPARE(OwnFolderMode(PrivateFolderIn(m_temp->path())), 0700);
    // ...where later copies find them, nothing was written through the link,
    // and the linked file holds no lock.
    QVERIFY(LaterCopyIsRefusedAndReachesTheFirst(first, shared.path()));
    if (planted == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(target));
    if (planted == QLatin1String("link")) {
        const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        // The exclusive flock succeeds, so the link's target holds no lock of first's.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
}

void SingleInstanceTest::withoutTheRuntimeFolderAPrivateFolderIsUsed()
{
    qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = PrivateFolderIn(m_temp->path());
    // left too open by an earlier run of the user's own: closed again
    QVERIFY(QDir().mkdir(folder));
    // Too open on purpose; acquiring must tighten it back to 0700.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    {
        SingleInstance first;
        QCOMPARE(QFileInfo(first.LockFilePath()).path(), folder);
        QVERIFY(first.TryAcquire());
        QVERIFY(first.IsAcquired());
        QCOMPARE(OwnFolderMode(folder), 0700);
        // The later copy, given an empty folder, must find the same lock as the default-built
        // first copy.
        QVERIFY(LaterCopyIsRefusedAndReachesTheFirst(first, QString()));
    }
    // first has been destroyed, so its lock is free again.
    SingleInstance next; // the first has ended
    QVERIFY(next.TryAcquire());
    QVERIFY(next.IsAcquired());
}

void SingleInstanceTest::aPlantedPrivateFolderIsRefusedButTheProgramStarts_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::newRow("link to a folder of the user's") << false;
    QTest::newRow("another user's folder") << true;
}

void SingleInstanceTest::aPlantedPrivateFolderIsRefusedButTheProgramStarts()
{
    QFETCH(bool, foreign);
    qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = PrivateFolderIn(m_temp->path());
    QTemporaryDir elsewhere;
    if (foreign) {
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    } else {
        QCOMPARE(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(folder).constData()), 0);
    }

    SingleInstance first;
    // TryAcquire still returns true, so the program runs, but IsAcquired is false because no lock
    // is held.
    QVERIFY(first.TryAcquire()); // runs, without a lock
    QVERIFY(!first.IsAcquired());
    // Nothing was created through the link, and nothing in the refused folder.
    QVERIFY(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden));
    QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden));
}

void SingleInstanceTest::showRequestCarriesAValidActivationToken_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("received");
    // Exactly kMaxTokenBytes is sent in full. One byte more drops the token, and the line is the
    // bare "show\n".
    const QString longest(SingleInstance::kMaxTokenBytes, u'x');
    QTest::newRow("none") << QString() << QByteArray("show\n") << QString();
    QTest::newRow("Wayland token") << QStringLiteral("kwin-7f3a_b2:c4.d5") << QByteArray("show kwin-7f3a_b2:c4.d5\n")
                                   << QStringLiteral("kwin-7f3a_b2:c4.d5");
    QTest::newRow("X11 startup id") << QStringLiteral("box-1234-0-xterm_TIME5678")
                                    << QByteArray("show box-1234-0-xterm_TIME5678\n")
                                    << QStringLiteral("box-1234-0-xterm_TIME5678");
    QTest::newRow("longest") << longest << "show " + longest.toLatin1() + '\n' << longest;
    // Left out rather than sent: it could not be passed on safely.
    QTest::newRow("too long") << longest + u'x' << QByteArray("show\n") << QString();
    QTest::newRow("blank inside") << QStringLiteral("a b") << QByteArray("show\n") << QString();
    // Sent as is, the line break would make the rest read as a second request, so the whole token
    // is dropped.
    QTest::newRow("line break: a second request")
        << QStringLiteral("a\nlumiq/1 quit") << QByteArray("show\n") << QString();
    QTest::newRow("not ASCII") << QStringLiteral(u"令牌") << QByteArray("show\n") << QString();
}

// The line a later copy sends, and what the running copy's signal carries
// after it crossed the socket.
void SingleInstanceTest::showRequestCarriesAValidActivationToken()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, line);
    QFETCH(QString, received);
    // First the line on its own, then the same token over a real socket.
    QCOMPARE(SingleInstance::ShowRequestLine(token), line);

    QTemporaryDir dir;
    SingleInstance first(kName, dir.path());
    QVERIFY(first.TryAcquire());
    QSignalSpy shows(&first, &SingleInstance::ShowRequested);
    std::atomic<int> delivered{0};
    // The request runs on another thread because first answers through this thread's event loop,
    // which QTRY keeps running.
    std::thread later([&] { delivered = SingleInstance(kName, dir.path()).RequestShow(5000, token) ? 1 : 2; });
    QTRY_COMPARE_WITH_TIMEOUT(shows.count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(delivered != 0, 10000);
    later.join();
    QCOMPARE(delivered.load(), 1);
    // The signal's first argument is the token, empty when it was dropped.
    QCOMPARE(shows.at(0).at(0).toString(), received);
}

void SingleInstanceTest::showRequestLinesAsTheRunningCopyReadsThem_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isShow");
    QTest::addColumn<QString>("token");
    // The parser is given a line that has already lost its '\n'.
    QTest::newRow("an older copy's request") << QByteArray("show") << true << QString();
    QTest::newRow("with a token") << QByteArray("show t0k3n") << true << QStringLiteral("t0k3n");
    // Still a show request, only the token is not taken.
    QTest::newRow("invalid token") << QByteArray("show a b") << true << QString();
    QTest::newRow("empty token") << QByteArray("show ") << true << QString();
    QTest::newRow("token too long") << "show " + QByteArray(SingleInstance::kMaxTokenBytes + 1, 'x') << true
                                    << QString();
    // The word must be exactly "show", alone or followed by a space.
    QTest::newRow("another word") << QByteArray("shows") << false << QString();
    QTest::newRow("a command line call") << QByteArray("lumiq/1 show") << false << QString();
}

void SingleInstanceTest::showRequestLinesAsTheRunningCopyReadsThem()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isShow);
    QFETCH(QString, token);
    // Preset so that the rows expecting an empty token prove the parser clears it.
    QString parsed = QStringLiteral("left over");
    QCOMPARE(SingleInstance::ParseShowRequest(line, &parsed), isShow);
    if (isShow)
        QCOMPARE(parsed, token);
}

// A copy from before the token answers the token form as an unknown
// request; the later copy then sends the plain request, which it knows.
void SingleInstanceTest::anOlderRunningCopyIsAskedAgainWithoutTheToken()
{
    QTemporaryDir dir;
    // An older copy's listener stands at the socket path and accepts only the bare "show".
    const QString path = SingleInstance(kName, dir.path()).SocketPath();
    QLocalServer older;
    QVERIFY(older.listen(path));
    QList<QByteArray> lines;
    connect(&older, &QLocalServer::newConnection, this, [&] {
        QLocalSocket* socket = older.nextPendingConnection();
        // Reads one line per connection and then disconnects; any line other than "show" gets an
        // error reply first.
        connect(socket, &QLocalSocket::readyRead, socket, [&lines, socket] {
            if (!socket->canReadLine())
                return;
            lines << socket->readLine().trimmed();
            if (lines.last() != "show")
                socket->write("error not a lumiq request\n");
            socket->disconnectFromServer();
        });
    });
    std::atomic<int> delivered{0};
    std::thread later(
        [&] { delivered = SingleInstance(kName, dir.path()).RequestShow(5000, QStringLiteral("t0k3n")) ? 1 : 2; });
    QTRY_VERIFY_WITH_TIMEOUT(delivered != 0, 15000);
    later.join();
    QCOMPARE(delivered.load(), 1);
    // Two connections: the token form is refused, and the retry sends the bare request.
    QCOMPARE(lines, (QList<QByteArray>{"show t0k3n", "show"}));
}

// Runs the slots under a QCoreApplication, whose event loop the local sockets and signal spies
// need.
QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
