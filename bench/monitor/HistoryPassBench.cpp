// What recording the history adds to the worker for one pass over 1,000
// contacts: every answer through the recorder, then the pass's batch into
// the database (a real file, WAL mode) in one transaction. Time is the
// worker thread's wall time per pass.
//
// Cases: AllOnlineSteady (every contact online and unchanged: 1,000 "last
// seen online" updates, no events), AllChanging (every contact changes
// every pass: 1,000 events plus the online half's updates; the worst case),
// TenthChanging (100 contacts change each pass, the rest stay online),
// AllOfflineSteady (nothing to write).

#include "monitor/HistoryRecording.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace lumiq {
namespace {

constexpr int kContacts = 1000;

enum Pattern { AllOnlineSteady, AllChanging, TenthChanging, AllOfflineSteady };

int StateOf(Pattern pattern, int contact, int pass)
{
    switch (pattern) {
    case AllOnlineSteady:
        return 1;
    case AllChanging:
        return (contact + pass) % 2;
    case TenthChanging:
        return contact % 10 == pass % 10 ? pass % 2 : 1;
    case AllOfflineSteady:
        return 0;
    }
    return -1;
}

void BM_HistoryPerPass(benchmark::State& st)
{
    const Pattern pattern = static_cast<Pattern>(st.range(0));
    test::TempDir dir("lumiq-history-bench");
    std::int64_t now = HistoryRecording::SystemNow();
    HistoryRecording recording(dir.Path() / "history.sqlite3", [&] { return now; });
    std::vector<std::string> accounts;
    for (int i = 0; i < kContacts; ++i)
        accounts.push_back(std::to_string(100000 + i));
    int pass = 0;
    auto runPass = [&] {
        for (int i = 0; i < kContacts; ++i)
            recording.OnAnswer(1 + i % 3, accounts[static_cast<std::size_t>(i)], StateOf(pattern, i, pass), false);
        recording.OnPassFinished();
        ++pass;
        now += 60000;
    };
    runPass(); // opens the database and records every first answer
    for (auto _ : st)
        runPass();
    st.counters["contacts"] = kContacts;
}

BENCHMARK(BM_HistoryPerPass)
    ->ArgName("pattern")
    ->Arg(AllOnlineSteady)
    ->Arg(AllChanging)
    ->Arg(TenthChanging)
    ->Arg(AllOfflineSteady)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace lumiq

BENCHMARK_MAIN();
