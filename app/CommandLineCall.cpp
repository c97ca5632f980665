/*
 * Carries out a parsed CommandLine without opening a window. Help, version and error text go
 * straight to the given descriptors. Remote commands go to the running copy through RemoteClient,
 * and history is read from the history database directly. When no copy answers, the two status
 * commands fall back to the stored contact list and history with every state unknown; other
 * commands end with the no-running-copy code. Each entry returns one of CommandLine's exit codes.
 */
#include "app/CommandLineCall.h"

#include "app/RemoteClient.h"
#include "contacts/ContactStore.h"
#include "core/HistoryStore.h"
#include "monitor/HistoryRecording.h"
#include "monitor/HistoryReport.h"
#include "monitor/StatusReport.h"
#include "monitor/StatusTracker.h"
#include "platform/AppInfo.h"
#include "platform/SingleInstance.h"

#include <unistd.h>

#include <map>
#include <utility>

namespace lumiq {
namespace {

// Loops because write may take fewer bytes than asked; an error or a zero return ends the loop
// without a report and leaves the rest unwritten.
void Write(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The socket paths SingleInstance names for a running copy, as std::string for RemoteClient.
std::vector<std::string> RunningCopySockets()
{
    std::vector<std::string> paths;
    for (const QString& path : SingleInstance::SocketPathsOf())
        paths.push_back(path.toStdString());
    return paths;
}

// The nickname of a contact in the stored list; empty when it is not there
// (a deleted contact keeps its history).
std::string StoredNickname(int kind, const std::string& account)
{
    // A fresh model for each call, filled from the whole stored list.
    ContactListModel model;
    ContactStore(DataDir()).ReadContactStore(model);
    const int row = model.FindContact(kind, account);
    return row >= 0 ? model.GetRowNickname(row) : std::string();
}

} // namespace

int CommandLineCall::Run(const CommandLine& line, const Io& io)
{
    switch (line.action) {
    case CommandLine::Action::Help:
        Write(io.out, CommandLine::Usage(io.program));
        return CommandLine::kExitOk;
    case CommandLine::Action::Version:
        // " " LUMIQ_VERSION "\n" joins into one literal at compile time, so LUMIQ_VERSION must be
        // a string literal.
        Write(io.out, io.program + " " LUMIQ_VERSION "\n");
        return CommandLine::kExitOk;
    case CommandLine::Action::Error:
        // The error line, then the whole usage text, both to err, ending with kExitUsage.
        Write(io.err, io.program + ": " + line.error + "\n" + CommandLine::Usage(io.program));
        return CommandLine::kExitUsage;
    case CommandLine::Action::Remote:
        return RunRemote(line.command, line.argument, io);
    case CommandLine::Action::History:
        return ShowHistory(line.history, io);
    // StartProgram has nothing to run here and ends with kExitFailed below.
    case CommandLine::Action::StartProgram:
        break;
    }
    return CommandLine::kExitFailed;
}

int CommandLineCall::RunRemote(RemoteCommand command, const std::string& argument, const Io& io)
{
    // Socket paths given in io replace the looked-up ones.
    RemoteClient client(io.socketPaths.empty() ? RunningCopySockets() : io.socketPaths);
    switch (client.Run(command, io.out, argument)) {
    case RemoteClient::Outcome::Done:
        return CommandLine::kExitOk;
    case RemoteClient::Outcome::NoRunningCopy:
        // No running copy is not yet a failure: a status request can still be answered from
        // storage.
        return ShowStoredList(command, io);
    case RemoteClient::Outcome::Refused:
        Write(io.err, io.program + ": the running copy refused the request: " + client.Error() + "\n");
        return CommandLine::kExitFailed;
    case RemoteClient::Outcome::Failed:
        break;
    }
    Write(io.err, io.program + ": " + client.Error() + "\n");
    return CommandLine::kExitFailed;
}

// Without a running copy only the stored list can be shown, every state
// unknown; the other commands have nobody to ask.
int CommandLineCall::ShowStoredList(RemoteCommand command, const Io& io)
{
    // Every other command, including Watch and Waybar, needs a running copy to answer.
    const bool status = command == RemoteCommand::StatusText || command == RemoteCommand::StatusJson;
    if (!status) {
        Write(io.err, io.program + ": no running copy of the program\n");
        return CommandLine::kExitNoRunningCopy;
    }
    ContactListModel model;
    ContactStore(DataDir()).ReadContactStore(model);
    HistoryStore history(DataDir() / "history.sqlite3", HistoryRecording::SystemNow(), HistoryStore::Mode::ReadOnly);
    StatusTracker tracker(model);
    tracker.SetLastOnlineLookup(
        [&history](int kind, const std::string& account) { return history.LastOnlineOf(kind, account); });
    // Rules are keyed by kind and account; a contact without a stored rule gets the default
    // ReminderRule, and the second lookup is left empty.
    std::map<std::pair<int, std::string>, ReminderRule> rules;
    for (StoredRule& stored : history.AllRules())
        rules[{stored.kind, std::move(stored.account)}] = stored.rule;
    tracker.SetReminderLookups(
        [&rules](int kind, const std::string& account) {
            auto found = rules.find({kind, account});
            return found == rules.end() ? ReminderRule{} : found->second;
        },
        {});
    const StatusSnapshot snapshot = tracker.Snapshot(false);
    // The listing goes to out and the notice to err, so out holds only the listing; the exit code
    // is still kExitNoRunningCopy.
    Write(io.out, command == RemoteCommand::StatusJson ? RenderStatusJson(snapshot) : RenderStatusText(snapshot));
    Write(io.err, io.program + ": no running copy of the program; the stored list, states unknown\n");
    return CommandLine::kExitNoRunningCopy;
}

// Reads the history database without a running copy (read-only, so it may
// run beside one).
int CommandLineCall::ShowHistory(const CommandLine::HistoryQuery& query, const Io& io)
{
    // Zero means no lower bound, so every recorded event is shown.
    std::int64_t since = 0;
    if (!query.since.empty()) {
        // The date's local midnight in milliseconds; nullopt for a day that passed the shape check
        // but does not exist.
        std::optional<std::int64_t> midnight = LocalMidnightMs(query.since);
        if (!midnight) {
            Write(io.err, io.program + ": no such date: " + query.since + "\n");
            return CommandLine::kExitUsage;
        }
        since = *midnight;
    }
    // Accounts are stored in GBK; the command line is UTF-8.
    const std::optional<std::string> account = GbkFromUtf8(query.account);
    // An account that has no GBK form cannot be in the list, so the call ends as a usage error.
    if (!account) {
        Write(io.err, io.program + ": not an account the list can hold: " + query.account + "\n");
        return CommandLine::kExitUsage;
    }
    const std::filesystem::path file = DataDir() / "history.sqlite3";
    HistoryStore store(file, HistoryRecording::SystemNow(), HistoryStore::Mode::ReadOnly);
    // A read-only store does not open when the file is missing.
    if (!store.IsOpen()) {
        Write(io.err, io.program + ": no history at " + file.string() + "\n");
        return CommandLine::kExitFailed;
    }
    const std::vector<HistoryEvent> events = store.EventsOf(query.kind, *account, since);
    Write(io.out,
          query.csv ? RenderHistoryCsv(events, StoredNickname(query.kind, *account)) : RenderHistoryText(events));
    return CommandLine::kExitOk;
}

} // namespace lumiq
