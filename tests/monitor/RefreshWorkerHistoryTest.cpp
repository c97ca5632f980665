/*
 * Tests that the refresh worker, through a HistoryRecording sink, writes first answers, state
 * changes, failed-probe stretches and reminder flags to an SQLite file, and that the recording
 * answers last-online and online-today queries. The fixture reads the file back through a separate
 * read-only HistoryStore, and collects the recording's error reports under m_mutex, since passes
 * run on the worker's thread while the test reads. The later tests drive HistoryRecording directly
 * with a clock the test moves: each pass is OnAnswer calls followed by OnPassFinished, and a
 * second recording on the same file stands for an earlier run.
 */
#include "WorkerHarness.h"

#include "core/AccountKind.h"
#include "core/HistoryStore.h"
#include "monitor/HistoryRecording.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

namespace lumiq::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One history event cut down to its state and reminder flag, so ElementsAre can compare whole
// sequences through the defaulted memberwise ==.
struct Recorded {
    int state;
    bool reminded;
    bool operator==(const Recorded&) const = default;
};

// Prints a failing event as, for example, "0+reminded" instead of raw bytes.
void PrintTo(const Recorded& r, std::ostream* os) { *os << r.state << (r.reminded ? "+reminded" : ""); }

class WorkerHistoryTest : public ::testing::Test {
protected:
    // Opens a fresh read-only store on each call, so the result is what reached the file, not what
    // the recording still holds.
    std::vector<Recorded> EventsOf(int kind, const std::string& account)
    {
        HistoryStore store(m_file, HistoryRecording::SystemNow(), HistoryStore::Mode::ReadOnly);
        std::vector<Recorded> events;
        for (const HistoryEvent& e : store.EventsOf(kind, account))
            events.push_back({e.state, e.reminded});
        return events;
    }
    // nullopt here means no online answer was ever written for this kind and account.
    std::optional<std::int64_t> LastOnlineOf(int kind, const std::string& account)
    {
        return HistoryStore(m_file, HistoryRecording::SystemNow(), HistoryStore::Mode::ReadOnly)
            .LastOnlineOf(kind, account);
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    // An ASSERT failing in this helper returns only from the helper, so callers run on after a
    // timeout and fail on their own checks.
    void Pass(WorkerHarness& h, int passes)
    {
        h.Refresh();
        ASSERT_TRUE(h.WaitForPasses(passes));
        ASSERT_TRUE(h.WaitAbsent());
    }

    TempDir m_dir{"lumiq-history"};
    std::filesystem::path m_file = m_dir.Path() / "history.sqlite3";
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
    // Declared before the harness, so it outlives the worker.
    HistoryRecording m_recording{m_file, {}, [this](const std::string& what) {
                                     std::lock_guard lock(m_mutex);
                                     m_errors.push_back(what);
                                 }};
};

TEST_F(WorkerHistoryTest, PassesRecordFirstAnswersChangesUnknownStretchesAndReminders)
{
    WorkerHarness h;
    h.worker->SetHistorySink(&m_recording);
    h.server.SetOnline(KIND_QQ, "10001", true);
    h.server.SetOnline(KIND_TAOBAO, "shop", false);
    h.Append(KIND_QQ, "10001");
    h.Append(KIND_TAOBAO, "shop");
    Pass(h, 1);
    const std::optional<std::int64_t> firstSeen = LastOnlineOf(KIND_QQ, "10001");
    ASSERT_TRUE(firstSeen.has_value());

    h.prefs.Write(kPrefOff, 1);
    h.server.SetOnline(KIND_QQ, "10001", false);
    // A failed probe is no answer; the history writes it as state -1, an unknown stretch, instead
    // of keeping shop's 0.
    h.server.SetFault(KIND_TAOBAO, "shop", FakeServiceServer::Fault::ServerError);
    Pass(h, 2);
    // Pass 3 repeats pass 2's answers, so the expected sequences below gain no event from it.
    Pass(h, 3); // unchanged answers add nothing
    h.server.SetFault(KIND_TAOBAO, "shop", FakeServiceServer::Fault::None);
    Pass(h, 4);

    EXPECT_THAT(EventsOf(KIND_QQ, "10001"), ElementsAre(Recorded{1, false}, Recorded{0, true}));
    EXPECT_THAT(EventsOf(KIND_TAOBAO, "shop"),
                ElementsAre(Recorded{0, false}, Recorded{-1, false}, Recorded{0, false}));
    // QQ answered offline in passes 2 to 4, so its last-online time is still pass 1's.
    EXPECT_EQ(LastOnlineOf(KIND_QQ, "10001"), firstSeen);
    EXPECT_EQ(LastOnlineOf(KIND_TAOBAO, "shop"), std::nullopt);
    EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(WorkerHistoryTest, ADatabaseThatCannotBeWrittenStopsNeitherThePassNorTheReminder)
{
    WorkerHarness h;
    h.worker->SetHistorySink(&m_recording);
    h.server.SetOnline(KIND_QQ, "10001", true);
    h.Append(KIND_QQ, "10001", "Bo");
    Pass(h, 1);

    // Another process holds the database for the whole pass.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &other), SQLITE_OK);
    // An exclusive transaction from another connection makes the recording's write in pass 2 fail.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    h.prefs.Write(kPrefOff, 1);
    h.server.SetOnline(KIND_QQ, "10001", false);
    Pass(h, 2);
    EXPECT_EQ(h.RowState(KIND_QQ, "10001"), 0);
    EXPECT_EQ(h.Reminders().size(), 1u);
    // The blocked write gives exactly one reported error; the row and the reminder do not depend
    // on it.
    EXPECT_EQ(Errors().size(), 1u);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // The blocked pass's change is written with the next pass.
    Pass(h, 3);
    EXPECT_THAT(EventsOf(KIND_QQ, "10001"), ElementsAre(Recorded{1, false}, Recorded{0, true}));
    // Pass 3's write succeeds, so the error count stays at one.
    EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(WorkerHistoryTest, LastOnlineIsKnownAcrossRunsAndFollowsThisRunsAnswers)
{
    {
        HistoryRecording earlier(m_file, [] { return std::int64_t{1'000'000}; });
        earlier.OnAnswer(KIND_QQ, "10001", 1, false);
        earlier.OnAnswer(KIND_QQ, "10002", 1, false);
        // OnPassFinished writes the pass's answers; the scope then ends this run before the next
        // recording opens the file.
        earlier.OnPassFinished();
    }
    std::int64_t now = 2'000'000;
    HistoryRecording recording(m_file, [&] { return now; });
    EXPECT_EQ(recording.LastOnlineOf(KIND_QQ, "10001"), std::nullopt); // not opened before the worker's first answer

    recording.OnAnswer(KIND_QQ, "10001", 0, false);
    // After its first answer the recording has the file open, and the offline answer leaves the
    // earlier run's 1,000,000 in place.
    EXPECT_EQ(recording.LastOnlineOf(KIND_QQ, "10001"), 1'000'000);
    recording.OnAnswer(KIND_QQ, "10002", 1, false); // known at once, before the pass is written
    EXPECT_EQ(recording.LastOnlineOf(KIND_QQ, "10002"), 2'000'000);
    // The kind is part of the key: the same account under another kind has no history.
    EXPECT_EQ(recording.LastOnlineOf(KIND_TAOBAO, "10001"), std::nullopt);
}


TEST_F(WorkerHistoryTest, OnlineTodayJoinsEarlierRunsTodayWithThisRunsStretches)
{
    // With the zone at UTC, the local day starts exactly at kMidnight, which the traces below rely
    // on.
    test::ScopedTimeZone utc("UTC0"); // local days in UTC, whatever the machine's zone
    constexpr std::int64_t kMin = 60'000, kHour = 60 * kMin;
    constexpr std::int64_t kMidnight = 1'797'120'000'000; // 2026-12-13T00:00Z
    std::int64_t now = kMidnight - 2 * kHour;
    {
        // Online since 22:00 yesterday, offline at 01:00.
        HistoryRecording earlier(m_file, [&] { return now; });
        earlier.OnAnswer(KIND_QQ, "10001", 1, false);
        earlier.OnPassFinished();
        now = kMidnight + kHour;
        earlier.OnAnswer(KIND_QQ, "10001", 0, true);
        earlier.OnPassFinished();
    }
    now = kMidnight + 5 * kHour;
    HistoryRecording recording(m_file, [&] { return now; });
    EXPECT_EQ(recording.OnlineTodayMs(KIND_QQ, "10001", now), std::nullopt); // not opened yet

    // This run: online at 05:00, still online at 05:30's pass.
    recording.OnAnswer(KIND_QQ, "10001", 1, false);
    recording.OnPassFinished();
    now = kMidnight + 5 * kHour + 30 * kMin;
    recording.OnAnswer(KIND_QQ, "10001", 1, false);
    recording.OnPassFinished();
    // Earlier run: 22:00 to 01:00 counts 1 h today. This run: 05:00 to the last online answer at
    // 05:30 adds 30 min; the query time 05:40 adds nothing, giving 1 h 30 min.
    EXPECT_EQ(recording.OnlineTodayMs(KIND_QQ, "10001", now + 10 * kMin), kHour + 30 * kMin);
    // An account with no events counts 0, not nullopt, once the file is open.
    EXPECT_EQ(recording.OnlineTodayMs(KIND_QQ, "10002", now), 0);

    // Offline at 07:00: the stretch ends with the change, not the last online answer.
    now = kMidnight + 7 * kHour;
    recording.OnAnswer(KIND_QQ, "10001", 0, false);
    recording.OnPassFinished();
    // 05:00 to 07:00 is 2 h, plus the earlier run's 1 h gives 3 h; querying at 08:00 adds nothing
    // after the offline change.
    EXPECT_EQ(recording.OnlineTodayMs(KIND_QQ, "10001", now + kHour), kHour + 2 * kHour);

    // A new day starts from nothing, although yesterday's changes stay in memory.
    now = kMidnight + 24 * kHour + 10 * kMin;
    recording.OnAnswer(KIND_QQ, "10001", 1, false);
    recording.OnPassFinished();
    // The stretch starts at 00:10 and ends at the last online answer, also 00:10, so 0 although
    // the query is at 00:15.
    EXPECT_EQ(recording.OnlineTodayMs(KIND_QQ, "10001", now + 5 * kMin), 0); // last online answer: now
}

} // namespace
} // namespace lumiq::test
