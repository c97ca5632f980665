/*
 * Stress test for the refresh worker on auto refresh, while the UI thread at random appends
 * contacts, imports batches, removes rows and asks for refreshes. Each contact's answer is fixed
 * by its serial, so any row that takes another state shows a probe result written into the wrong
 * row; StateChecker counts these at every row change. The probe wrapper tracks how many probes run
 * at once, and a final quiet pass must leave every remaining row in its contact's state.
 */
#include "WorkerHarness.h"

#include "core/AccountKind.h"
#include "core/StatusProbe.h"
#include "monitor/ReminderText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>

namespace lumiq::test {
namespace {

// The services' fixed answer for every test account.
bool ExpectedOnline(int serial) { return serial % 3 != 1; }

// Checks every row change as it happens: a state written into another
// contact's row shows at once, even if a later probe would repair it.
class StateChecker : public IContactListObserver {
public:
    explicit StateChecker(const ContactListModel& model) : m_model(model) {}
    void OnRowsInserted(int, int) override {}
    void OnRowsRemoved(int, int) override {}
    void OnRowChanged(int row) override
    {
        ++m_nChanges;
        // Accounts are "s" plus the serial, so substr(1) leaves only the number.
        int serial = std::stoi(m_model.GetRowAccount(row).substr(1));
        if (m_model.GetRowState(row) != (ExpectedOnline(serial) ? 1 : 0))
            ++m_nWrongStates;
    }
    int m_nChanges = 0;
    int m_nWrongStates = 0;

private:
    const ContactListModel& m_model;
};

TEST(RefreshWorkerStressTest, PassesWhileTheUiAddsRemovesAndImports)
{
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    // Counts probes in flight; the compare-exchange loop raises mostInFlight only to a larger
    // value, reloading `most` on each failure. It must end at 1, since the worker probes one
    // contact at a time.
    WorkerHarness h([&](const std::string& url, int kind, const CancelFlag* cancel) {
        int now = inFlight.fetch_add(1) + 1;
        int most = mostInFlight.load();
        while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
        }
        int result = CheckOnline(url, kind, cancel);
        inFlight.fetch_sub(1);
        return result;
    });
    // A fixed seed gives the same sequence of actions on every run, while thread timing still
    // varies.
    std::mt19937 random(20261211);
    int nextSerial = 0;
    auto newContact = [&] {
        int serial = nextSerial++;
        int kind = serial % 3;
        std::string account = "s" + std::to_string(serial);
        h.server.SetOnline(kind, account, ExpectedOnline(serial));
        return std::make_pair(kind, account);
    };
    StateChecker checker(h.model);
    h.Ui([&] { h.model.SetObserver(&checker); });
    for (int i = 0; i < 20; ++i) {
        auto [kind, account] = newContact();
        h.Append(kind, account);
    }

    h.prefs.Write(kPrefTime, 1000);
    h.SetAutoRefresh(true);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    constexpr int kMostRows = 40; // keeps passes short under the sanitizers
    int imports = 0;
    int removals = 0;
    int steps = 0;
    // Runs until at least 6 passes and 600 steps, unless the 120 s deadline comes first.
    while ((h.worker->PassesStarted() < 6 || steps < 600) && std::chrono::steady_clock::now() < deadline) {
        ++steps;
        int action = static_cast<int>(random() % 4);
        // At 40 rows, an append or import becomes a removal: for example, action 1 with 40 rows
        // turns into action 2.
        if (action < 2 && h.UiGet<int>([&] { return h.model.RowCount(); }) >= kMostRows)
            action = 2;
        switch (action) {
        case 0: {
            auto [kind, account] = newContact();
            h.Append(kind, account);
            break;
        }
        case 1: { // list import: several at once
            std::vector<std::pair<int, std::string>> batch;
            for (int i = 0; i < 4; ++i)
                batch.push_back(newContact());
            h.Ui([&] {
                for (auto& [kind, account] : batch)
                    h.model.AppendContact(kind, account, "", 0);
            });
            ++imports;
            break;
        }
        case 2:
            h.Ui([&] {
                // Removes only while more than 5 rows remain, so passes always have contacts to
                // probe.
                if (h.model.RowCount() > 5) {
                    h.model.RemoveContactAt(static_cast<int>(random() % h.model.RowCount()));
                    ++removals;
                }
            });
            break;
        default:
            h.Refresh();
            break;
        }
        // A random 0 to 3 ms between steps, so UI changes land at different points within a pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 4));
    }
    ASSERT_GE(h.worker->PassesStarted(), 6);
    h.SetAutoRefresh(false);
    ASSERT_TRUE(h.WaitAbsent());

    // One quiet pass brings every remaining row to its contact's state.
    int before = h.worker->PassesStarted();
    h.Refresh();
    ASSERT_TRUE(h.WaitForPasses(before + 1));
    ASSERT_TRUE(h.WaitAbsent());

    h.Ui([&] {
        h.model.SetObserver(nullptr);
        for (int row = 0; row < h.model.RowCount(); ++row) {
            int serial = std::stoi(h.model.GetRowAccount(row).substr(1));
            EXPECT_EQ(h.model.GetRowState(row), ExpectedOnline(serial) ? 1 : 0) << h.model.GetRowAccount(row);
        }
    });
    EXPECT_GT(checker.m_nChanges, 0);
    EXPECT_EQ(checker.m_nWrongStates, 0);
    EXPECT_EQ(mostInFlight.load(), 1);
    EXPECT_GT(imports, 10);
    EXPECT_GT(removals, 10);
    RecordProperty("passes", before);
    RecordProperty("rowChanges", checker.m_nChanges);
    // Every contact starts offline and only ever goes online: any offline
    // reminder, or one naming the wrong state, is a misplaced write.
    for (const auto& reminder : h.Reminders()) {
        // The account is the reminder text up to its first space; the expected text is an online
        // reminder with an empty name.
        std::string account = reminder.text.substr(0, reminder.text.find(' '));
        EXPECT_EQ(reminder.text, BuildReminderText(account, "", true));
        EXPECT_NE(reminder.chatUrl.find(account), std::string::npos);
    }
}

} // namespace
} // namespace lumiq::test
