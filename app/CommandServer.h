#pragma once
// The running copy's side of command-line calls: answers the request lines
// that reach the single-instance socket (see CommandProtocol) from the
// user-interface thread's view of the list, and keeps the streams of the
// watching clients going. Lives on the UI thread.

#include "monitor/CommandProtocol.h"
#include "monitor/StatusReport.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QLocalSocket;

namespace lumiq {

class SingleInstance;

class CommandServer : public QObject {
    Q_OBJECT
public:
    // What the requests act on; every function is called on the UI thread.
    struct Target {
        std::function<StatusSnapshot()> snapshot;
        std::function<void()> refresh; // as F5
        std::function<void()> show;    // as a second start
        std::function<void()> quit;    // as the tray menu's exit
        // Pause or resume reminders; returns the answer's text.
        std::function<std::string(const SnoozeArgument&)> snooze;
        // Set a contact's own rule; returns the answer's text.
        std::function<std::string(const RemindArgument&)> remind;
    };

    // A watcher that reads nothing is dropped once this much waits for it.
    static constexpr qint64 kMaxUnsentBytes = 1 << 20;

    CommandServer(SingleInstance& instance, Target target, QObject* parent = nullptr);

    // A change of state found by the running copy, for the streams.
    void OnStateChange(const StateChange& change);
    // Contacts were added or removed: the panel lines show a new count.
    void OnListChanged();
    int WatcherCount() const;

private:
    struct Watcher {
        QPointer<QLocalSocket> socket;
        RemoteCommand command;
    };

    void OnRequest(QLocalSocket* socket, const QByteArray& line);
    // Sends each live watcher its line (built at most once per kind);
    // drops the ones that stopped reading.
    void Push(const std::string& changeLine, bool toWatch);
    void Answer(QLocalSocket* socket, RemoteCommand command, const std::string& argument);
    static void Send(QLocalSocket* socket, const std::string& text);

    Target m_target;
    std::vector<Watcher> m_watchers;
};

} // namespace lumiq
