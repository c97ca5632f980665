#include "WorkerHarness.h"

#include "core/AccountKind.h"
#include "monitor/RefreshKeys.h"
#include "monitor/ReminderText.h"
#include "platform/CancelFlag.h"
#include "tests/core/StrictQuery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace lumiq::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using State = RefreshWorker::WorkerState;

const std::string kRefreshing = RefreshingStatusText();

// Records every row change with the state the row got, to catch a state
// written into another contact's row even when a later probe repairs it.
class ChangeLog : public IContactListObserver {
public:
    explicit ChangeLog(const ContactListModel& model) : m_model(model) {}
    void OnRowsInserted(int, int) override {}
    void OnRowsRemoved(int, int) override {}
    void OnRowChanged(int row) override
    {
        m_changes.push_back(m_model.GetRowAccount(row) + "=" + std::to_string(m_model.GetRowState(row)));
    }
    std::vector<std::string> m_changes;

private:
    const ContactListModel& m_model;
};

TEST(RefreshWorkerTest, FirstPassShowsRealStatesAndRemindsNothing)
{
    WorkerHarness h;
    h.server.SetOnline(KIND_QQ, "10001", true);
    h.Append(KIND_QQ, "10001", "Ann");
    h.Append(KIND_TAOBAO, "shop");
    h.Append(KIND_ALIBABA, "ali");

    h.Refresh();
    ASSERT_TRUE(h.WaitAbsent());

    h.Ui([&] {
        EXPECT_EQ(h.model.GetRowState(0), 1);
        EXPECT_EQ(h.model.GetRowImage(0), ImageIndex(KIND_QQ, 1));
        EXPECT_EQ(h.model.GetRowStatusText(0), ContactListModel::StatusText(1));
        EXPECT_EQ(h.model.GetRowItemData(1), ItemData(KIND_TAOBAO, 0));
        EXPECT_EQ(h.model.GetRowItemData(2), ItemData(KIND_ALIBABA, 0));
    });
    EXPECT_THAT(h.Reminders(), IsEmpty());
    EXPECT_FALSE(h.worker->IsFirstPass());
    EXPECT_EQ(h.worker->PassesStarted(), 1);
    for (const char* account : {"10001", "shop", "ali"})
        EXPECT_EQ(h.StatusRequests(account), 1) << account;
    // The window's side of the pass, in order; one repaint for one change,
    // with the refreshing text showing.
    EXPECT_THAT(h.ViewLog(), ElementsAre("banner", "text:" + kRefreshing, "invalidate", "repaint:" + kRefreshing,
                                         "banner", "text:", "invalidate", "box"));
    // Every answer is noticed; the changed row is settled in its own step,
    // never reminded in a first pass.
    EXPECT_THAT(h.ViewNotices(), ElementsAre("answered:10001:1:changed", "changed:10001:1", "answered:shop:0",
                                             "answered:ali:0", "pass-finished"));
}

TEST(RefreshWorkerTest, EveryAccountReachesTheServiceAsItself)
{
    using Endpoint = FakeServiceServer::Endpoint;
    WorkerHarness h;
    for (const std::string& account : AwkwardAccounts()) {
        for (const int kind : {KIND_QQ, KIND_TAOBAO, KIND_ALIBABA}) {
            h.server.SetOnline(kind, account, true);
            h.Append(kind, account);
        }
    }
    h.Refresh();
    ASSERT_TRUE(h.WaitAbsent());
    for (const std::string& account : AwkwardAccounts())
        for (const int kind : {KIND_QQ, KIND_TAOBAO, KIND_ALIBABA})
            EXPECT_EQ(h.RowState(kind, account), 1) << kind << ' ' << account;
    const auto log = h.server.Requests();
    for (const Endpoint endpoint : {Endpoint::QqStatus, Endpoint::TaobaoStatus, Endpoint::AlibabaStatus})
        EXPECT_THAT(AccountsReadStrictly(log, endpoint), ElementsAreArray(AwkwardAccounts())) << int(endpoint);
}

struct ChangeCase {
    const char* name;
    int kind;
    bool wasOnline;
    bool nowOnline;
    int on;
    int off;
    bool reminded;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class SecondPassTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SecondPassTest, RemindsAsThePreferencesAllow)
{
    const ChangeCase& c = GetParam();
    const std::string account = "7788";
    WorkerHarness h;
    h.server.SetOnline(c.kind, account, c.wasOnline);
    h.Append(c.kind, account, "Bo");
    h.Refresh();
    ASSERT_TRUE(h.WaitAbsent());
    ASSERT_EQ(h.RowState(c.kind, account), c.wasOnline ? 1 : 0);

    h.prefs.Write(kPrefOn, c.on);
    h.prefs.Write(kPrefOff, c.off);
    h.server.SetOnline(c.kind, account, c.nowOnline);
    h.Refresh();
    ASSERT_TRUE(h.WaitForPasses(2));
    ASSERT_TRUE(h.WaitAbsent());

    EXPECT_EQ(h.RowState(c.kind, account), c.nowOnline ? 1 : 0);
    // The second pass's notices: the answer and, for a change, whether it
    // was reminded.
    const std::string state = c.nowOnline ? "1" : "0";
    std::vector<std::string> notices = h.ViewNotices();
    notices.erase(notices.begin(), std::find(notices.begin(), notices.end(), "pass-finished") + 1);
    if (c.wasOnline == c.nowOnline)
        EXPECT_THAT(notices, ElementsAre("answered:" + account + ":" + state, "pass-finished"));
    else
        EXPECT_THAT(notices,
                    ElementsAre("answered:" + account + ":" + state + ":changed",
                                "changed:" + account + ":" + state + (c.reminded ? ":reminded" : ""), "pass-finished"));
    auto shown = h.Reminders();
    if (!c.reminded) {
        EXPECT_THAT(shown, IsEmpty());
        return;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, BuildReminderText(account, "Bo", c.nowOnline));
    EXPECT_EQ(shown[0].chatUrl, GetChatUrl(h.endpoints, c.kind, account));
    EXPECT_EQ(shown[0].labelDuringReminder, kRefreshing);
    // What a notification needs besides the text: the contact, its new
    // state and, for QQ numbers only, the personal space.
    const Reminder& r = shown[0].reminder;
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.account, account);
    EXPECT_EQ(r.online, c.nowOnline);
    EXPECT_EQ(r.spaceUrl, c.kind == KIND_QQ ? GetSpaceUrl(h.endpoints, account) : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondPassTest,
    ::testing::Values(ChangeCase{"WentOfflineOffOn", KIND_QQ, true, false, 1, 1, true},
                      ChangeCase{"WentOfflineOffZero", KIND_QQ, true, false, 1, 0, false},
                      ChangeCase{"CameOnlineOnOn", KIND_TAOBAO, false, true, 1, 1, true},
                      ChangeCase{"CameOnlineOnZero", KIND_TAOBAO, false, true, 0, 1, false},
                      ChangeCase{"CameOnlineOffZeroStillReminds", KIND_ALIBABA, false, true, 1, 0, true},
                      ChangeCase{"UnchangedOnlineRemindsNothing", KIND_QQ, true, true, 1, 1, false},
                      ChangeCase{"UnchangedOfflineRemindsNothing", KIND_ALIBABA, false, false, 1, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefreshWorkerTest, FailingProbeLeavesTheRowAndRemindsNothing)
{
    WorkerHarness h;
    h.server.SetOnline(KIND_QQ, "10001", true);
    h.server.SetOnline(KIND_TAOBAO, "shop", true);
    h.Append(KIND_QQ, "10001");
    h.Append(KIND_TAOBAO, "shop");
    h.Append(7, "nokind"); // no service: its probe can only fail
    h.Refresh();
    ASSERT_TRUE(h.WaitAbsent());
    ASSERT_EQ(h.RowState(KIND_QQ, "10001"), 1);
    int itemDataOfUnknownKind = h.UiGet<int>([&] { return h.model.GetRowItemData(2); });

    h.server.SetOnline(KIND_QQ, "10001", false);
    h.server.SetOnline(KIND_TAOBAO, "shop", false);
    h.server.SetFault(KIND_QQ, "10001", FakeServiceServer::Fault::ServerError);
    h.server.SetFault(KIND_TAOBAO, "shop", FakeServiceServer::Fault::CloseMidHeaders);
    h.Refresh();
    ASSERT_TRUE(h.WaitForPasses(2));
    ASSERT_TRUE(h.WaitAbsent());

    EXPECT_EQ(h.RowState(KIND_QQ, "10001"), 1);
    EXPECT_EQ(h.RowState(KIND_TAOBAO, "shop"), 1);
    EXPECT_EQ(h.UiGet<int>([&] { return h.model.GetRowItemData(2); }), itemDataOfUnknownKind);
    EXPECT_THAT(h.Reminders(), IsEmpty());
    EXPECT_EQ(h.StatusRequests("nokind"), 0);
    // The failed pass still ran to its end and repainted nothing.
    auto log = h.ViewLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "repaint:" + kRefreshing), 2); // both from the first pass
    EXPECT_EQ(log.back(), "box");
    // Failed probes are no answers: the second pass noticed none.
    auto notices = h.ViewNotices();
    ASSERT_EQ(std::count(notices.begin(), notices.end(), "pass-finished"), 2);
    EXPECT_EQ(notices[notices.size() - 2], "pass-finished");
}

TEST(RefreshWorkerTest, QuickRefreshesWithAutoOffGiveOnePassAndLeaveTheSignal)
{
    WorkerHarness h;
    h.prefs.Write(kPrefTime, 60000);
    h.Append(KIND_QQ, "10001");
    h.gate.HoldAt("10001");
    h.Refresh();
    ASSERT_TRUE(h.gate.WaitHeld("10001"));
    h.Refresh(); // F5 three times in all, also held down
    h.Refresh();
    h.gate.Release();
    ASSERT_TRUE(h.WaitAbsent());
    EXPECT_EQ(h.worker->PassesStarted(), 1);
    EXPECT_EQ(h.StatusRequests("10001"), 1);

    // The signal was left set: the next worker's first wait ends at once,
    // long before its 60 s interval.
    h.SetAutoRefresh(true);
    ASSERT_TRUE(h.WaitForPasses(3));
    ASSERT_TRUE(h.WaitWaiting());
    EXPECT_EQ(h.worker->PassesStarted(), 3);
    h.SetAutoRefresh(false);
}

TEST(RefreshWorkerTest, AutoRefreshPassesAgainAndReadsTheIntervalBeforeEveryWait)
{
    WorkerHarness h;
    h.prefs.Write(kPrefTime, 1000);
    h.Append(KIND_QQ, "10001");
    h.SetAutoRefresh(true);
    ASSERT_TRUE(h.WaitForPasses(3));
    EXPECT_GE(h.prefs.Reads("time"), 2);
    EXPECT_GE(h.StatusRequests("10001"), 2);
    h.SetAutoRefresh(false);
    ASSERT_TRUE(h.WaitAbsent());
    int passes = h.worker->PassesStarted();
    EXPECT_EQ(h.StatusRequests("10001"), passes);
    // The worker ended for good: no pass starts on its own any more.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(h.worker->PassesStarted(), passes);
}

TEST(RefreshWorkerTest, ChangedIntervalAppliesFromTheNextWait)
{
    WorkerHarness h;
    h.prefs.Write(kPrefTime, 60000);
    h.SetAutoRefresh(true);
    ASSERT_TRUE(h.WaitWaiting()); // a 60 s wait under way keeps its length...
    h.prefs.Write(kPrefTime, 1000);
    h.Refresh(); // ...until a refresh ends it
    ASSERT_TRUE(h.WaitForPasses(2));
    // The wait after pass 2 uses the new interval and ends by itself.
    ASSERT_TRUE(h.WaitForPasses(3));
    h.SetAutoRefresh(false);
}

TEST(RefreshWorkerTest, ZeroIntervalWithAnEmptyListDoesNotSpin)
{
    WorkerHarness h;
    h.prefs.Write(kPrefTime, 0);
    h.SetAutoRefresh(true);
    ASSERT_TRUE(h.WaitForPasses(2));
    std::this_thread::sleep_for(1500ms);
    // Waits of at least a second: a handful of passes, not thousands.
    EXPECT_LE(h.worker->PassesStarted(), 5);
    h.SetAutoRefresh(false);
}

TEST(RefreshWorkerTest, RefreshDuringAWaitStartsTheNextPassAtOnce)
{
    WorkerHarness h;
    h.prefs.Write(kPrefTime, 60000);
    h.Append(KIND_QQ, "10001");
    h.SetAutoRefresh(true);
    ASSERT_TRUE(h.WaitWaiting());
    EXPECT_EQ(h.worker->PassesStarted(), 1);
    h.Refresh();
    ASSERT_TRUE(h.WaitForPasses(2)); // far sooner than 60 s
    ASSERT_TRUE(h.WaitWaiting());
    EXPECT_EQ(h.StatusRequests("10001"), 2);
    h.SetAutoRefresh(false);
}

TEST(RefreshWorkerTest, UncheckingWhileWaitingGivesOneMorePassThenTheWorkerEnds)
{
    WorkerHarness h;
    h.prefs.Write(kPrefTime, 1000);
    h.SetAutoRefresh(true);
    ASSERT_TRUE(h.WaitWaiting());
    h.SetAutoRefresh(false);
    ASSERT_TRUE(h.WaitAbsent());
    EXPECT_EQ(h.worker->PassesStarted(), 2);

    // A refresh afterwards starts a new worker for a single pass.
    h.Refresh();
    ASSERT_TRUE(h.WaitForPasses(3));
    ASSERT_TRUE(h.WaitAbsent());
    EXPECT_EQ(h.worker->PassesStarted(), 3);
}

TEST(RefreshWorkerTest, RefreshRightAfterTheLastBoxReadStartsANewWorker)
{
    // The worker ends once it found the box unchecked; a request that the
    // UI thread handles right after that read, before the worker thread
    // runs on, must not go to the ending worker's event, where nobody would
    // wait for it.
    WorkerHarness h;
    bool refreshed = false;
    h.Ui([&] {
        h.dispatcher.m_afterTask = [&] {
            if (!refreshed && !h.view.m_log.empty() && h.view.m_log.back() == "box") {
                refreshed = true;
                h.worker->OnRefresh();
            }
        };
    });
    h.Refresh();
    ASSERT_TRUE(h.WaitForPasses(2));
    ASSERT_TRUE(h.WaitAbsent());
    EXPECT_EQ(h.worker->PassesStarted(), 2);
    h.Ui([&] { h.dispatcher.m_afterTask = nullptr; });
}

TEST(RefreshWorkerTest, CheckingTheBoxStartsAPassAndUncheckingAtOnceEndsAfterIt)
{
    WorkerHarness h;
    h.Append(KIND_QQ, "10001");
    h.gate.HoldAt("10001");
    h.SetAutoRefresh(true);
    ASSERT_TRUE(h.gate.WaitHeld("10001"));
    EXPECT_EQ(h.UiGet<std::string>([&] { return h.view.m_text; }), kRefreshing);
    EXPECT_EQ(h.worker->State(), State::Passing);
    h.SetAutoRefresh(false);
    h.gate.Release();
    ASSERT_TRUE(h.WaitAbsent());
    EXPECT_EQ(h.worker->PassesStarted(), 1);
}

TEST(RefreshWorkerTest, ContactsAppendedOrRemovedDuringAPass)
{
    WorkerHarness h;
    for (const char* account : {"10001", "10002", "10003", "10004"})
        h.server.SetOnline(KIND_QQ, account, true);
    h.Append(KIND_QQ, "10001");
    h.Append(KIND_QQ, "10002");
    h.Append(KIND_QQ, "10003");
    ChangeLog changes(h.model);
    h.Ui([&] { h.model.SetObserver(&changes); });

    h.gate.HoldAt("10002");
    h.Refresh();
    ASSERT_TRUE(h.gate.WaitHeld("10002"));
    h.Ui([&] {
        h.model.RemoveContactAt(0); // before the contact in flight
        h.model.RemoveContactAt(1); // 10003, not reached yet
        h.model.AppendContact(KIND_QQ, "10004", "", 0);
    });
    h.gate.Release();
    ASSERT_TRUE(h.WaitAbsent());

    EXPECT_EQ(h.RowState(KIND_QQ, "10002"), 1);
    EXPECT_EQ(h.RowState(KIND_QQ, "10004"), 1);
    EXPECT_EQ(h.StatusRequests("10003"), 0);
    EXPECT_EQ(h.StatusRequests("10004"), 1);
    h.Ui([&] { h.model.SetObserver(nullptr); });
    EXPECT_THAT(changes.m_changes, ElementsAre("10001=1", "10002=1", "10004=1"));
}

TEST(RefreshWorkerTest, StateOfAContactRemovedDuringItsProbeLandsNowhere)
{
    WorkerHarness h;
    h.server.SetOnline(KIND_QQ, "10002", true);
    h.Append(KIND_QQ, "10001");
    h.Append(KIND_QQ, "10002");
    h.Append(7, "nokind"); // moves into the removed row's place; never probed
    ChangeLog changes(h.model);
    h.Ui([&] { h.model.SetObserver(&changes); });

    h.gate.HoldAt("10002");
    h.Refresh();
    ASSERT_TRUE(h.gate.WaitHeld("10002"));
    h.Ui([&] { h.model.RemoveContactAt(1); });
    h.gate.Release();
    ASSERT_TRUE(h.WaitAbsent());

    h.Ui([&] {
        EXPECT_EQ(h.model.RowCount(), 2);
        EXPECT_EQ(h.model.GetRowState(1), 0);
        h.model.SetObserver(nullptr);
    });
    EXPECT_THAT(changes.m_changes, IsEmpty());
}

TEST(RefreshWorkerTest, WorkerProbesAtIdlePriority)
{
    std::atomic<int> policy{-1};
    WorkerHarness h([&](const std::string&, int, const CancelFlag*) {
        sched_param param{};
        int p = -1;
        pthread_getschedparam(pthread_self(), &p, &param);
        policy = p;
        return 1;
    });
    h.Append(KIND_QQ, "10001");
    h.Refresh();
    ASSERT_TRUE(h.WaitAbsent());
    EXPECT_EQ(policy.load(), SCHED_IDLE);
    EXPECT_EQ(h.RowState(KIND_QQ, "10001"), 1);
}

TEST(RefreshWorkerTest, ClosingWhileAProbeHangsIsPromptAndTouchesNothingAfter)
{
    WorkerHarness h;
    h.server.SetOnline(KIND_QQ, "10002", true);
    h.server.SetFault(KIND_QQ, "10001", FakeServiceServer::Fault::Hang);
    h.Append(KIND_QQ, "10001");
    h.Append(KIND_QQ, "10002");
    h.Refresh();
    ASSERT_TRUE(WaitUntil([&] { return h.StatusRequests("10001") == 1; }));
    auto logBefore = h.ViewLog();

    // What the main window does when it closes, up to the end of the
    // worker's thread: the hanging request is cancelled, not waited out.
    auto start = std::chrono::steady_clock::now();
    h.Ui([&] { h.worker->Shutdown(); });
    h.queue.Shutdown();
    h.DestroyWorker();
    auto closed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(closed, 1s);

    EXPECT_EQ(h.view.m_log, logBefore);
    EXPECT_THAT(h.reminders.m_shown, IsEmpty());
    EXPECT_EQ(h.model.GetRowState(1), 0);
    EXPECT_EQ(h.StatusRequests("10002"), 0);
}

TEST(RefreshWorkerTest, AfterShutdownTheWorkerTouchesNothingEvenWhileTheUiStillRuns)
{
    // The dispatcher keeps running tasks (as it would until the window is
    // gone): the worker's own stop must keep it away from window and model.
    WorkerHarness h;
    h.server.SetOnline(KIND_QQ, "10001", true);
    h.Append(KIND_QQ, "10001");
    h.Append(KIND_QQ, "10002");
    h.prefs.Write(kPrefTime, 1000);
    h.gate.HoldAt("10001");
    h.SetAutoRefresh(true);
    ASSERT_TRUE(h.gate.WaitHeld("10001"));
    auto logBefore = h.ViewLog();
    h.Ui([&] {
        // The probe ends while the UI thread is busy, so the worker's next
        // request is already queued when the window begins to close.
        h.gate.Release();
        std::this_thread::sleep_for(300ms);
        h.worker->Shutdown();
    });
    ASSERT_TRUE(h.WaitAbsent());
    std::this_thread::sleep_for(100ms);

    EXPECT_EQ(h.ViewLog(), logBefore);
    EXPECT_EQ(h.RowState(KIND_QQ, "10001"), 0);
    EXPECT_EQ(h.StatusRequests("10002"), 0);
    EXPECT_EQ(h.worker->PassesStarted(), 1);
}

TEST(RefreshWorkerTest, AWorkerRefusedByTheDispatcherEndsSoThatALaterRefreshStartsAnother)
{
    // The dispatcher shuts down while the worker was not told to stop.
    WorkerHarness h;
    h.Append(KIND_QQ, "10001");
    h.gate.HoldAt("10001");
    h.Refresh();
    ASSERT_TRUE(h.gate.WaitHeld("10001"));
    h.queue.Shutdown();
    h.gate.Release(); // the request after the probe is refused
    ASSERT_TRUE(h.WaitAbsent());
    EXPECT_EQ(h.worker->PassesStarted(), 1);

    // The UI thread's queue is closed, so the request comes from here: it
    // must start a new worker, not signal the event of the one that ended.
    h.worker->OnRefresh();
    ASSERT_TRUE(h.WaitForPasses(2));
    ASSERT_TRUE(h.WaitAbsent()); // refused at its first request in turn
    EXPECT_EQ(h.StatusRequests("10001"), 1);
}

TEST(RefreshWorkerTest, RefreshAfterShutdownStartsNothing)
{
    WorkerHarness h;
    h.Ui([&] { h.worker->Shutdown(); });
    h.Refresh();
    h.SetAutoRefresh(true);
    EXPECT_FALSE(h.worker->IsWorkerRunning());
    EXPECT_EQ(h.worker->PassesStarted(), 0);
}

struct KeyCase {
    const char* name;
    bool isF5;
    bool escapeDown;
    bool refreshes;
    KeyOutcome outcome;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyRuleTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRuleTest, F5RefreshesAndEscapeHides)
{
    const KeyCase& c = GetParam();
    WorkerHarness h;
    h.Append(KIND_QQ, "10001");
    h.gate.HoldAt("10001"); // keep a started pass visible
    KeyOutcome outcome = KeyOutcome::PassOn;
    h.Ui([&] { outcome = HandleMainWindowKeyDown(*h.worker, c.isF5, c.escapeDown); });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(h.worker->IsWorkerRunning(), c.refreshes);
    // Held down, F5 repeats: still one worker and one pass.
    if (c.refreshes) {
        h.Ui([&] { HandleMainWindowKeyDown(*h.worker, c.isF5, c.escapeDown); });
        ASSERT_TRUE(h.gate.WaitHeld("10001"));
        h.gate.Release();
        ASSERT_TRUE(h.WaitAbsent());
        EXPECT_EQ(h.worker->PassesStarted(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyRuleTest,
                         ::testing::Values(KeyCase{"F5", true, false, true, KeyOutcome::PassOn},
                                           KeyCase{"Escape", false, true, false, KeyOutcome::Hide},
                                           KeyCase{"F5WithEscapeHeld", true, true, true, KeyOutcome::Hide},
                                           KeyCase{"OtherKey", false, false, false, KeyOutcome::PassOn}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumiq::test
