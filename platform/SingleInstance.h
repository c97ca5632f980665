#pragma once
// One running copy per user. The first copy holds an exclusive flock on a
// per-user lock file (the kernel drops it when the process ends, so a
// crashed copy never blocks a later start) and listens on a per-user local
// socket; a later copy finds the lock taken and asks the first, through the
// socket, to show and raise its main window. The request line is "show",
// or "show <token>" where the later copy was started with an activation
// token (XDG_ACTIVATION_TOKEN, or the X11 startup id) that the first copy
// may use to raise its window.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace lumiq {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The lock name the program uses.
    static constexpr const char* kProgramLockName = "{Varnek View Online}";

    // lockName names the lock and the socket; directory holds both files
    // (empty: $XDG_RUNTIME_DIR, or when it is unset a private folder
    // "lumiq-<uid>" in the temporary directory, made on the first
    // TryAcquire). Where the lock file there is a link or not this user's,
    // the private folder is used instead.
    explicit SingleInstance(QString lockName = QString::fromLatin1(kProgramLockName), QString directory = QString(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock. True when this is the only copy; it then listens for
    // show requests. False when another live copy holds the lock.
    bool TryAcquire();
    bool IsAcquired() const { return m_lockFd >= 0; }

    // From a copy that did not get the lock: asks the running copy to show
    // its main window, handing on activationToken where it is a valid one.
    // True when the request was delivered. A running copy that refuses the
    // token form (an older one answers "error") is asked again without it.
    bool RequestShow(int timeoutMs = 3000, const QString& activationToken = QString());

    // The show request line, "\n" included; an invalid token is left out.
    static QByteArray ShowRequestLine(const QString& activationToken);
    // Whether line (without its line end) is a show request, and its token
    // (empty without one, or when it is not a valid token).
    static bool ParseShowRequest(const QByteArray& line, QString* activationToken);
    // 1 to kMaxTokenBytes printable ASCII characters, no blanks: what the
    // launchers hand out, and safe to put into a line and an environment.
    static bool IsValidActivationToken(const QString& token);
    static constexpr int kMaxTokenBytes = 255;

    // In the folder TryAcquire settled on (before it: the one given).
    QString LockFilePath() const;
    QString SocketPath() const;

    // Where a running copy of lockName listens: the socket in each folder
    // TryAcquire may settle on, in its order.
    static QStringList SocketPathsOf(const QString& lockName = QString::fromLatin1(kProgramLockName));

    // Connections served at once; later ones are closed at once.
    static constexpr int kMaxClients = 16;
    // A connection gets this long, and this many bytes, for its request line.
    static constexpr int kRequestTimeoutMs = 5000;
    static constexpr qint64 kMaxRequestBytes = 4096;

signals:
    // A later copy asked for the main window (emitted on this object's
    // thread); activationToken is empty when it had none.
    void ShowRequested(const QString& activationToken);
    // Any other request line (without its line end). The receiver answers
    // on socket and closes it when done; the socket reads nothing more.
    // Without a receiver the socket is closed.
    void RequestReceived(QLocalSocket* socket, const QByteArray& line);

private:
    int OpenLockFile();
    QByteArray SendLine(const QByteArray& line, int timeoutMs, bool* delivered) const;
    void OnNewConnection();
    void ReadRequest(QLocalSocket* socket);
    QString BaseName() const;

    QString m_lockName;
    QString m_directory;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
    int m_nClients = 0;
};

} // namespace lumiq
