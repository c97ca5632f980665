#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumiq {
namespace {

constexpr char kShowWord[] = "show";

// The place when the runtime folder is missing: a folder of this user's
// own in the temporary folder, the way other desktop programs do it.
QString PrivateTempDirectory()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("lumiq-") + QString::number(::getuid()));
}

QString DefaultDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return runtime;
    return PrivateTempDirectory();
}

// Makes dir if missing and accepts it only as a real folder (not a link)
// of this user, closed to others.
bool MakePrivateDirectory(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool own = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
    if (own && (info.st_mode & 077) != 0)
        own = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return own;
}

// Opens (creating it if needed) the lock file: only a regular file of this
// user, never through a link, so nobody else's file can hold the lock.
int OpenOwnLockFile(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "{Varnek View Online}" -> "Varnek_View_Online": a name safe for a file.
QString FileSafe(const QString& name)
{
    QString out;
    for (QChar c : name) {
        if (c.isLetterOrNumber() && c.unicode() < 0x80)
            out += c;
        else if (c == u' ' || c == u'-' || c == u'_')
            out += u'_';
    }
    return out.isEmpty() ? QStringLiteral("lock") : out;
}

void Drop(QLocalSocket* socket)
{
    socket->abort();
    socket->deleteLater();
}

} // namespace

SingleInstance::SingleInstance(QString lockName, QString directory, QObject* parent)
    : QObject(parent),
      m_lockName(std::move(lockName)),
      m_directory(directory.isEmpty() ? DefaultDirectory() : std::move(directory))
{}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close(); // removes the socket file
        delete m_server;
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the flock; the file stays for the next copy
}

QString SingleInstance::BaseName() const
{
    // The uid keeps users apart in a folder they share.
    return FileSafe(m_lockName) + u'-' + QString::number(::getuid());
}

QString SingleInstance::LockFilePath() const
{
    return QDir(m_directory).filePath(BaseName() + QStringLiteral(".lock"));
}

QString SingleInstance::SocketPath() const { return QDir(m_directory).filePath(BaseName() + QStringLiteral(".sock")); }

QStringList SingleInstance::SocketPathsOf(const QString& lockName)
{
    QStringList paths{SingleInstance(lockName).SocketPath()};
    const QString fallback = SingleInstance(lockName, PrivateTempDirectory()).SocketPath();
    if (!paths.contains(fallback))
        paths << fallback;
    return paths;
}

int SingleInstance::OpenLockFile()
{
    // The given folder first; where no lock file of this user's own can be
    // had there (a link or another user's file at the name, no access), the
    // private folder. Every copy takes the same path, so they still meet.
    QStringList places{m_directory};
    if (m_directory != PrivateTempDirectory())
        places << PrivateTempDirectory();
    for (const QString& place : places) {
        if (place == PrivateTempDirectory() && !MakePrivateDirectory(place))
            continue;
        m_directory = place;
        const int fd = OpenOwnLockFile(LockFilePath());
        if (fd >= 0)
            return fd;
    }
    m_directory = places.first();
    return -1;
}

bool SingleInstance::TryAcquire()
{
    if (m_lockFd >= 0)
        return true;
    const int fd = OpenLockFile();
    if (fd < 0)
        return true; // no safe lock anywhere: run rather than refuse
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;

    m_server = new QLocalServer;
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock means any socket file left behind belongs to a copy
    // that is gone, so it may be removed.
    QLocalServer::removeServer(SocketPath());
    if (m_server->listen(SocketPath()))
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
    return true;
}

void SingleInstance::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (m_nClients >= kMaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_nClients;
        connect(socket, &QObject::destroyed, this, [this] { --m_nClients; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Qt stops reading from the connection once this much waits, so a
        // flood costs no memory; a client that says nothing is dropped.
        socket->setReadBufferSize(kMaxRequestBytes);
        auto* timeout = new QTimer(socket);
        timeout->setObjectName(QStringLiteral("requestTimeout"));
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, [socket] { Drop(socket); });
        timeout->start(kRequestTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
        if (socket->bytesAvailable() > 0)
            ReadRequest(socket);
    }
}

// One request line per connection; anything after it is not read.
void SingleInstance::ReadRequest(QLocalSocket* socket)
{
    auto* timeout = socket->findChild<QTimer*>(QStringLiteral("requestTimeout"));
    if (!timeout)
        return; // its request has been taken
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= kMaxRequestBytes)
            Drop(socket); // no line end within the limit
        return;
    }
    delete timeout;
    QByteArray line = socket->readLine(kMaxRequestBytes + 1);
    if (line.endsWith('\n'))
        line.chop(1);
    QString token;
    if (ParseShowRequest(line, &token)) {
        emit ShowRequested(token);
        socket->disconnectFromServer();
    } else if (isSignalConnected(QMetaMethod::fromSignal(&SingleInstance::RequestReceived))) {
        emit RequestReceived(socket, line);
    } else {
        socket->disconnectFromServer();
    }
}

bool SingleInstance::IsValidActivationToken(const QString& token)
{
    if (token.isEmpty() || token.size() > kMaxTokenBytes)
        return false;
    for (QChar c : token) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

QByteArray SingleInstance::ShowRequestLine(const QString& activationToken)
{
    QByteArray line = kShowWord;
    if (IsValidActivationToken(activationToken))
        line += ' ' + activationToken.toLatin1();
    return line + '\n';
}

bool SingleInstance::ParseShowRequest(const QByteArray& line, QString* activationToken)
{
    const QByteArray word = kShowWord;
    activationToken->clear();
    if (line == word)
        return true;
    if (!line.startsWith(word + ' '))
        return false;
    const QString token = QString::fromLatin1(line.mid(word.size() + 1));
    if (IsValidActivationToken(token))
        *activationToken = token;
    return true;
}

// Sends one line and waits for the running copy to close the connection;
// returns what it answered before.
QByteArray SingleInstance::SendLine(const QByteArray& line, int timeoutMs, bool* delivered) const
{
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    *delivered = false;
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(line);
    *delivered = socket.waitForBytesWritten(timeoutMs);
    QByteArray answer;
    while (*delivered && socket.state() == QLocalSocket::ConnectedState && answer.size() < kMaxRequestBytes) {
        if (!socket.waitForReadyRead(timeoutMs))
            break;
        answer += socket.readAll();
    }
    answer += socket.readAll();
    return answer;
}

bool SingleInstance::RequestShow(int timeoutMs, const QString& activationToken)
{
    bool delivered = false;
    const QByteArray line = ShowRequestLine(activationToken);
    const QByteArray answer = SendLine(line, timeoutMs, &delivered);
    if (delivered && answer.startsWith("error") && line != ShowRequestLine(QString()))
        SendLine(ShowRequestLine(QString()), timeoutMs, &delivered);
    return delivered;
}

} // namespace lumiq
