#pragma once
// The history database (SQLite, WAL mode): each contact's recorded answers
// and the last time it was seen online, keyed by kind and account so that
// renamed, deleted and re-added contacts keep theirs; the contacts' own
// reminder rules, keyed the same way.
//
// Opening never fails outright: a file that cannot be opened or is not a
// sound database is moved aside as NAME.broken-YYYYMMDD-HHMMSS (local time)
// and a new one started; if that fails too the store stays closed and every
// write is refused quietly. A write that fails is rolled back and reported
// by its return value only. History older than kRetentionDays is deleted
// when a writable store opens.
//
// One object per thread; SQLite's own locking keeps separate objects (and
// processes) on the same file apart.

#include "core/HistoryRecorder.h"
#include "core/ReminderRule.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lumiq {

struct StoredRule {
    int kind = 0;
    std::string account; // GBK, as in the list
    ReminderRule rule;
};

class HistoryStore {
public:
    enum class Mode { ReadWrite, ReadOnly };
    static constexpr int kSchemaVersion = 2;
    static constexpr int kRetentionDays = 400;

    // nowMs: UTC milliseconds, for retention. A read-only store leaves a
    // missing or broken file alone and simply stays closed.
    HistoryStore(std::filesystem::path file, std::int64_t nowMs, Mode mode = Mode::ReadWrite);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    bool IsOpen() const { return m_db != nullptr; }
    // Where a broken file was moved by this object; empty when none was.
    const std::filesystem::path& BrokenCopy() const { return m_brokenCopy; }
    // SQLite's message for the last failure, for the log.
    const std::string& LastError() const { return m_lastError; }

    // One transaction; false (and nothing written) when it failed.
    bool Write(const HistoryBatch& batch);

    std::optional<std::int64_t> LastOnlineOf(int kind, const std::string& account);
    std::vector<LastOnline> AllLastOnline();
    // The contact's events at or after sinceMs, oldest first.
    std::vector<HistoryEvent> EventsOf(int kind, const std::string& account, std::int64_t sinceMs = 0);
    // The contact's last event before beforeMs (its state then), if any.
    std::optional<HistoryEvent> LastEventBefore(int kind, const std::string& account, std::int64_t beforeMs);
    // Every contact's events at or after sinceMs, each contact's led by its
    // last event before sinceMs (its state then); by contact, oldest first.
    std::vector<HistoryEvent> RecentEvents(std::int64_t sinceMs);

    // Contacts with a rule of their own (stored values out of range are
    // skipped). A store without the rules table (an older file opened
    // read-only) has none.
    std::vector<StoredRule> AllRules();
    // Stores the contact's rule; the default rule deletes it. False (and
    // nothing written) when it failed.
    bool WriteRule(int kind, const std::string& account, const ReminderRule& rule);

    // "NAME.broken-YYYYMMDD-HHMMSS" for the given local time.
    static std::filesystem::path BrokenName(const std::filesystem::path& file, std::int64_t nowMs);

private:
    bool OpenAndPrepare(std::int64_t nowMs);
    bool Migrate();
    bool MigrateStep(int v);
    bool DeleteOlderThan(std::int64_t cutoffMs);
    void KeepAside(std::int64_t nowMs);
    void Close();
    bool Exec(const char* sql);
    // The statement for sql, prepared once per connection and reset for reuse.
    sqlite3_stmt* Cached(const std::string& sql);
    bool WriteEvents(const std::vector<HistoryEvent>& events);
    bool WriteLastOnline(const std::vector<LastOnline>& seen);
    void NoteError();
    static bool IsBroken(int code);

    std::filesystem::path m_file;
    Mode m_mode;
    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements; // finalized on Close
    std::filesystem::path m_brokenCopy;
    std::string m_lastError;
    int m_lastCode = 0; // SQLite's primary result code of the last failure
};

} // namespace lumiq
