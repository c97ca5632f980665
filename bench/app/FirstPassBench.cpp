// The real main window, offscreen, starting with 1,000 stored QQ contacts
// that are all online at the in-process fake services, so that every row
// changes in the first pass.
//
// BM_FirstPass: wall time from constructing the window to the end of its
// first pass (the worker has ended).
// BM_UiInstructions: runs this program again under callgrind and reports
// instructions of the UI thread per changed contact, two ways:
//   ui_thread_instr_per_change  everything the UI thread executes from the
//                               moment the window is shown until the last
//                               row has changed and been repainted (event
//                               loop, deferred paints, the harness's own
//                               small change counter included);
//   ui_task_instr_per_change    only the worker's requests carried out on
//                               the UI thread (UiTaskQueue::RunPending).
// Most of the 1,000 rows lie out of the list's view and need no painting;
// ui_task_instr_per_visible_change is the same measure for a second pass
// over six contacts that all lie in view, so every change is painted.
// Run it with QT_QPA_PLATFORM=offscreen; valgrind must be on the PATH.

#include "app/CZolvDlg.h"
#include "core/AccountKind.h"
#include "core/ServiceEndpoints.h"
#include "monitor/RefreshWorker.h"
#include "platform/IPreferences.h"
#include "platform/ReminderSound.h"
#include "platform/ShellOpen.h"
#include "tests/support/Child.h"
#include "tests/support/MainWindowDesk.h"
#include "tests/support/WidgetNames.h"
#include "tools/FakeServiceServer.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumiq {
namespace {

constexpr int kContacts = 1000;
constexpr const char* kChildFlag = "--callgrind-child";
std::string g_selfPath;

std::string Account(int i) { return std::to_string(200000 + i); }

FakeServiceServer& Server()
{
    static FakeServiceServer* server = [] {
        auto* s = new FakeServiceServer;
        if (!s->Start(0))
            qFatal("fake server did not start");
        for (int i = 0; i < kContacts; ++i)
            s->SetOnline(KIND_QQ, Account(i), true);
        return s;
    }();
    return *server;
}

// A window over count stored QQ contacts, all offline until the first pass.
CZolvDlg::Options DeskOptions(test::MainWindowDesk& desk, int count)
{
    std::vector<test::StoredContact> contacts;
    for (int i = 0; i < count; ++i)
        contacts.push_back({KIND_QQ, Account(i), "n" + std::to_string(i)});
    if (!desk.WriteStore(contacts))
        qFatal("cannot write the store");
    CZolvDlg::Options options = desk.Options(Server().BaseUrl());
    options.autoRefresh = false;
    return options;
}

enum class Collect { None, UiThreadWhilePassing };

struct PassResult {
    int changed = 0;
    double seconds = 0;
};

// Counts rows whose column 1 turned to the given text; each row once.
class ChangeCounter {
public:
    ChangeCounter(QTableWidget* list, const char* utf8Text)
        : m_list(list), m_seen(std::size_t(list->rowCount()), false), m_text(QString::fromUtf8(utf8Text))
    {}
    // Called for every dataChanged of the list's model; kept out of the
    // callgrind figures by name.
    __attribute__((noinline)) void Check(const QModelIndex& topLeft, const QModelIndex& bottomRight)
    {
        if (topLeft.column() > 1 || bottomRight.column() < 1)
            return;
        for (int row = topLeft.row(); row <= bottomRight.row() && row < int(m_seen.size()); ++row) {
            QTableWidgetItem* item = m_list->item(row, 1);
            if (!m_seen[row] && item && item->text() == m_text) {
                m_seen[row] = true;
                ++m_count;
            }
        }
    }
    int Count() const { return m_count; }

private:
    QTableWidget* m_list;
    std::vector<bool> m_seen;
    int m_count = 0;
    const QString m_text;
};

constexpr const char* kOnlineText = "在线";
constexpr const char* kOfflineText = "不在线或隐身";

void RunUntilWorkerEnds(CZolvDlg& dlg, QEventLoop& loop, int pollMs)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!dlg.Worker().IsWorkerRunning())
            loop.quit();
    });
    poll.start(pollMs);
    loop.exec();
}

// Constructs the window over a fresh store of kContacts offline contacts,
// shows it and runs the event loop until the first pass has ended.
PassResult RunFirstPass(Collect collect, int pollMs)
{
    test::MainWindowDesk desk;
    const CZolvDlg::Options options = DeskOptions(desk, kContacts);
    const auto start = std::chrono::steady_clock::now();
    CZolvDlg dlg(options);
    auto* list = test::Child<QTableWidget>(&dlg, test::kListContacts);
    if (!list || list->rowCount() != kContacts)
        qFatal("the window did not load the stored contacts");
    ChangeCounter counter(list, kOnlineText);
    QEventLoop loop;
    bool collecting = false;
    QObject::connect(list->model(), &QAbstractItemModel::dataChanged, &loop,
                     [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                         counter.Check(topLeft, bottomRight);
                         // Once the last row changed, stop counting after the
                         // request that changed it (its repaint included).
                         if (collecting && counter.Count() == kContacts)
                             QTimer::singleShot(0, &loop, [&] {
                                 if (collecting) {
                                     CALLGRIND_TOGGLE_COLLECT;
                                     collecting = false;
                                 }
                             });
                     });
    dlg.show();
    if (collect == Collect::UiThreadWhilePassing) {
        CALLGRIND_TOGGLE_COLLECT;
        collecting = true;
    }
    RunUntilWorkerEnds(dlg, loop, pollMs);
    const auto end = std::chrono::steady_clock::now();
    if (collecting)
        CALLGRIND_TOGGLE_COLLECT;
    return {counter.Count(), std::chrono::duration<double>(end - start).count()};
}

// A window whose stored contacts all fit in the list's view: the first pass
// brings them online (and warms every cache); then, with the UI thread's
// instructions counted from zero, a second pass takes them all offline.
// Reminders are off, so only the rows' change and paint are counted.
int RunVisibleSecondPass()
{
    constexpr int kVisible = 6;
    test::MainWindowDesk desk;
    desk.prefs.Write(kPrefOn, 0);
    desk.prefs.Write(kPrefOff, 0);
    CZolvDlg dlg(DeskOptions(desk, kVisible));
    auto* list = test::Child<QTableWidget>(&dlg, test::kListContacts);
    dlg.show();
    QEventLoop loop;
    RunUntilWorkerEnds(dlg, loop, 200);
    if (list->rowViewportPosition(kVisible - 1) + list->rowHeight(kVisible - 1) > list->viewport()->height())
        qFatal("the rows do not all fit in the list's view");

    for (int i = 0; i < kVisible; ++i)
        Server().SetOnline(KIND_QQ, Account(i), false);
    ChangeCounter counter(list, kOfflineText);
    QObject::connect(
        list->model(), &QAbstractItemModel::dataChanged, &loop,
        [&](const QModelIndex& topLeft, const QModelIndex& bottomRight) { counter.Check(topLeft, bottomRight); });
    CALLGRIND_ZERO_STATS;
    dlg.OnRefresh();
    RunUntilWorkerEnds(dlg, loop, 200);
    for (int i = 0; i < kVisible; ++i)
        Server().SetOnline(KIND_QQ, Account(i), true);
    return counter.Count();
}

void BM_FirstPass(benchmark::State& state)
{
    int changed = 0;
    for (auto _ : state) {
        PassResult result = RunFirstPass(Collect::None, 1);
        state.SetIterationTime(result.seconds);
        changed = result.changed;
    }
    state.counters["changed"] = changed;
}
BENCHMARK(BM_FirstPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Total instructions ("totals:" or "summary:") of one callgrind output file.
long long CallgrindTotal(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    long long total = -1;
    while (std::getline(in, line)) {
        for (const char* key : {"totals:", "summary:"}) {
            if (line.rfind(key, 0) == 0)
                total = std::stoll(line.substr(std::strlen(key)));
        }
    }
    return total;
}

struct ChildRun {
    long long instructions = -1;
    int changed = -1;
};

// This program under callgrind, one thread per output file; thread 1 is
// the UI thread.
ChildRun RunUnderCallgrind(const std::string& mode)
{
    QTemporaryDir dir;
    const std::string out = dir.filePath(QStringLiteral("cg.out")).toStdString();
    std::string command = "valgrind --tool=callgrind --separate-threads=yes --collect-atstart=no "
                          "'--toggle-collect=*ChangeCounter::Check*' --callgrind-out-file=" +
                          out;
    if (mode == "task" || mode == "visible")
        command += " '--toggle-collect=lumiq::UiTaskQueue::RunPending*'";
    command += " '" + g_selfPath + "' " + kChildFlag + "=" + mode + " 2>/dev/null";
    ChildRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char line[256];
    while (fgets(line, sizeof line, pipe))
        std::sscanf(line, "changed %d", &run.changed);
    if (pclose(pipe) != 0)
        return run;
    run.instructions = CallgrindTotal(out + "-01");
    return run;
}

void BM_UiInstructions(benchmark::State& state)
{
    ChildRun thread, task, visible;
    for (auto _ : state) {
        thread = RunUnderCallgrind("thread");
        task = RunUnderCallgrind("task");
        visible = RunUnderCallgrind("visible");
    }
    bool failed = false;
    for (const ChildRun& run : {thread, task, visible})
        failed = failed || run.instructions < 0 || run.changed <= 0;
    if (failed) {
        state.SkipWithError("the callgrind run failed (is valgrind installed?)");
        return;
    }
    state.counters["changed"] = thread.changed;
    state.counters["ui_thread_instr_per_change"] = double(thread.instructions) / thread.changed;
    state.counters["ui_task_instr_per_change"] = double(task.instructions) / task.changed;
    state.counters["ui_task_instr_per_visible_change"] = double(visible.instructions) / visible.changed;
}
BENCHMARK(BM_UiInstructions)->Unit(benchmark::kSecond)->Iterations(1);

// Under callgrind: one first pass, collection as the mode says.
int ChildMain(const std::string& mode)
{
    if (mode == "visible") {
        std::printf("changed %d\n", RunVisibleSecondPass());
        return 0;
    }
    const PassResult result = RunFirstPass(mode == "thread" ? Collect::UiThreadWhilePassing : Collect::None, 200);
    std::printf("changed %d\n", result.changed);
    return 0;
}

} // namespace
} // namespace lumiq

int main(int argc, char** argv)
{
    lumiq::g_selfPath = argv[0];
    QApplication app(argc, argv);
    const std::string childPrefix = std::string(lumiq::kChildFlag) + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], childPrefix.c_str(), childPrefix.size()) == 0)
            return lumiq::ChildMain(argv[i] + childPrefix.size());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
