#pragma once
// The history sink the program uses: answers go through the recorder's rules
// and each pass's batch into the database in one transaction. The database
// is opened on the first pass's end, on the worker thread, so its start-up
// work (moving a broken file aside, retention) never holds the window up.
// A database that cannot be used costs the pass nothing: what a pass could
// not write is tried again with the next one (up to a bound), and the
// failure is told once to the error listener.

#include "core/HistoryRecorder.h"
#include "monitor/IHistorySink.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumiq {

class HistoryStore;

class HistoryRecording : public IHistorySink {
public:
    using Clock = std::function<std::int64_t()>; // UTC milliseconds
    using ErrorListener = std::function<void(const std::string&)>;

    // clock: the system's when empty.
    explicit HistoryRecording(std::filesystem::path file, Clock clock = {}, ErrorListener onError = {});
    ~HistoryRecording() override;

    void OnAnswer(int kind, const std::string& account, int state, bool reminded) override;
    void OnPassFinished() override;

    // The last time the contact was seen online, from the database and this
    // run's passes. Thread-safe and never waits on the database; empty until
    // the worker has opened it (its first answer).
    std::optional<std::int64_t> LastOnlineOf(int kind, const std::string& account) const;

    // How long the contact has been online today (local day) up to nowMs:
    // the recorded stretches of earlier runs today, this run's, and the
    // current one up to its last online answer. Thread-safe and never waits
    // on the database; empty until the worker has opened it.
    std::optional<std::int64_t> OnlineTodayMs(int kind, const std::string& account, std::int64_t nowMs) const;

    static std::int64_t SystemNow();

private:
    void Report(const std::string& what);
    void EnsureOpen();
    void NoteSeen(const std::vector<LastOnline>& seen);
    void NoteEvents(const std::vector<HistoryEvent>& events);

    std::filesystem::path m_file;
    Clock m_clock;
    ErrorListener m_onError;
    HistoryRecorder m_recorder;
    HistoryBatch m_unwritten;
    std::unique_ptr<HistoryStore> m_store;
    bool m_errorReported = false;

    mutable std::mutex m_seenMutex;
    std::unordered_map<std::string, std::int64_t> m_seen; // "kind:account" -> UTC ms
    // Each contact's changes since its last one before the current local
    // day began, oldest first; loaded when the database opens.
    std::unordered_map<std::string, std::vector<HistoryEvent>> m_recent;
    bool m_recentLoaded = false;
};

} // namespace lumiq
