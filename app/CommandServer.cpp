/*
 * Turns each request line from the single-instance socket into a reply on that socket, and keeps
 * Watch and Waybar clients as open streams. OnRequest parses the line and either answers with an
 * error or hands the command to Answer, which calls the matching Target function. One-shot
 * commands close the connection after their answer. Watch and Waybar connections are kept in
 * m_watchers, and OnStateChange and OnListChanged feed them through Push. Every reply begins with
 * CommandProtocol::kOk or an ErrorLine.
 */
#include "app/CommandServer.h"

#include "platform/SingleInstance.h"

#include <QLocalSocket>
#include <QTimer>

#include <algorithm>

namespace lumiq {

CommandServer::CommandServer(SingleInstance& instance, Target target, QObject* parent)
    : QObject(parent), m_target(std::move(target))
{
    // Every request line that SingleInstance reports is routed to OnRequest, together with the
    // socket it came on.
    connect(&instance, &SingleInstance::RequestReceived, this, &CommandServer::OnRequest);
}

void CommandServer::OnRequest(QLocalSocket* socket, const QByteArray& line)
{
    const RemoteRequest request = CommandProtocol::ParseRequest(line.toStdString());
    // An unparsable line gets the parser's error text and its connection is closed at once, so
    // Answer never sees it.
    if (!request.command) {
        Send(socket, CommandProtocol::ErrorLine(request.error));
        socket->disconnectFromServer();
        return;
    }
    Answer(socket, *request.command, request.argument);
}

void CommandServer::Answer(QLocalSocket* socket, RemoteCommand command, const std::string& argument)
{
    switch (command) {
    case RemoteCommand::Snooze:
        // A bad argument and an unset snooze function get the same usage error. Otherwise the
        // reply is kOk followed by the text the target returns. The break leads to the disconnect
        // at the end.
        if (const std::optional<SnoozeArgument> snooze = CommandProtocol::ParseSnooze(argument);
            snooze && m_target.snooze)
            Send(socket, CommandProtocol::kOk + m_target.snooze(*snooze));
        else
            Send(socket, CommandProtocol::ErrorLine("snooze takes 30m, 1h, until HH:MM or off"));
        break;
    case RemoteCommand::Remind:
        if (const std::optional<RemindArgument> remind = CommandProtocol::ParseRemind(argument);
            remind && m_target.remind)
            Send(socket, CommandProtocol::kOk + m_target.remind(*remind));
        else
            Send(socket, CommandProtocol::ErrorLine("remind takes KIND:ACCOUNT and on, off, both, none or default"));
        break;
    case RemoteCommand::StatusText:
        Send(socket, CommandProtocol::kOk + RenderStatusText(m_target.snapshot()));
        break;
    case RemoteCommand::StatusJson:
        Send(socket, CommandProtocol::kOk + RenderStatusJson(m_target.snapshot()));
        break;
    case RemoteCommand::Watch:
        // The client first gets the full JSON status. Returning skips the disconnect, so the
        // socket stays open for the change lines that Push sends later.
        Send(socket, CommandProtocol::kOk + RenderStatusJson(m_target.snapshot()));
        m_watchers.push_back({socket, command});
        return; // open until the program ends or the client leaves
    case RemoteCommand::Waybar:
        Send(socket, CommandProtocol::kOk + RenderWaybarJson(m_target.snapshot()));
        // Unlike Watch, a Waybar client is sent a whole freshly rendered panel line on every push,
        // not just the change.
        m_watchers.push_back({socket, command});
        return;
    case RemoteCommand::Refresh:
        // The answer goes out before the target runs, so the client is not kept waiting on the
        // refresh.
        Send(socket, CommandProtocol::kOk);
        m_target.refresh();
        break;
    case RemoteCommand::Show:
        Send(socket, CommandProtocol::kOk);
        m_target.show();
        break;
    case RemoteCommand::Quit:
        // The connection stays open until the program has ended, so the
        // caller returns once it is gone. Closing runs from the event loop,
        // after this answer has been sent.
        Send(socket, CommandProtocol::kOk);
        QTimer::singleShot(0, this, [this] { m_target.quit(); });
        return;
    }
    // Reached only by the one-shot commands. Send has already flushed the answer.
    socket->disconnectFromServer();
}

// Watch clients get the change as JSON, and Waybar clients get a new panel line.
void CommandServer::OnStateChange(const StateChange& change) { Push(RenderChangeJson(change), true); }

// Only Waybar clients are affected: the empty line with toWatch false skips the Watch ones.
void CommandServer::OnListChanged() { Push({}, false); }

void CommandServer::Push(const std::string& changeLine, bool toWatch)
{
    // A QPointer turns null once its socket is destroyed, either because the client left or
    // because an earlier Push called deleteLater. Such entries are pruned here, before any use.
    std::erase_if(m_watchers, [](const Watcher& w) { return w.socket.isNull(); });
    std::string waybarLine;
    for (const Watcher& watcher : m_watchers) {
        const bool waybar = watcher.command == RemoteCommand::Waybar;
        if (!waybar && !toWatch)
            continue;
        // The aborted entry stays in the list until a later Push finds its pointer null.
        if (watcher.socket->bytesToWrite() > kMaxUnsentBytes) {
            watcher.socket->abort(); // it stopped reading
            watcher.socket->deleteLater();
            continue;
        }
        // The panel line is rendered lazily, at most once per push: three Waybar clients share one
        // snapshot render, and none is made without a live one.
        if (waybar && waybarLine.empty())
            waybarLine = RenderWaybarJson(m_target.snapshot());
        Send(watcher.socket, waybar ? waybarLine : changeLine);
    }
}

int CommandServer::WatcherCount() const
{
    // Entries whose socket is already gone may linger until the next Push prunes them, so they are
    // not counted here.
    return static_cast<int>(
        std::count_if(m_watchers.begin(), m_watchers.end(), [](const Watcher& w) { return !w.socket.isNull(); }));
}

void CommandServer::Send(QLocalSocket* socket, const std::string& text)
{
    socket->write(text.data(), static_cast<qint64>(text.size()));
    // Flushing tries to write at once instead of waiting for the event loop, which matters before
    // an immediate disconnect.
    socket->flush();
}

} // namespace lumiq
