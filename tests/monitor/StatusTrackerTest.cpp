#include "monitor/StatusTracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumiq::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A model as the stored list leaves it (every row offline), a clock the test
// moves, and the changes passed on as "account=state[!]" ("!" reminded).
class StatusTrackerTest : public ::testing::Test {
protected:
    StatusTrackerTest()
    {
        for (const char* account : {"a", "b", "c"})
            model.AppendContact(0, account, std::string("n") + account, 0);
        tracker.SetChangeListener([this](const StateChange& change) {
            changes.push_back(change.account + "=" + StateWord(change.state) + (change.reminded ? "!" : "") + "@" +
                              std::to_string(change.time));
        });
    }

    ContactId Id(int row) const { return model.IdAt(row); }
    // What the worker does for one known answer in a pass.
    void Answer(int row, int state, bool reminded = false)
    {
        const bool changed = model.GetRowState(row) != state;
        if (changed)
            model.SetContactState(row, 0, state);
        tracker.OnContactAnswered(Id(row), state, changed);
        if (changed)
            tracker.OnContactChanged(Id(row), state, reminded);
    }
    std::vector<std::string> States(bool refreshing = false) const
    {
        std::vector<std::string> states;
        for (const ContactReport& c : tracker.Snapshot(refreshing).contacts)
            states.push_back(c.account + "=" + StateWord(c.state) +
                             (c.since ? "@" + std::to_string(*c.since) : std::string()));
        return states;
    }

    ContactListModel model;
    UtcMillis now = 1000;
    StatusTracker tracker{model, [this] { return now; }};
    std::vector<std::string> changes;
};

TEST_F(StatusTrackerTest, EveryRowIsUnknownUntilItsFirstAnswer)
{
    const StatusSnapshot snapshot = tracker.Snapshot(true);
    EXPECT_TRUE(snapshot.refreshing);
    EXPECT_FALSE(snapshot.lastPass.has_value());
    EXPECT_THAT(States(), ElementsAre("a=unknown", "b=unknown", "c=unknown"));
    EXPECT_EQ(snapshot.contacts[1].nickname, "nb");
    EXPECT_EQ(tracker.OnlineCount(), 0);
}

TEST_F(StatusTrackerTest, FirstAnswersAreKnownStatesButNoChangeSince)
{
    now = 2000;
    Answer(0, 1); // the row changes from the stored offline
    Answer(1, 0); // the row stays offline, but is now known
    tracker.OnPassFinished();

    EXPECT_THAT(States(), ElementsAre("a=online", "b=offline", "c=unknown"));
    EXPECT_THAT(changes, ElementsAre("a=online@2000", "b=offline@2000"));
    EXPECT_EQ(tracker.Snapshot(false).lastPass, 2000);
    EXPECT_EQ(tracker.OnlineCount(), 1);
}

TEST_F(StatusTrackerTest, LaterChangesCarryTheirTimeAndReminder)
{
    Answer(0, 1);
    Answer(1, 0);
    tracker.OnPassFinished();
    changes.clear();

    now = 5000;
    Answer(0, 0, true);
    Answer(1, 0); // the same answer again: nothing to pass on
    now = 6000;
    Answer(1, 1, false); // changed but not reminded (preferences say so)
    EXPECT_THAT(changes, ElementsAre("a=offline!@5000", "b=online@6000"));
    EXPECT_THAT(States(), ElementsAre("a=offline@5000", "b=online@6000", "c=unknown"));
}

TEST_F(StatusTrackerTest, AnOnlineRowCountsAsAnswered)
{
    // Added through the add command with the state its probe gave.
    model.AppendContact(1, "d", "nd", 1);
    EXPECT_THAT(States(), ElementsAre("a=unknown", "b=unknown", "c=unknown", "d=online"));
    now = 3000;
    Answer(3, 1);
    EXPECT_THAT(changes, IsEmpty()); // no news
    Answer(3, 0);
    EXPECT_THAT(changes, ElementsAre("d=offline@3000"));
    EXPECT_THAT(States().back(), "d=offline@3000");
}

TEST_F(StatusTrackerTest, RemovedContactsAreForgotten)
{
    Answer(1, 1);
    const ContactId removed = Id(1);
    ASSERT_TRUE(model.RemoveContactAt(1));
    changes.clear();
    tracker.OnContactAnswered(removed, 0, true);
    tracker.OnContactChanged(removed, 0, true);
    EXPECT_THAT(changes, IsEmpty());
    tracker.OnPassFinished();
    EXPECT_THAT(States(), ElementsAre("a=unknown", "c=unknown"));
}

} // namespace
} // namespace lumiq::test
