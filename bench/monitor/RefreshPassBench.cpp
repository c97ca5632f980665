// A refresh pass over 1,000 contacts against the loopback fake services,
// beside the bare probe loop; and what the program costs while auto-refresh
// waits between passes.
//
// Counters: wall_us_per_contact, worker_cpu_us_per_contact (the thread that
// probes), ui_cpu_us_per_contact (the UI thread serving the worker's
// requests); over a 2 s wait between passes, idle_worker_cpu_us is the
// worker thread's CPU time and idle_cpu_ms the whole process's (fake server
// and this harness included).

#include "contacts/ContactListModel.h"
#include "core/AccountKind.h"
#include "core/ServiceEndpoints.h"
#include "core/StatusProbe.h"
#include "monitor/IRefreshView.h"
#include "monitor/IReminderSink.h"
#include "monitor/RefreshWorker.h"
#include "monitor/UiTaskQueue.h"
#include "platform/IPreferences.h"
#include "tests/support/MemoryPreferences.h"
#include "tools/FakeServiceServer.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace lumiq {
namespace {

using namespace std::chrono_literals;

// The server puts the even half of these online, so every pass should find 500 online.
constexpr int kContacts = 1000;

// Reads the given CPU clock: CLOCK_THREAD_CPUTIME_ID for the calling thread, or a clock obtained
// from pthread_getcpuclockid for another thread.
double ThreadCpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// User plus system CPU time of the whole process, counting every thread, the fake server's
// included.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string Account(int i) { return std::to_string(100000 + i); }

FakeServiceServer& Server()
{
    static FakeServiceServer* server = [] {
        auto* s = new FakeServiceServer;
        s->Start(0);
        for (int i = 0; i < kContacts; ++i)
            s->SetOnline(KIND_QQ, Account(i), i % 2 == 0);
        return s;
    }();
    return *server;
}

// A view that does nothing except report the auto-refresh box's state from m_bAuto, which the idle
// benchmark sets on the UI thread.
class QuietView : public IRefreshView {
public:
    void ResetBanner() override {}
    void SetStatusText(const std::string&) override {}
    void InvalidateStatusBand() override {}
    void RepaintNow() override {}
    bool IsAutoRefreshChecked() override { return m_bAuto; }
    bool m_bAuto = false;
};

class QuietReminders : public IReminderSink {
public:
    void ShowReminder(const Reminder&) override {}
};

// The program's side: a UI thread serving the dispatcher, the model and a
// worker whose probe is CheckOnline with a CPU clock reading around it.
class Program {
public:
    // normalPriority: the probe puts the worker thread back to normal
    // scheduling, to tell the code's cost from the wait for a free CPU
    // that idle priority means on a busy machine.
    explicit Program(bool normalPriority = false)
    {
        // Every contact enters the model offline, so the first pass changes the even half.
        for (int i = 0; i < kContacts; ++i)
            model.AppendContact(KIND_QQ, Account(i), "", 0);
        // The constructor blocks until the queue is bound to the UI thread, so the worker is
        // created only after its dispatcher has a thread to serve it.
        std::promise<void> bound;
        m_ui = std::thread([&] {
            queue.BindToCurrentThread();
            bound.set_value();
            // The UI thread alternates waiting for a task (up to a second) and running what is
            // pending; m_bQuit is read between rounds.
            while (!m_bQuit.load()) {
                queue.WaitForTask(1s);
                queue.RunPending();
            }
        });
        bound.get_future().wait();
        // The UI thread's CPU clock, read from other threads around each pass.
        pthread_getcpuclockid(m_ui.native_handle(), &m_uiClock);
        worker = std::make_unique<RefreshWorker>(
            model, queue, view, reminders, prefs, endpoints,
            [this, normalPriority](const std::string& url, int kind, const CancelFlag* cancel) {
                // fetch_add returns the old count, so only the first probe after each reset of
                // m_nProbes records the starting CPU time and the worker's clock.
                if (m_nProbes.fetch_add(1) == 0) {
                    if (normalPriority) {
                        sched_param param{};
                        // SCHED_OTHER with priority 0 is normal scheduling; this runs on the
                        // worker thread itself.
                        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
                    }
                    m_firstProbeCpu = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                    clockid_t clock{};
                    pthread_getcpuclockid(pthread_self(), &clock);
                    m_workerClock = clock;
                }
                int result = CheckOnline(url, kind, cancel);
                // Overwritten after every probe, so once the pass ends it holds the CPU time at
                // the end of the last probe.
                m_lastProbeCpu = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                return result;
            });
    }
    ~Program()
    {
        // The worker is destroyed while the UI thread is still serving the queue; only then is the
        // loop told to stop and joined.
        worker.reset();
        m_bQuit = true;
        m_ui.join();
    }

    // OnlineRows and ResetRows read or rely on fn's effects right after this returns, so they
    // assume fn has run on the UI thread by then.
    void Ui(const std::function<void()>& fn) { queue.RunOnUi(fn); }
    bool WaitFor(const std::function<bool()>& condition)
    {
        // Polls once a millisecond for up to 120 seconds and returns false if the condition never
        // became true.
        auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    int OnlineRows()
    {
        int online = 0;
        Ui([&] {
            for (int i = 0; i < model.RowCount(); ++i)
                online += model.GetRowState(i);
        });
        return online;
    }
    // All rows go back to offline, so each timed pass changes the same 500 rows again.
    void ResetRows()
    {
        Ui([&] {
            for (int i = 0; i < model.RowCount(); ++i)
                model.SetContactState(i, KIND_QQ, 0);
        });
    }

    ServiceEndpoints endpoints = ServiceEndpoints::AllAt(Server().BaseUrl());
    UiTaskQueue queue;
    ContactListModel model;
    QuietView view;
    QuietReminders reminders;
    test::MemoryPreferences prefs;
    std::unique_ptr<RefreshWorker> worker;
    std::atomic<int> m_nProbes{0};
    std::atomic<double> m_firstProbeCpu{0};
    std::atomic<double> m_lastProbeCpu{0};
    clockid_t m_uiClock{};
    std::atomic<clockid_t> m_workerClock{};

private:
    std::atomic<bool> m_bQuit{false};
    std::thread m_ui;
};

void BM_BareProbeLoop(benchmark::State& state)
{
    ServiceEndpoints endpoints = ServiceEndpoints::AllAt(Server().BaseUrl());
    double cpu = 0;
    double wall = 0;
    int online = 0;
    for (auto _ : state) {
        online = 0;
        auto start = std::chrono::steady_clock::now();
        double cpuStart = ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        // Same probes as a pass, but one thread, no worker and no UI thread; the URL is built
        // inside the timed loop.
        for (int i = 0; i < kContacts; ++i)
            online += CheckOnline(GetStatusUrl(endpoints, KIND_QQ, Account(i)), KIND_QQ) == 1;
        cpu += ThreadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (online != kContacts / 2)
        state.SkipWithError("the probes did not see the server's states");
    // Converts total seconds into microseconds per contact; e.g. 5 iterations give 1e6 / 5,000 =
    // 200, so 0.5 s of wall time reads as 100 us.
    double perContact = 1e6 / (static_cast<double>(state.iterations()) * kContacts);
    state.counters["wall_us_per_contact"] = wall * perContact;
    state.counters["worker_cpu_us_per_contact"] = cpu * perContact;
}

void BM_WorkerPass(benchmark::State& state)
{
    // Argument 1 switches the worker to normal priority on its first probe; 0 keeps the priority
    // it runs at.
    Program program(state.range(0) == 1);
    state.SetLabel(state.range(0) == 1 ? "normal priority" : "idle priority (as shipped)");
    // A first pass warms the connections, as the program's start-up would.
    program.Ui([&] { program.worker->OnRefresh(); });
    program.WaitFor([&] { return !program.worker->IsWorkerRunning(); });

    double wall = 0;
    double workerCpu = 0;
    double uiCpu = 0;
    int online = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Resetting the rows and the probe count is kept out of the timing; the reset count lets
        // the next pass's first probe record fresh CPU readings.
        program.ResetRows();
        program.m_nProbes = 0;
        state.ResumeTiming();
        double uiStart = ThreadCpuSeconds(program.m_uiClock);
        auto start = std::chrono::steady_clock::now();
        program.Ui([&] { program.worker->OnRefresh(); });
        if (!program.WaitFor([&] { return !program.worker->IsWorkerRunning(); })) {
            state.SkipWithError("the pass did not end");
            return;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        uiCpu += ThreadCpuSeconds(program.m_uiClock) - uiStart;
        // From the first probe's start to the last one's end: one contact
        // less than the pass, scaled below.
        workerCpu += (program.m_lastProbeCpu - program.m_firstProbeCpu) * kContacts / (kContacts - 1);
        state.PauseTiming();
        online = program.OnlineRows();
        state.ResumeTiming();
    }
    // Only the last iteration's count is checked.
    if (online != kContacts / 2)
        state.SkipWithError("the pass did not write the server's states");
    double perContact = 1e6 / (static_cast<double>(state.iterations()) * kContacts);
    state.counters["wall_us_per_contact"] = wall * perContact;
    state.counters["worker_cpu_us_per_contact"] = workerCpu * perContact;
    state.counters["ui_cpu_us_per_contact"] = uiCpu * perContact;
}

void BM_IdleBetweenPasses(benchmark::State& state)
{
    Program program;
    // A long auto-refresh interval, so that after the first pass the worker is expected to stay
    // waiting through every 2 s span; the check after the loop confirms only one pass started.
    program.prefs.Write(kPrefTime, 60000);
    program.Ui([&] {
        // The box is marked checked before the click is delivered, on the UI thread, so the worker
        // sees a consistent view.
        program.view.m_bAuto = true;
        program.worker->OnAutoRefreshClicked(true);
    });
    // The first pass has run and the worker now waits; m_workerClock was set by that pass's first
    // probe.
    if (!program.WaitFor([&] { return program.worker->State() == RefreshWorker::WorkerState::Waiting; })) {
        state.SkipWithError("the worker never waited");
        return;
    }
    double idleCpu = 0;
    double idleWall = 0;
    double workerCpu = 0;
    for (auto _ : state) {
        // The worker thread's clock is read across each 2 s sleep; any CPU it uses while waiting
        // shows up here.
        double workerStart = ThreadCpuSeconds(program.m_workerClock);
        double cpuStart = ProcessCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(2s);
        idleWall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        idleCpu += ProcessCpuSeconds() - cpuStart;
        workerCpu += ThreadCpuSeconds(program.m_workerClock) - workerStart;
    }
    if (program.worker->PassesStarted() != 1)
        state.SkipWithError("a pass ran during the idle span");
    state.counters["idle_worker_cpu_us"] = workerCpu * 1e6 / static_cast<double>(state.iterations());
    state.counters["idle_cpu_ms"] = idleCpu * 1e3 / static_cast<double>(state.iterations());
    // Share of one CPU used by the process while idle; e.g. 0.02 s of CPU over 2 s of wall time is
    // 1%.
    state.counters["idle_cpu_percent"] = 100.0 * idleCpu / idleWall;
    // Auto-refresh is switched off before the program is destroyed, so the worker is no longer
    // waiting on a timed pass when it is torn down.
    program.Ui([&] {
        program.view.m_bAuto = false;
        program.worker->OnAutoRefreshClicked(false);
    });
}

BENCHMARK(BM_BareProbeLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
// Both priorities are measured, five passes each, in real time, since the work happens on threads
// other than the benchmark's.
BENCHMARK(BM_WorkerPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_IdleBetweenPasses)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace lumiq

BENCHMARK_MAIN();
