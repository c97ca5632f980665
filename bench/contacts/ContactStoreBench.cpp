// Store operations on stores of 1,000 and 10,000 contacts, loading a store
// of 10,000 and importing a list of 10,000 into an empty list. Each
// iteration works on a fresh copy of the prepared file, made outside the
// timing.

#include "contacts/ContactCommands.h"
#include "contacts/ContactListModel.h"
#include "contacts/ContactStore.h"
#include "contacts/IAccountService.h"
#include "contacts/IContactPrompts.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace lumiq;

// All benchmarks share this one directory: the prepared store files go under seed-N and the file
// being measured under work.
const fs::path& BenchDir()
{
    // Removed with everything in it when the program ends.
    static const test::TempDir dir("lumiq-bench-contacts");
    return dir.Path();
}

// Accounts start at 100000, so contact i is "100000+i", e.g. 500 gives "100500".
std::string Number(int i) { return std::to_string(100000 + i); }

// A store file of n contacts as the system writes it, made once per size.
const std::string& StoreBytes(int n)
{
    static std::vector<std::pair<int, std::string>> cache;
    for (const auto& [size, bytes] : cache)
        if (size == n)
            return bytes;
    // Any earlier file is removed so that AppendStoreItems writes exactly n items into an empty
    // store.
    const fs::path dir = BenchDir() / ("seed-" + std::to_string(n));
    fs::create_directories(dir);
    fs::remove(dir / ContactStore::kFileName);
    ContactStore store(dir);
    std::vector<StoreItem> items;
    for (int i = 0; i < n; ++i)
        items.push_back({std::to_string(i % 3), Number(i), "nick" + Number(i)});
    store.AppendStoreItems(items);
    // The bytes the store itself wrote are read back, so every later copy is a byte-exact store of
    // n items.
    std::ifstream in(store.StorePath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    cache.emplace_back(n, text.str());
    return cache.back().second;
}

// Overwrites, truncating, the store's file with the prepared bytes for n contacts, undoing
// whatever the last timed call changed.
void PutStore(const ContactStore& store, int n)
{
    std::ofstream out(store.StorePath(), std::ios::binary | std::ios::trunc);
    out << StoreBytes(n);
}

// Every call opens a store over the same work directory, so the benchmarks share one file.
ContactStore WorkStore()
{
    const fs::path dir = BenchDir() / "work";
    fs::create_directories(dir);
    return ContactStore(dir);
}

void BM_AppendStoreItem(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ContactStore store = WorkStore();
    for (auto _ : state) {
        // Restoring the file is kept out of the timing; only the one append onto n items is
        // measured.
        state.PauseTiming();
        PutStore(store, n);
        state.ResumeTiming();
        store.AppendStoreItem("0", "999999", "new");
    }
}
BENCHMARK(BM_AppendStoreItem)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RemoveStoreItem(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ContactStore store = WorkStore();
    // The item in the middle of the file; e.g. for n = 1000 that is kind 500 % 3 = 2, account
    // "100500".
    const int middle = n / 2;
    for (auto _ : state) {
        state.PauseTiming();
        PutStore(store, n);
        state.ResumeTiming();
        if (!store.RemoveStoreItem(middle % 3, Number(middle)))
            state.SkipWithError("item not found");
    }
}
BENCHMARK(BM_RemoveStoreItem)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RenameStoreItems(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ContactStore store = WorkStore();
    const int middle = n / 2;
    for (auto _ : state) {
        state.PauseTiming();
        PutStore(store, n);
        state.ResumeTiming();
        if (!store.RenameStoreItems(middle % 3, Number(middle), "renamed"))
            state.SkipWithError("item not found");
    }
}
BENCHMARK(BM_RenameStoreItems)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LoadContactStore(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ContactStore store = WorkStore();
    // The file is written once, before the loop; each iteration loads it into a new model, so rows
    // never accumulate, and checks that exactly n rows arrived.
    PutStore(store, n);
    for (auto _ : state) {
        ContactListModel model;
        store.LoadContactStore(model);
        if (model.RowCount() != n)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(model.RowCount());
    }
}
BENCHMARK(BM_LoadContactStore)->Arg(10000)->Unit(benchmark::kMillisecond);

// Answers every prompt without a user: an open-file question gets the list's path, save and rename
// questions are declined, and any message is acknowledged with Ok.
class ListFile : public IContactPrompts {
public:
    explicit ListFile(fs::path path) : m_path(std::move(path)) {}
    PromptAnswer ShowMessage(const MessagePrompt&) override { return PromptAnswer::Ok; }
    std::optional<fs::path> AskSaveFile(const FilePrompt&) override { return std::nullopt; }
    std::optional<fs::path> AskOpenFile(const FilePrompt&) override { return m_path; }
    std::optional<std::string> AskNickname(const RenamePrompt&) override { return std::nullopt; }

private:
    fs::path m_path;
};

// Every probe answers -1 and every nickname lookup reports a failed request, so the import runs
// without making any request.
class NoService : public IAccountService {
public:
    int ProbeAccount(int, const std::string&) override { return -1; }
    LookupOutcome LookupAccountNickname(const std::string&, int, std::string&) override
    {
        return LookupOutcome::RequestFailed;
    }
};

void BM_ImportList(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    // A store file of n contacts serves as the list to import.
    const fs::path list = BenchDir() / "list.xml";
    {
        std::ofstream out(list, std::ios::binary | std::ios::trunc);
        out << StoreBytes(n);
    }
    ContactStore store = WorkStore();
    ListFile prompts(list);
    NoService service;
    for (auto _ : state) {
        state.PauseTiming();
        // Removing the store file and building the model and commands anew, outside the timing,
        // makes each import start from an empty list; it must report all n as added.
        fs::remove(store.StorePath());
        ContactListModel model;
        ContactCommands commands(model, store, prompts, service, "lumiq");
        state.ResumeTiming();
        if (commands.ImportList().added != n)
            state.SkipWithError("wrong import count");
    }
}
BENCHMARK(BM_ImportList)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
