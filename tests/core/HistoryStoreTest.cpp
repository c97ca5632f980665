/*
 * HistoryStore opens or creates a SQLite file of state events, last-online times and reminder
 * rules, fixing the time it treats as now when it is built. These tests write through it, reopen
 * the file, and check the reads, the schema version and the WAL journal. Other tests open a second
 * raw SQLite connection to hold locks, build an older schema or run a migration step at the same
 * time. Broken files must be moved aside byte for byte under a name that carries the time of the
 * move, while a file with a newer schema, a read-only file and ReadOnly mode must leave everything
 * on disk unchanged.
 */
#include "core/HistoryStore.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace lumiq {
namespace {

// Milliseconds in one day, used to place events relative to the retention limit.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr std::int64_t kNow = 1'797'000'000'000; // December 2026

std::string ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// A second connection of its own, as another process would hold one.
class RawDb {
public:
    // Opens a separate connection on the same file, so its locks and schema changes compete with
    // those of the store.
    explicit RawDb(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &m_db); }
    ~RawDb() { sqlite3_close(m_db); }
    bool Exec(const std::string& sql)
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Returns the first column of the first row as text, or an empty string when the statement
    // fails or gives no rows.
    std::string Text(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        std::string text;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        return text;
    }

private:
    sqlite3* m_db = nullptr;
};

HistoryBatch OneEvent(std::int64_t atMs, int state = 1)
{
    HistoryBatch batch;
    // reminded is always true here; a last-online entry is added only for an online event (state
    // 1).
    batch.events.push_back({1, "10001", atMs, state, true});
    if (state == 1)
        batch.lastOnline.push_back({1, "10001", atMs});
    return batch;
}

class HistoryStoreTest : public testing::Test {
protected:
    test::TempDir m_dir{"lumiq-history"};
    std::filesystem::path m_file = m_dir.Path() / "history.sqlite3";
};

TEST_F(HistoryStoreTest, StartsAVersionedWalDatabaseFromAnEmptyFileAndKeepsWhatItWrote)
{
    // A zero-byte file must be taken as a new database, not as a broken one, so no broken copy is
    // made.
    WriteBytes(m_file, "");
    {
        HistoryStore store(m_file, kNow);
        ASSERT_TRUE(store.IsOpen()) << store.LastError();
        EXPECT_TRUE(store.BrokenCopy().empty());
        HistoryBatch batch = OneEvent(kNow - 5000, 1);
        batch.events.push_back({1, "10001", kNow - 1000, 0, false});
        batch.events.push_back({2, "10001", kNow - 900, -1, false}); // other kind, same account
        ASSERT_TRUE(store.Write(batch)) << store.LastError();
    }
    RawDb raw(m_file);
    EXPECT_EQ(raw.Text("PRAGMA user_version"), std::to_string(HistoryStore::kSchemaVersion));
    EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "wal");

    HistoryStore reopened(m_file, kNow);
    EXPECT_EQ(reopened.EventsOf(1, "10001"),
              (std::vector<HistoryEvent>{{1, "10001", kNow - 5000, 1, true}, {1, "10001", kNow - 1000, 0, false}}));
    // The third argument acts as a lower bound on time: only the event at kNow - 1000 is at or
    // after kNow - 2000.
    EXPECT_EQ(reopened.EventsOf(1, "10001", kNow - 2000).size(), 1u);
    EXPECT_EQ(reopened.EventsOf(2, "10001").size(), 1u);
    // The state at a moment: the last event strictly before it, of that contact only.
    EXPECT_EQ(reopened.LastEventBefore(1, "10001", kNow - 1000), (HistoryEvent{1, "10001", kNow - 5000, 1, true}));
    EXPECT_EQ(reopened.LastEventBefore(1, "10001", kNow), (HistoryEvent{1, "10001", kNow - 1000, 0, false}));
    // No event of this contact lies strictly before its first event, so the result is nullopt.
    EXPECT_EQ(reopened.LastEventBefore(1, "10001", kNow - 5000), std::nullopt);
    EXPECT_EQ(reopened.LastEventBefore(2, "10001", kNow), (HistoryEvent{2, "10001", kNow - 900, -1, false}));
    EXPECT_EQ(reopened.LastOnlineOf(1, "10001"), kNow - 5000);
    // Kind 2 only wrote an unknown (-1) event and no last-online entry.
    EXPECT_EQ(reopened.LastOnlineOf(2, "10001"), std::nullopt);
}

TEST_F(HistoryStoreTest, RecentEventsLeadEachContactWithItsStateBeforeTheCut)
{
    const std::int64_t cut = kNow - 10'000;
    HistoryBatch batch;
    // Contact (1, b) has events only before the cut; (0, a) has one before and two after; (2, c)
    // has one exactly at the cut; (1, a) has two before.
    batch.events = {
        {1, "b", cut - 9000, 1, false},  {1, "b", cut - 5000, 0, true}, // before the cut only: its last
        {0, "a", cut - 3000, -1, false}, {0, "a", cut + 1000, 1, false},
        {0, "a", cut + 2000, 0, false},  {2, "c", cut, 1, false},        // at the cut: counted as since
        {1, "a", cut - 7000, 0, false},  {1, "a", cut - 6000, 1, false}, // same account, other kind
    };
    {
        HistoryStore store(m_file, kNow);
        ASSERT_TRUE(store.Write(batch)) << store.LastError();
    }
    HistoryStore store(m_file, kNow, HistoryStore::Mode::ReadOnly);
    // Sorted by kind, then account, then time: each contact leads with its last event before the
    // cut, followed by every event at or after it.
    EXPECT_EQ(store.RecentEvents(cut), (std::vector<HistoryEvent>{
                                           {0, "a", cut - 3000, -1, false},
                                           {0, "a", cut + 1000, 1, false},
                                           {0, "a", cut + 2000, 0, false},
                                           {1, "a", cut - 6000, 1, false},
                                           {1, "b", cut - 5000, 0, true},
                                           {2, "c", cut, 1, false},
                                       }));
}

TEST_F(HistoryStoreTest, BatchesOfAnySizeAreWrittenWholeAndInOrder)
{
    HistoryStore store(m_file, kNow);
    ASSERT_TRUE(store.IsOpen()) << store.LastError();
    // Sizes around the rows one statement takes, written by one connection in turn.
    std::int64_t at = kNow - 100'000;
    std::vector<HistoryEvent> expected;
    std::int64_t a0Last = 0;
    // Sizes just around 64 and two multiples of it, plus an empty batch, which must still succeed
    // and add nothing.
    for (std::size_t size : {1u, 63u, 64u, 65u, 129u, 0u, 200u}) {
        HistoryBatch batch;
        for (std::size_t i = 0; i < size; ++i) {
            // States cycle -1, 0, 1, and the timestamps keep increasing across batches, so the
            // expected list stays in write order.
            batch.events.push_back({1, "10001", at++, static_cast<int>(i % 3) - 1, i % 2 == 0});
            // Only 50 accounts repeat, so one batch names a contact more than once, sometimes
            // within a single statement.
            batch.lastOnline.push_back({1, "a" + std::to_string(i % 50), at}); // repeats, also within one statement
            if (i % 50 == 0)
                a0Last = at;
        }
        expected.insert(expected.end(), batch.events.begin(), batch.events.end());
        ASSERT_TRUE(store.Write(batch)) << size << ": " << store.LastError();
        EXPECT_EQ(store.EventsOf(1, "10001"), expected) << size;
    }
    // A contact named twice in one batch keeps the later time.
    EXPECT_EQ(store.LastOnlineOf(1, "a0"), a0Last);
    // There are exactly 50 distinct last-online contacts; the events of 10001 never carry a
    // last-online entry in this test.
    EXPECT_EQ(store.AllLastOnline().size(), 50u);
}

TEST_F(HistoryStoreTest, LastOnlineOnlyMovesForward)
{
    HistoryStore store(m_file, kNow);
    ASSERT_TRUE(store.Write(OneEvent(kNow - 1000)));
    // Writing an older time after a newer one must not move the stored last-online back.
    ASSERT_TRUE(store.Write(OneEvent(kNow - 9000))); // a late writer's older pass
    EXPECT_EQ(store.LastOnlineOf(1, "10001"), kNow - 1000);
}

struct BrokenCase {
    const char* name;
    // Builds the broken file's bytes; a function that needs a real database can build one at the
    // given scratch path.
    std::string (*bytes)(const std::filesystem::path& scratch);
};

std::string NotADatabase(const std::filesystem::path&)
{
    // Text that is not a SQLite file, padded with 4096 x characters.
    return "<?xml version=\"1.0\"?><not-a-database/>" + std::string(4096, 'x');
}

// A real database cut short after its first page: the header reads, the
// tables do not.
std::string TruncatedDatabase(const std::filesystem::path& scratch)
{
    {
        HistoryStore store(scratch, kNow);
        HistoryBatch batch;
        // 2000 events make the file span many pages, so cutting it short loses table data.
        for (int i = 0; i < 2000; ++i)
            batch.events.push_back({1, "account-" + std::to_string(i), kNow - i, 1, false});
        store.Write(batch);
    }
    {
        // A TRUNCATE checkpoint moves everything from the WAL into the main file, so the cut bytes
        // hold the written pages.
        RawDb(scratch).Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // Keeps only the first 8192 bytes.
    return ReadBytes(scratch).substr(0, 4096 * 2);
}

class HistoryStoreBrokenFile : public HistoryStoreTest, public testing::WithParamInterface<BrokenCase> {};

TEST_P(HistoryStoreBrokenFile, IsKeptAsideUntouchedAndANewOneStarted)
{
    const std::string bytes = GetParam().bytes(m_dir.Path() / "scratch.sqlite3");
    WriteBytes(m_file, bytes);

    HistoryStore store(m_file, kNow);
    ASSERT_TRUE(store.IsOpen()) << store.LastError();
    EXPECT_EQ(store.BrokenCopy(), HistoryStore::BrokenName(m_file, kNow));
    // The copy must match the broken bytes exactly, and a new database takes the original name and
    // accepts writes.
    EXPECT_TRUE(ReadBytes(store.BrokenCopy()) == bytes) << "the broken copy differs";
    EXPECT_TRUE(store.Write(OneEvent(kNow)));
    EXPECT_EQ(store.EventsOf(1, "10001").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryStoreBrokenFile,
                         testing::Values(BrokenCase{"NotADatabase", NotADatabase},
                                         BrokenCase{"TruncatedDatabase", TruncatedDatabase}),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST(HistoryStoreNaming, BrokenCopyCarriesTheLocalTimeOfTheMove)
{
    std::time_t seconds = static_cast<std::time_t>(kNow / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char expected[64];
    // Builds the expected name from the local time of kNow with the same format, so the test holds
    // in any time zone.
    std::strftime(expected, sizeof expected, "/data/history.sqlite3.broken-%Y%m%d-%H%M%S", &local);
    EXPECT_EQ(HistoryStore::BrokenName("/data/history.sqlite3", kNow).string(), expected);
    // Only the length is compared with a sample name, which shows that the date and time fields
    // have a fixed width.
    EXPECT_EQ(std::string(expected).size(), std::string("/data/history.sqlite3.broken-20261213-094100").size());
}

TEST_F(HistoryStoreTest, ANewerSchemaIsLeftAsItIsAndNothingWritten)
{
    {
        // user_version 99 is above any schema this store knows.
        RawDb(m_file).Exec("CREATE TABLE future(x); PRAGMA user_version=99");
    }
    const std::string before = ReadBytes(m_file);

    HistoryStore store(m_file, kNow);
    // The store does not open, does not move the file and does not write, so a newer program can
    // still use it.
    EXPECT_FALSE(store.IsOpen());
    EXPECT_TRUE(store.BrokenCopy().empty());
    EXPECT_FALSE(store.Write(OneEvent(kNow)));
    EXPECT_TRUE(ReadBytes(m_file) == before) << "the newer file was changed";
}

TEST_F(HistoryStoreTest, HistoryOlderThanTheRetentionIsDeletedAtStart)
{
    // Events before the limit are deleted and one exactly at the limit is kept, as the edge
    // account shows.
    const std::int64_t limit = kNow - HistoryStore::kRetentionDays * kDayMs;
    {
        HistoryStore store(m_file, kNow);
        HistoryBatch batch;
        batch.events = {
            {1, "old", limit - 1, 1, false}, {1, "edge", limit, 0, false}, {1, "new", kNow - kDayMs, 0, false}};
        batch.lastOnline = {{1, "old", limit - 1}, {1, "new", kNow - kDayMs}};
        ASSERT_TRUE(store.Write(batch));
        // Nothing is deleted while a run goes on.
        EXPECT_EQ(store.EventsOf(1, "old").size(), 1u);
    }
    HistoryStore store(m_file, kNow);
    EXPECT_TRUE(store.EventsOf(1, "old").empty());
    // The deletion also removes last-online times older than the limit.
    EXPECT_EQ(store.LastOnlineOf(1, "old"), std::nullopt);
    EXPECT_EQ(store.EventsOf(1, "edge").size(), 1u);
    EXPECT_EQ(store.EventsOf(1, "new").size(), 1u);
    EXPECT_EQ(store.LastOnlineOf(1, "new"), kNow - kDayMs);
}

TEST_F(HistoryStoreTest, AWriteBlockedByAnotherWriterFailsWholeAndTheNextOneSucceeds)
{
    HistoryStore store(m_file, kNow);
    ASSERT_TRUE(store.IsOpen());
    RawDb other(m_file);
    // An exclusive transaction on the other connection blocks every write by the store.
    ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE"));
    EXPECT_FALSE(store.Write(OneEvent(kNow - 2000)));
    EXPECT_FALSE(store.LastError().empty());
    ASSERT_TRUE(other.Exec("COMMIT"));

    EXPECT_TRUE(store.Write(OneEvent(kNow - 1000)));
    // Only the later event is present, so the blocked write left none of its rows behind.
    EXPECT_EQ(store.EventsOf(1, "10001"), (std::vector<HistoryEvent>{{1, "10001", kNow - 1000, 1, true}}));
}

TEST_F(HistoryStoreTest, AReadOnlyFileRefusesWritesWithoutBeingKeptAside)
{
    // root ignores file permissions, so the write would succeed and the test could not show the
    // refusal.
    if (::geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    {
        HistoryStore(m_file, kNow).Write(OneEvent(kNow - 1000));
    }
    // The directory is made read and search only, and the file read only, so the store can neither
    // change the file nor create files beside it.
    std::filesystem::permissions(m_dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::filesystem::permissions(m_file, std::filesystem::perms::owner_read);

    HistoryStore store(m_file, kNow);
    EXPECT_FALSE(store.Write(OneEvent(kNow)));
    // A file that cannot be written must not be taken for a broken one and moved aside.
    EXPECT_TRUE(store.BrokenCopy().empty());
    // Restores the permissions so TempDir can clean up, then checks that the earlier event
    // survived untouched.
    std::filesystem::permissions(m_dir.Path(), std::filesystem::perms::owner_all);
    std::filesystem::permissions(m_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(HistoryStore(m_file, kNow).EventsOf(1, "10001").size(), 1u);
}

TEST_F(HistoryStoreTest, ReadOnlyModeNeitherCreatesNorMovesFiles)
{
    HistoryStore missing(m_file, kNow, HistoryStore::Mode::ReadOnly);
    // ReadOnly mode does not create a missing file.
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(m_file));

    WriteBytes(m_file, NotADatabase({}));
    HistoryStore broken(m_file, kNow, HistoryStore::Mode::ReadOnly);
    EXPECT_FALSE(broken.IsOpen());
    // A broken file opened in ReadOnly mode is neither moved nor changed.
    EXPECT_TRUE(ReadBytes(m_file) == NotADatabase({})) << "the broken file was changed";

    std::filesystem::remove(m_file);
    {
        HistoryStore(m_file, kNow).Write(OneEvent(kNow - 1000));
    }
    HistoryStore reader(m_file, kNow, HistoryStore::Mode::ReadOnly);
    EXPECT_EQ(reader.LastOnlineOf(1, "10001"), kNow - 1000);
    // A store opened in ReadOnly mode can read but refuses every write.
    EXPECT_FALSE(reader.Write(OneEvent(kNow)));
}

// The schema of the first version, as files written before the rules exist.
constexpr const char* kVersionOneSchema =
    "CREATE TABLE event(kind INTEGER NOT NULL, account TEXT NOT NULL, at_ms INTEGER NOT NULL,"
    "  state INTEGER NOT NULL, reminded INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX event_by_contact ON event(kind, account, at_ms);"
    "CREATE TABLE last_online(kind INTEGER NOT NULL, account TEXT NOT NULL, at_ms INTEGER NOT NULL,"
    "  PRIMARY KEY(kind, account)) WITHOUT ROWID;"
    "PRAGMA journal_mode=WAL; PRAGMA user_version=1;";

// Rules used by the rules tests; only the fact that they differ matters.
constexpr ReminderRule kQuietOnline{RuleChoice::Silent, RuleChoice::Follow, RuleSound::Default};
constexpr ReminderRule kAlwaysMuted{RuleChoice::Remind, RuleChoice::Remind, RuleSound::None};

TEST_F(HistoryStoreTest, RulesAreKeptByKindAndAccountAndTheDefaultRuleDeletesOne)
{
    {
        HistoryStore store(m_file, kNow);
        ASSERT_TRUE(store.WriteRule(0, "10001", kQuietOnline)) << store.LastError();
        ASSERT_TRUE(store.WriteRule(1, "10001", kQuietOnline));
        // A second write for the same kind and account replaces the rule.
        ASSERT_TRUE(store.WriteRule(1, "10001", kAlwaysMuted)); // replaces
        ASSERT_TRUE(store.WriteRule(2, "\xc4\xe3", kAlwaysMuted));
        // Writing the default rule deletes the stored one, and writing it for a contact with no
        // rule still succeeds.
        ASSERT_TRUE(store.WriteRule(2, "\xc4\xe3", ReminderRule{}));
        ASSERT_TRUE(store.WriteRule(2, "never-set", ReminderRule{}));
    }
    // Old history goes at start; rules have no age and stay.
    HistoryStore later(m_file, kNow + 2 * HistoryStore::kRetentionDays * kDayMs);
    std::vector<StoredRule> rules = later.AllRules();
    // Sorted by kind because the test does not rely on the order AllRules returns.
    std::sort(rules.begin(), rules.end(), [](const StoredRule& a, const StoredRule& b) { return a.kind < b.kind; });
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].kind, 0);
    EXPECT_EQ(rules[0].account, "10001");
    EXPECT_EQ(rules[0].rule, kQuietOnline);
    EXPECT_EQ(rules[1].kind, 1);
    EXPECT_EQ(rules[1].rule, kAlwaysMuted);

    HistoryStore reader(m_file, kNow, HistoryStore::Mode::ReadOnly);
    EXPECT_EQ(reader.AllRules().size(), 2u);
    // Rules cannot be written through a ReadOnly store either.
    EXPECT_FALSE(reader.WriteRule(0, "10002", kQuietOnline));
}

TEST_F(HistoryStoreTest, AFileOfTheFirstVersionGainsTheRulesAndKeepsItsHistory)
{
    {
        RawDb raw(m_file);
        ASSERT_TRUE(raw.Exec(kVersionOneSchema));
        ASSERT_TRUE(raw.Exec("INSERT INTO event VALUES(1, '10001', " + std::to_string(kNow - 1000) + ", 1, 1)"));
    }
    {
        HistoryStore old(m_file, kNow, HistoryStore::Mode::ReadOnly);
        ASSERT_TRUE(old.IsOpen());
        // A ReadOnly store does not migrate, so the old file lacks the rules table.
        EXPECT_TRUE(old.AllRules().empty()); // no rules table yet: none, and no failure
    }
    HistoryStore store(m_file, kNow);
    ASSERT_TRUE(store.IsOpen()) << store.LastError();
    EXPECT_EQ(store.EventsOf(1, "10001").size(), 1u);
    EXPECT_TRUE(store.WriteRule(1, "10001", kQuietOnline)) << store.LastError();
    // Opening for writing migrates the file to kSchemaVersion and keeps its events.
    EXPECT_EQ(RawDb(m_file).Text("PRAGMA user_version"), std::to_string(HistoryStore::kSchemaVersion));
}

// Two stores of one process (the worker's history and the rules) may open
// an old file at the same moment: the one that migrates second finds the
// step done instead of failing on a table that exists.
TEST_F(HistoryStoreTest, AMigrationAnotherConnectionFinishedMeanwhileIsNotRunTwice)
{
    {
        ASSERT_TRUE(RawDb(m_file).Exec(kVersionOneSchema));
    }
    RawDb other(m_file);
    // BEGIN IMMEDIATE takes the write lock, so the store must wait before it can migrate.
    ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
    std::thread finisher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // In the same held transaction, the thread creates the rules table and sets the version to
        // 2, then commits and releases the lock.
        other.Exec("CREATE TABLE reminder_rule(kind INTEGER NOT NULL, account TEXT NOT NULL,"
                   " online INTEGER NOT NULL, offline INTEGER NOT NULL, sound INTEGER NOT NULL,"
                   " PRIMARY KEY(kind, account)) WITHOUT ROWID; PRAGMA user_version=2; COMMIT;");
    });
    HistoryStore store(m_file, kNow); // reads version 1, then waits for the lock
    finisher.join();
    // The store finds the step already done when it gets the lock, so it opens without a broken
    // copy and can write a rule.
    ASSERT_TRUE(store.IsOpen()) << store.LastError();
    EXPECT_TRUE(store.BrokenCopy().empty());
    EXPECT_TRUE(store.WriteRule(0, "10001", kQuietOnline)) << store.LastError();
}

} // namespace
} // namespace lumiq
