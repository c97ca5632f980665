/*
 * HistoryRecorder is fed state answers through OnAnswer, and TakeBatch hands over and clears what
 * has built up since the last call. The parameterised cases run one answer per pass at 1000 ms
 * steps, take a batch after each, and check that an event is kept only for the first answer and
 * for each change of state. Each online answer still updates the last-online time even without an
 * event. The plain tests check that contacts differing only in kind or account are tracked apart,
 * and that several online answers in one batch collapse into one last-online entry.
 */
#include "core/HistoryRecorder.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumiq {
namespace {

// reminded is carried into the kept event only when that answer also records a change.
struct Answer {
    int state;
    bool reminded = false;
};

struct RecordingCase {
    const char* name;
    // Three identical offline answers keep only the first, and an unknown stretch keeps its start
    // and its end.
    std::vector<Answer> answers; // one per pass, at 1000, 2000, ...
    std::vector<HistoryEvent> expectedEvents;
    std::optional<std::int64_t> expectedLastOnline;
};

// Every event here belongs to kind 1, account 10001, so a case only lists times, states and
// reminders.
HistoryEvent At(std::int64_t atMs, int state, bool reminded = false) { return {1, "10001", atMs, state, reminded}; }

class HistoryRecorderRules : public testing::TestWithParam<RecordingCase> {};

TEST_P(HistoryRecorderRules, KeepsOnlyWhatChangesWhatIsKnown)
{
    const RecordingCase& c = GetParam();
    HistoryRecorder recorder;
    std::vector<HistoryEvent> events;
    std::optional<std::int64_t> lastOnline;
    std::int64_t now = 0;
    for (const Answer& a : c.answers) {
        now += 1000;
        recorder.OnAnswer(1, "10001", a.state, a.reminded, now);
        HistoryBatch batch = recorder.TakeBatch();
        events.insert(events.end(), batch.events.begin(), batch.events.end());
        for (const LastOnline& seen : batch.lastOnline)
            lastOnline = seen.atMs;
    }
    EXPECT_EQ(events, c.expectedEvents);
    EXPECT_EQ(lastOnline, c.expectedLastOnline);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryRecorderRules,
    testing::Values(
        RecordingCase{"FirstAnswerOfflineIsKept", {{0}, {0}, {0}}, {At(1000, 0)}, std::nullopt},
        RecordingCase{"FirstAnswerUnknownStartsAStretch", {{-1}, {-1}}, {At(1000, -1)}, std::nullopt},
        RecordingCase{"EveryChangeWithItsReminder",
                      {{0}, {1, true}, {1}, {0, false}, {1, true}},
                      {At(1000, 0), At(2000, 1, true), At(4000, 0), At(5000, 1, true)},
                      5000},
        RecordingCase{"UnknownStretchStartAndEnd",
                      {{1}, {-1}, {-1}, {-1}, {1}},
                      {At(1000, 1), At(2000, -1), At(5000, 1)},
                      5000},
        RecordingCase{"LastOnlineFollowsEveryOnlinePass", {{1}, {1}, {1}, {0}}, {At(1000, 1), At(4000, 0)}, 3000}),
    [](const testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.name); });

TEST(HistoryRecorderTest, ContactsAreKeptApartByKindAndAccount)
{
    HistoryRecorder recorder;
    recorder.OnAnswer(1, "10001", 1, false, 1000);
    // Kind 2 with the same account is a separate contact, so its first answer is also kept as an
    // event.
    recorder.OnAnswer(2, "10001", 1, false, 1000); // same account, other kind
    recorder.OnAnswer(1, "10002", 0, false, 1000);
    HistoryBatch first = recorder.TakeBatch();
    EXPECT_EQ(first.events.size(), 3u);
    EXPECT_EQ(first.lastOnline, (std::vector<LastOnline>{{1, "10001", 1000}, {2, "10001", 1000}}));

    recorder.OnAnswer(2, "10001", 0, false, 2000);
    // Kind 1 stays online, so it gives no event but still moves its last-online time to 2000.
    recorder.OnAnswer(1, "10001", 1, false, 2000);
    HistoryBatch second = recorder.TakeBatch();
    EXPECT_EQ(second.events, (std::vector<HistoryEvent>{{2, "10001", 2000, 0, false}}));
    EXPECT_EQ(second.lastOnline, (std::vector<LastOnline>{{1, "10001", 2000}}));
}

TEST(HistoryRecorderTest, OneBatchKeepsOneLastOnlinePerContact)
{
    HistoryRecorder recorder;
    recorder.OnAnswer(1, "10001", 1, false, 1000);
    // Two online answers in one batch give one last-online entry holding the later time, 1500.
    recorder.OnAnswer(1, "10001", 1, false, 1500);
    HistoryBatch batch = recorder.TakeBatch();
    EXPECT_EQ(batch.lastOnline, (std::vector<LastOnline>{{1, "10001", 1500}}));
    // TakeBatch empties the recorder, so a second call with no new answers returns an empty batch.
    EXPECT_TRUE(recorder.TakeBatch().Empty());
}

} // namespace
} // namespace lumiq
