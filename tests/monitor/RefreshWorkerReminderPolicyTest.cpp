/*
 * Tests that a ReminderPolicy decides, contact by contact, whether a state change is reminded and
 * whether with sound, from per-account rules in a ReminderRuleBook, the preference switches, a
 * snooze and quiet hours. The fixture wires the worker to the history recording and the policy,
 * and moves the clock and the local minute through atomics that the worker reads from its own
 * thread. Each outcome is checked twice: as shown reminders and as the reminded flags in the
 * history file. The last two tests use the rule book alone, for rules kept in the SQLite file
 * across instances and for a file whose user_version the book refuses.
 */
#include "WorkerHarness.h"

#include "core/AccountKind.h"
#include "core/HistoryStore.h"
#include "monitor/HistoryRecording.h"
#include "monitor/ReminderPolicy.h"
#include "monitor/ReminderRuleBook.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

namespace lumiq::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t kStart = 1'797'000'000'000;
// Clock values are in milliseconds, so a minute is 60,000 of them.
constexpr std::int64_t kMinute = 60'000;

// Both RuleChoice fields Silent: the tests below show such a contact is reminded neither going
// offline nor coming online.
constexpr ReminderRule kSilent{RuleChoice::Silent, RuleChoice::Silent, RuleSound::Default};
// Both RuleChoice fields Remind with RuleSound::None: shown reminders for such a contact have no
// sound.
constexpr ReminderRule kAlwaysNoSound{RuleChoice::Remind, RuleChoice::Remind, RuleSound::None};

// The worker with a policy on a clock the test moves, the rules in a book
// over a real database, and the history recorded beside.
class WorkerReminderPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.worker->SetHistorySink(&m_recording);
        h.worker->SetReminderPolicy(&m_policy);
    }
    // Members are destroyed in reverse order, so m_policy goes before h; destroying the worker
    // here first keeps it from using a destroyed policy.
    void TearDown() override { h.DestroyWorker(); } // before the policy goes

    void Pass(int passes)
    {
        h.Refresh();
        ASSERT_TRUE(h.WaitForPasses(passes));
        ASSERT_TRUE(h.WaitAbsent());
    }

    // Every contact starts online in the first pass (which reminds nothing)
    // and goes offline for the second.
    void AllGoOffline(const std::vector<std::string>& accounts)
    {
        for (const std::string& account : accounts) {
            h.server.SetOnline(KIND_QQ, account, true);
            h.Append(KIND_QQ, account, "n" + account);
        }
        Pass(1);
        for (const std::string& account : accounts)
            h.server.SetOnline(KIND_QQ, account, false);
        Pass(2);
    }

    // The ":no-sound" suffix records how each reminder was shown, so one sequence checks both who
    // was reminded and with what.
    std::vector<std::string> RemindedAccounts()
    {
        std::vector<std::string> accounts;
        for (const ShownReminder& shown : h.Reminders())
            accounts.push_back(shown.reminder.account + (shown.reminder.sound ? "" : ":no-sound"));
        return accounts;
    }

    // One flag per recorded event of a QQ account, in order; the first pass's event is never
    // reminded.
    std::vector<bool> RecordedReminded(const std::string& account)
    {
        HistoryStore store(m_file, kStart, HistoryStore::Mode::ReadOnly);
        std::vector<bool> reminded;
        for (const HistoryEvent& e : store.EventsOf(KIND_QQ, account))
            reminded.push_back(e.reminded);
        return reminded;
    }

    TempDir m_dir{"lumiq-policy"};
    std::filesystem::path m_file = m_dir.Path() / "history.sqlite3";
    // Atomic because the test moves them while the worker reads them through the policy's and
    // recording's clocks.
    std::atomic<std::int64_t> m_now{kStart};
    // Minutes since local midnight; 12 * 60 is noon, outside the quiet span the tests set unless
    // they change it.
    std::atomic<int> m_localMinute{12 * 60};
    HistoryRecording m_recording{m_file, [this] { return m_now.load(); }};
    ReminderRuleBook m_rules{m_file, [this] { return m_now.load(); }};
    WorkerHarness h;
    // Declared after h because it keeps h.prefs, which is why TearDown must end the worker early.
    ReminderPolicy m_policy{h.prefs, &m_rules, [this] { return m_now.load(); },
                            [this](std::int64_t) { return m_localMinute.load(); }};
};

TEST_F(WorkerReminderPolicyTest, EachContactIsRemindedByItsOwnRule)
{
    m_rules.SetRule(KIND_QQ, "silent", kSilent);
    m_rules.SetRule(KIND_QQ, "muted", kAlwaysNoSound);
    m_rules.SetRule(KIND_TAOBAO, "plain", kSilent); // another kind: not this contact's rule
    m_rules.Start();
    h.prefs.Write(kPrefOff, 0); // the switch says no for those who follow it
    AllGoOffline({"silent", "muted", "plain"});

    // Going offline with kPrefOff 0: "silent" is muted by its rule, "muted" is reminded by its
    // rule without sound, and "plain" has only a Taobao rule, so the switch keeps it quiet.
    EXPECT_THAT(RemindedAccounts(), ElementsAre("muted:no-sound"));
    h.prefs.Write(kPrefOff, 1);
    for (const char* account : {"silent", "muted", "plain"})
        h.server.SetOnline(KIND_QQ, account, true);
    Pass(3);
    // Coming online: "silent" stays quiet, the others as the rule or the switch says.
    EXPECT_THAT(RemindedAccounts(), ElementsAre("muted:no-sound", "muted:no-sound", "plain"));
    // Three events per account: pass 1's first answer, the offline change and the online change.
    EXPECT_THAT(RecordedReminded("silent"), ElementsAre(false, false, false));
    EXPECT_THAT(RecordedReminded("muted"), ElementsAre(false, true, true));
    EXPECT_THAT(RecordedReminded("plain"), ElementsAre(false, false, true));
}

TEST_F(WorkerReminderPolicyTest, WhileSnoozedChangesAreListedAndRecordedButNotReminded)
{
    m_rules.Start();
    // The snooze ends after 30 minutes on the test's clock, which stays at kStart until moved
    // below.
    m_policy.SnoozeUntil(kStart + 30 * kMinute);
    m_rules.SetRule(KIND_QQ, "loud", kAlwaysNoSound); // a rule does not break through a snooze
    AllGoOffline({"10001", "loud"});

    EXPECT_EQ(h.RowState(KIND_QQ, "10001"), 0);
    EXPECT_EQ(h.RowState(KIND_QQ, "loud"), 0);
    EXPECT_THAT(h.Reminders(), IsEmpty());
    EXPECT_THAT(RecordedReminded("10001"), ElementsAre(false, false));
    std::vector<std::string> notices = h.ViewNotices();
    // The change is still noticed exactly once, although not reminded.
    EXPECT_EQ(std::count(notices.begin(), notices.end(), "changed:10001:0"), 1);

    // The snooze runs out by itself.
    m_now = kStart + 30 * kMinute;
    // At exactly the snooze's end it is already over: the end instant is not snoozed.
    EXPECT_EQ(m_policy.SnoozedUntil(), std::nullopt);
    h.server.SetOnline(KIND_QQ, "10001", true);
    Pass(3);
    EXPECT_THAT(RemindedAccounts(), ElementsAre("10001"));
    EXPECT_THAT(RecordedReminded("10001"), ElementsAre(false, false, true));
}

TEST_F(WorkerReminderPolicyTest, QuietHoursOverMidnightSilenceOnlyTheirSpan)
{
    m_rules.Start();
    h.prefs.Write(PREF_QUIET, 1);
    // A span from 23:00 to 07:00 wraps past midnight, so 00:30 falls inside it.
    h.prefs.Write(PREF_QUIET_FROM, 23 * 60);
    h.prefs.Write(PREF_QUIET_TO, 7 * 60);
    m_localMinute = 30; // 00:30
    AllGoOffline({"10001"});
    EXPECT_EQ(h.RowState(KIND_QQ, "10001"), 0);
    EXPECT_THAT(h.Reminders(), IsEmpty());

    // 07:00 is the span's end and is not silenced, so pass 3's online change is reminded.
    m_localMinute = 7 * 60; // 07:00, the span is over
    h.server.SetOnline(KIND_QQ, "10001", true);
    Pass(3);
    EXPECT_THAT(RemindedAccounts(), ElementsAre("10001"));
    EXPECT_THAT(RecordedReminded("10001"), ElementsAre(false, false, true));
}

TEST_F(WorkerReminderPolicyTest, WithNothingSetTheSwitchesAloneDecideAndTheSoundPlays)
{
    m_rules.Start();
    // PREF_QUIET is never set, so a span covering the whole day from minute 0 to 1439 silences
    // nothing.
    h.prefs.Write(PREF_QUIET_FROM, 0); // quiet hours off: their span means nothing
    h.prefs.Write(PREF_QUIET_TO, 24 * 60 - 1);
    AllGoOffline({"10001", "10002"});
    // No suffix: both reminders play their sound under the harness's default switches.
    EXPECT_THAT(RemindedAccounts(), ElementsAre("10001", "10002"));
}

// Rules outlive the run, by kind and account, whatever became of the list.
TEST(ReminderRuleBookTest, RulesAreStoredAndReadAtTheNextStartAndANewerChoiceWins)
{
    TempDir dir("lumiq-rules");
    const std::filesystem::path file = dir.Path() / "history.sqlite3";
    {
        ReminderRuleBook book(file);
        book.Start();
        ASSERT_TRUE(book.WaitLoaded(kPatience));
        book.SetRule(KIND_QQ, "10001", kSilent);
        book.SetRule(KIND_QQ, "10002", kAlwaysNoSound);
        // An account with bytes outside ASCII, to check that it is kept and read back unchanged.
        book.SetRule(KIND_ALIBABA, "\xc4\xe3\xba\xc3", kAlwaysNoSound);
        EXPECT_EQ(book.RuleOf(KIND_QQ, "10001"), kSilent); // at once, before any write
    }                                                      // the queued writes are done before the book ends

    ReminderRuleBook next(file);
    // Setting the default rule also drops the stored one, which is why All() below counts only two
    // rules.
    next.SetRule(KIND_QQ, "10002", ReminderRule{}); // set before the load ended: wins
    std::atomic<bool> loaded{false};
    // The callback passed to Start runs once loading ends; the check after WaitLoaded shows it
    // ran.
    next.Start([&] { loaded = true; });
    ASSERT_TRUE(next.WaitLoaded(kPatience));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(next.RuleOf(KIND_QQ, "10001"), kSilent);
    EXPECT_EQ(next.RuleOf(KIND_TAOBAO, "10001"), ReminderRule{});
    EXPECT_EQ(next.RuleOf(KIND_QQ, "10002"), ReminderRule{});
    EXPECT_EQ(next.RuleOf(KIND_ALIBABA, "\xc4\xe3\xba\xc3"), kAlwaysNoSound);
    EXPECT_EQ(next.All().size(), 2u);
}

TEST(ReminderRuleBookTest, AnUnusableDatabaseIsReportedOnceAndRulesStillHoldForTheRun)
{
    TempDir dir("lumiq-rules");
    const std::filesystem::path file = dir.Path() / "history.sqlite3";
    {
        // Written by a newer program: left alone, nothing read or written.
        HistoryStore(file, kStart).WriteRule(KIND_QQ, "10001", kAlwaysNoSound);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // A user_version the store does not know makes the book leave the file alone for the whole
        // run.
        sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::vector<std::string> errors;
    std::mutex mutex;
    {
        ReminderRuleBook book(file, {}, [&](const std::string& what) {
            std::lock_guard lock(mutex);
            errors.push_back(what);
        });
        book.Start();
        ASSERT_TRUE(book.WaitLoaded(kPatience));
        book.SetRule(KIND_QQ, "10001", kSilent);
        book.SetRule(KIND_QQ, "10002", kSilent);
        // The in-memory rule still answers although the file was refused.
        EXPECT_EQ(book.RuleOf(KIND_QQ, "10001"), kSilent);
    }
    // Two SetRule calls against the refused file give a single error report.
    EXPECT_EQ(errors.size(), 1u);
    // The file holds only the rule written before: neither SetRule reached it.
    EXPECT_EQ(HistoryStore(file, kStart, HistoryStore::Mode::ReadOnly).AllRules().size(), 1u);
}

} // namespace
} // namespace lumiq::test
