#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace lumiq {
namespace {

constexpr char kShowRequest[] = "show\n";

QString DefaultDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return QDir::tempPath();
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

} // namespace

SingleInstance::SingleInstance(QString lockName, QString directory, QObject* parent)
    : QObject(parent),
      m_lockName(std::move(lockName)),
      m_directory(directory.isEmpty() ? DefaultDirectory() : std::move(directory))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();   // removes the socket file
        delete m_server;
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);   // releases the flock; the file stays for the next copy
}

QString SingleInstance::BaseName() const
{
    // The uid keeps users apart when the shared temporary directory is used.
    return FileSafe(m_lockName) + u'-' + QString::number(::getuid());
}

QString SingleInstance::LockFilePath() const
{
    return QDir(m_directory).filePath(BaseName() + QStringLiteral(".lock"));
}

QString SingleInstance::SocketPath() const
{
    return QDir(m_directory).filePath(BaseName() + QStringLiteral(".sock"));
}

bool SingleInstance::TryAcquire()
{
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(LockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;   // no lock possible (unwritable directory): run rather than refuse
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
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only a complete request line counts; anything else is ignored.
            while (socket->canReadLine()) {
                if (socket->readLine(64) == kShowRequest)
                    emit ShowRequested();
            }
        });
    }
}

bool SingleInstance::RequestShow(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShowRequest);
    const bool sent = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return sent;
}

} // namespace lumiq
