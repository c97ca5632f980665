#pragma once
// One running copy per user. The first copy holds an exclusive flock on a
// per-user lock file (the kernel drops it when the process ends, so a
// crashed copy never blocks a later start) and listens on a per-user local
// socket; a later copy finds the lock taken and asks the first, through the
// socket, to show and raise its main window.

#include <QObject>
#include <QString>

class QLocalServer;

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
    explicit SingleInstance(QString lockName = QString::fromLatin1(kProgramLockName),
                            QString directory = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock. True when this is the only copy; it then listens for
    // show requests. False when another live copy holds the lock.
    bool TryAcquire();
    bool IsAcquired() const { return m_lockFd >= 0; }

    // From a copy that did not get the lock: asks the running copy to show
    // its main window. True when the request was delivered.
    bool RequestShow(int timeoutMs = 3000);

    // In the folder TryAcquire settled on (before it: the one given).
    QString LockFilePath() const;
    QString SocketPath() const;

signals:
    // A later copy asked for the main window (emitted on this object's thread).
    void ShowRequested();

private:
    int OpenLockFile();
    void OnNewConnection();
    QString BaseName() const;

    QString m_lockName;
    QString m_directory;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};

} // namespace lumiq
