#include "core/HistoryStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <system_error>

namespace lumiq {

namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr int kBusyTimeoutMs = 200; // another process writing: give up soon, the next pass retries
// Rows per INSERT: one statement step for many rows costs far less than a
// step per row; 64 rows of 5 values stay well below SQLite's parameter limit.
constexpr std::size_t kRowsPerInsert = 64;
// WAL pages before a commit checkpoints them into the database (SQLite's
// default is 1,000). A pass in which every contact changes dirties an index
// page per contact, so the default would checkpoint (and sync) every pass or
// two; larger, the checkpoint and its sync come seldom and write each page
// once for many passes. The file is cut back to this size after each.
constexpr int kWalCheckpointPages = 8192;
constexpr std::int64_t kWalSizeLimit = 8192LL * 4096;
// Pages the writing connection keeps (KiB when negative; SQLite's default
// is 2,000 KiB): the event index outgrows the default soon when many
// contacts change, and each pass then reads its pages back from the file.
constexpr int kCacheKiB = 8192;

// Each entry takes the schema from version (index) to version (index + 1).
const char* const kMigrations[] = {
    "CREATE TABLE event("
    "  kind INTEGER NOT NULL, account TEXT NOT NULL, at_ms INTEGER NOT NULL,"
    "  state INTEGER NOT NULL, reminded INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX event_by_contact ON event(kind, account, at_ms);"
    "CREATE TABLE last_online("
    "  kind INTEGER NOT NULL, account TEXT NOT NULL, at_ms INTEGER NOT NULL,"
    "  PRIMARY KEY(kind, account)) WITHOUT ROWID;",
    // The contacts' own reminder rules (values of RuleChoice and RuleSound).
    "CREATE TABLE reminder_rule("
    "  kind INTEGER NOT NULL, account TEXT NOT NULL,"
    "  online INTEGER NOT NULL, offline INTEGER NOT NULL, sound INTEGER NOT NULL,"
    "  PRIMARY KEY(kind, account)) WITHOUT ROWID;",
};
static_assert(std::size(kMigrations) == HistoryStore::kSchemaVersion);

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement Prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    return Statement(stmt);
}

void BindText(sqlite3_stmt* stmt, int index, const std::string& text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// "HEAD VALUES(?,?),(?,?) TAIL" for rows rows of columns values.
std::string InsertSql(const char* head, int columns, std::size_t rows, const char* tail)
{
    std::string row = "(";
    for (int c = 0; c < columns; ++c)
        row += c == 0 ? "?" : ",?";
    row += ')';
    std::string sql = std::string(head) + " VALUES";
    for (std::size_t r = 0; r < rows; ++r)
        sql += (r == 0 ? "" : ",") + row;
    return sql + tail;
}

// Inserts rows kRowsPerInsert at a time; bind(stmt,
// firstIndex, row) binds one row's values from firstIndex on.
template <typename Row, typename Cache, typename Bind>
bool InsertRows(Cache cached, const char* head, int columns, const char* tail, const std::vector<Row>& rows, Bind bind)
{
    for (std::size_t done = 0; done < rows.size();) {
        // Whole statements, then row by row: two statements per table to keep.
        const std::size_t n = rows.size() - done >= kRowsPerInsert ? kRowsPerInsert : 1;
        sqlite3_stmt* stmt = cached(InsertSql(head, columns, n, tail));
        if (!stmt)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            bind(stmt, static_cast<int>(i) * columns + 1, rows[done + i]);
        const bool stepped = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_reset(stmt); // holds nothing between passes, and lets a failed write roll back cleanly
        if (!stepped)
            return false;
        done += n;
    }
    return true;
}

// Text that outlives the statement's step (the batch being written).
void BindStaticText(sqlite3_stmt* stmt, int index, const std::string& text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Reads the one integer a statement answers; nullopt on failure.
std::optional<int> QueryInt(sqlite3* db, const char* sql)
{
    Statement stmt = Prepare(db, sql);
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int(stmt.get(), 0);
}

} // namespace

HistoryStore::HistoryStore(std::filesystem::path file, std::int64_t nowMs, Mode mode)
    : m_file(std::move(file)), m_mode(mode)
{
    if (OpenAndPrepare(nowMs) || m_mode == Mode::ReadOnly || !IsBroken(m_lastCode))
        return; // busy, read-only or newer files are left as they are
    KeepAside(nowMs);
    OpenAndPrepare(nowMs);
}

HistoryStore::~HistoryStore() { Close(); }

void HistoryStore::Close()
{
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    m_statements.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void HistoryStore::NoteError()
{
    if (!m_db) {
        m_lastError = "history database not open";
        return;
    }
    m_lastError = sqlite3_errmsg(m_db);
    m_lastCode = sqlite3_errcode(m_db) & 0xff;
}

bool HistoryStore::IsBroken(int code)
{
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_CANTOPEN;
}

sqlite3_stmt* HistoryStore::Cached(const std::string& sql)
{
    sqlite3_stmt*& stmt = m_statements[sql];
    if (stmt)
        sqlite3_reset(stmt);
    else
        sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    return stmt;
}

bool HistoryStore::Exec(const char* sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    NoteError();
    return false;
}

// Opens the file and checks that it is a database this program can use;
// false (and closed) when it is not.
bool HistoryStore::OpenAndPrepare(std::int64_t nowMs)
{
    const bool readOnly = m_mode == Mode::ReadOnly;
    int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    m_lastCode = sqlite3_open_v2(m_file.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (m_lastCode != SQLITE_OK) {
        NoteError();
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    bool ok = readOnly ? QueryInt(m_db, "PRAGMA user_version").has_value()
                       : Migrate() && DeleteOlderThan(nowMs - kRetentionDays * kDayMs);
    if (!ok)
        Close();
    return ok;
}

bool HistoryStore::Migrate()
{
    std::optional<int> version = QueryInt(m_db, "PRAGMA user_version");
    if (!version) {
        NoteError();
        return false;
    }
    if (*version > kSchemaVersion) {
        // Written by a newer Lumiq: keep it as it is, write nothing.
        m_lastError = "history database is of a newer version";
        m_lastCode = SQLITE_OK;
        return false;
    }
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL"))
        return false;
    sqlite3_wal_autocheckpoint(m_db, kWalCheckpointPages);
    Exec(("PRAGMA cache_size=-" + std::to_string(kCacheKiB)).c_str());
    Exec(("PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimit)).c_str());
    for (int v = *version; v < kSchemaVersion; ++v) {
        if (!MigrateStep(v))
            return false;
    }
    return true;
}

// Takes the schema from version v to v + 1, unless another connection (a
// second store of this process, another process) did so since the version
// was read: it is read again inside the step's write lock.
bool HistoryStore::MigrateStep(int v)
{
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    std::optional<int> now = QueryInt(m_db, "PRAGMA user_version");
    const std::string step = std::string(kMigrations[v]) + "PRAGMA user_version=" + std::to_string(v + 1) + ";";
    if (now && (*now > v || Exec(step.c_str())) && Exec("COMMIT"))
        return true;
    if (!now)
        NoteError();
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool HistoryStore::DeleteOlderThan(std::int64_t cutoffMs)
{
    Statement events = Prepare(m_db, "DELETE FROM event WHERE at_ms < ?1");
    Statement seen = Prepare(m_db, "DELETE FROM last_online WHERE at_ms < ?1");
    bool ok = events && seen;
    if (ok) {
        sqlite3_bind_int64(events.get(), 1, cutoffMs);
        sqlite3_bind_int64(seen.get(), 1, cutoffMs);
        ok = sqlite3_step(events.get()) == SQLITE_DONE && sqlite3_step(seen.get()) == SQLITE_DONE;
    }
    if (!ok)
        NoteError();
    return ok;
}

std::filesystem::path HistoryStore::BrokenName(const std::filesystem::path& file, std::int64_t nowMs)
{
    std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::filesystem::path broken = file;
    broken += std::string(".broken-") + stamp;
    return broken;
}

// Moves the unusable file (and its WAL companions) out of the way. A file
// that is missing or cannot be moved is left; the second open then fails
// again and the store stays closed.
void HistoryStore::KeepAside(std::int64_t nowMs)
{
    std::error_code ec;
    if (!std::filesystem::exists(m_file, ec))
        return;
    std::filesystem::path broken = BrokenName(m_file, nowMs);
    std::filesystem::rename(m_file, broken, ec);
    if (ec)
        return;
    m_brokenCopy = broken;
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path companion = m_file;
        companion += suffix;
        std::filesystem::path target = broken;
        target += suffix;
        if (std::filesystem::exists(companion, ec))
            std::filesystem::rename(companion, target, ec);
    }
}

bool HistoryStore::Write(const HistoryBatch& batch)
{
    if (!m_db || m_mode == Mode::ReadOnly) {
        NoteError();
        return false;
    }
    if (batch.Empty())
        return true;
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    if (WriteEvents(batch.events) && WriteLastOnline(batch.lastOnline) && Exec("COMMIT"))
        return true;
    NoteError();
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool HistoryStore::WriteEvents(const std::vector<HistoryEvent>& events)
{
    return InsertRows([this](const std::string& sql) { return Cached(sql); },
                      "INSERT INTO event(kind, account, at_ms, state, reminded)", 5, "", events,
                      [](sqlite3_stmt* stmt, int i, const HistoryEvent& e) {
                          sqlite3_bind_int(stmt, i, e.kind);
                          BindStaticText(stmt, i + 1, e.account);
                          sqlite3_bind_int64(stmt, i + 2, e.atMs);
                          sqlite3_bind_int(stmt, i + 3, e.state);
                          sqlite3_bind_int(stmt, i + 4, e.reminded ? 1 : 0);
                      });
}

bool HistoryStore::WriteLastOnline(const std::vector<LastOnline>& seen)
{
    return InsertRows([this](const std::string& sql) { return Cached(sql); },
                      "INSERT INTO last_online(kind, account, at_ms)", 3,
                      " ON CONFLICT(kind, account) DO UPDATE SET at_ms = max(at_ms, excluded.at_ms)", seen,
                      [](sqlite3_stmt* stmt, int i, const LastOnline& s) {
                          sqlite3_bind_int(stmt, i, s.kind);
                          BindStaticText(stmt, i + 1, s.account);
                          sqlite3_bind_int64(stmt, i + 2, s.atMs);
                      });
}

std::optional<std::int64_t> HistoryStore::LastOnlineOf(int kind, const std::string& account)
{
    if (!m_db)
        return std::nullopt;
    Statement stmt = Prepare(m_db, "SELECT at_ms FROM last_online WHERE kind = ?1 AND account = ?2");
    if (!stmt)
        return std::nullopt;
    sqlite3_bind_int(stmt.get(), 1, kind);
    BindText(stmt.get(), 2, account);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        return std::nullopt;
    return sqlite3_column_int64(stmt.get(), 0);
}

std::vector<LastOnline> HistoryStore::AllLastOnline()
{
    std::vector<LastOnline> seen;
    Statement stmt = m_db ? Prepare(m_db, "SELECT kind, account, at_ms FROM last_online") : Statement();
    while (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const unsigned char* account = sqlite3_column_text(stmt.get(), 1);
        seen.push_back({sqlite3_column_int(stmt.get(), 0), account ? reinterpret_cast<const char*>(account) : "",
                        sqlite3_column_int64(stmt.get(), 2)});
    }
    return seen;
}

std::vector<StoredRule> HistoryStore::AllRules()
{
    std::vector<StoredRule> rules;
    Statement stmt = m_db ? Prepare(m_db, "SELECT kind, account, online, offline, sound FROM reminder_rule")
                          : Statement();
    while (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW) {
        std::optional<ReminderRule> rule = RuleFromStored(
            sqlite3_column_int(stmt.get(), 2), sqlite3_column_int(stmt.get(), 3), sqlite3_column_int(stmt.get(), 4));
        const unsigned char* account = sqlite3_column_text(stmt.get(), 1);
        if (rule && !rule->IsDefault())
            rules.push_back(
                {sqlite3_column_int(stmt.get(), 0), account ? reinterpret_cast<const char*>(account) : "", *rule});
    }
    return rules;
}

bool HistoryStore::WriteRule(int kind, const std::string& account, const ReminderRule& rule)
{
    if (!m_db || m_mode == Mode::ReadOnly) {
        NoteError();
        return false;
    }
    Statement stmt = Prepare(
        m_db, rule.IsDefault() ? "DELETE FROM reminder_rule WHERE kind = ?1 AND account = ?2"
                               : "INSERT INTO reminder_rule(kind, account, online, offline, sound) "
                                 "VALUES(?1,?2,?3,?4,?5) ON CONFLICT(kind, account) DO UPDATE SET "
                                 "online = excluded.online, offline = excluded.offline, sound = excluded.sound");
    if (!stmt) {
        NoteError();
        return false;
    }
    sqlite3_bind_int(stmt.get(), 1, kind);
    BindText(stmt.get(), 2, account);
    if (!rule.IsDefault()) {
        sqlite3_bind_int(stmt.get(), 3, static_cast<int>(rule.online));
        sqlite3_bind_int(stmt.get(), 4, static_cast<int>(rule.offline));
        sqlite3_bind_int(stmt.get(), 5, static_cast<int>(rule.sound));
    }
    if (sqlite3_step(stmt.get()) == SQLITE_DONE)
        return true;
    NoteError();
    return false;
}

std::vector<HistoryEvent> HistoryStore::EventsOf(int kind, const std::string& account, std::int64_t sinceMs)
{
    std::vector<HistoryEvent> events;
    if (!m_db)
        return events;
    Statement stmt = Prepare(m_db, "SELECT at_ms, state, reminded FROM event "
                                   "WHERE kind = ?1 AND account = ?2 AND at_ms >= ?3 ORDER BY at_ms, rowid");
    if (!stmt)
        return events;
    sqlite3_bind_int(stmt.get(), 1, kind);
    BindText(stmt.get(), 2, account);
    sqlite3_bind_int64(stmt.get(), 3, sinceMs);
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
        events.push_back({kind, account, sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int(stmt.get(), 1),
                          sqlite3_column_int(stmt.get(), 2) != 0});
    return events;
}

std::optional<HistoryEvent> HistoryStore::LastEventBefore(int kind, const std::string& account, std::int64_t beforeMs)
{
    Statement stmt = m_db ? Prepare(m_db, "SELECT at_ms, state, reminded FROM event "
                                          "WHERE kind = ?1 AND account = ?2 AND at_ms < ?3 "
                                          "ORDER BY at_ms DESC, rowid DESC LIMIT 1")
                          : Statement();
    if (!stmt)
        return std::nullopt;
    sqlite3_bind_int(stmt.get(), 1, kind);
    BindText(stmt.get(), 2, account);
    sqlite3_bind_int64(stmt.get(), 3, beforeMs);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        return std::nullopt;
    return HistoryEvent{kind, account, sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int(stmt.get(), 1),
                        sqlite3_column_int(stmt.get(), 2) != 0};
}

std::vector<HistoryEvent> HistoryStore::RecentEvents(std::int64_t sinceMs)
{
    std::vector<HistoryEvent> events;
    // max() makes SQLite take the other columns from the row holding it.
    Statement stmt = m_db ? Prepare(m_db, "SELECT kind, account, at_ms, state, reminded FROM event WHERE at_ms >= ?1 "
                                          "UNION ALL "
                                          "SELECT kind, account, max(at_ms), state, reminded FROM event "
                                          "WHERE at_ms < ?1 GROUP BY kind, account "
                                          "ORDER BY 1, 2, 3")
                          : Statement();
    if (!stmt)
        return events;
    sqlite3_bind_int64(stmt.get(), 1, sinceMs);
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const unsigned char* account = sqlite3_column_text(stmt.get(), 1);
        events.push_back({sqlite3_column_int(stmt.get(), 0), account ? reinterpret_cast<const char*>(account) : "",
                          sqlite3_column_int64(stmt.get(), 2), sqlite3_column_int(stmt.get(), 3),
                          sqlite3_column_int(stmt.get(), 4) != 0});
    }
    return events;
}

} // namespace lumiq
