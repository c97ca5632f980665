// Microseconds per status probe over loopback against the fake service
// server: our probe with connection reuse and with a fresh connection per
// probe, beside bare libcurl loops doing the same requests (one reused
// handle: the floor; a new handle per request).

#include "core/AccountKind.h"
#include "core/ServiceEndpoints.h"
#include "core/StatusProbe.h"
#include "platform/HttpClient.h"
#include "tools/FakeServiceServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using lumiq::FakeServiceServer;

// One server for the whole process, started on port 0 and never deleted; QQ account "10001" and
// Taobao account "shop" are the only accounts set online.
FakeServiceServer& Server()
{
    static FakeServiceServer* server = [] {
        auto* s = new FakeServiceServer;
        if (!s->Start(0))
            std::abort();
        s->SetOnline(lumiq::KIND_QQ, "10001", true);
        s->SetOnline(lumiq::KIND_TAOBAO, "shop", true);
        return s;
    }();
    return *server;
}

// Rule 0: the Content-Length of a QQ image; rule 1: a Taobao redirect.
std::string UrlFor(int rule)
{
    // The endpoints point at the fake server's base address, so each URL below is served over
    // loopback.
    const auto endpoints = lumiq::ServiceEndpoints::AllAt(Server().BaseUrl());
    return rule == 0 ? lumiq::GetStatusUrl(endpoints, lumiq::KIND_QQ, "10001")
                     : lumiq::GetStatusUrl(endpoints, lumiq::KIND_TAOBAO, "shop");
}

int KindFor(int rule) { return rule == 0 ? lumiq::KIND_QQ : lumiq::KIND_TAOBAO; }

void Finish(benchmark::State& state, int rule) { state.SetLabel(rule == 0 ? "length rule" : "final-address rule"); }

void BM_Probe(benchmark::State& state)
{
    const int rule = static_cast<int>(state.range(0));
    lumiq::HttpOptions options;
    // A nonzero second argument asks the probe for a new connection on each request instead of
    // reusing one.
    options.freshConnection = state.range(1) != 0;
    const std::string url = UrlFor(rule);
    for (auto _ : state) {
        // An answer of 1 counts as online; the first probe that does not answer 1 stops the run
        // with an error.
        if (lumiq::CheckOnline(url, KindFor(rule), nullptr, options) != 1) {
            state.SkipWithError("probe did not answer online");
            break;
        }
    }
    Finish(state, rule);
}

// Returning the full byte count tells libcurl the body was taken, so the transfer goes on while
// the data is dropped.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void Configure(CURL* curl, const std::string& url)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Redirects are followed so that, for rule 1, the effective URL is the final address and not
    // the first one.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
}

bool Decide(CURL* curl, int rule)
{
    if (rule == 0) {
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Rule 0 counts online only when a length was reported (libcurl leaves -1 otherwise) and
        // it is below 840.
        return length >= 0 && length < 840;
    }
    const char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string final = effective ? effective : "";
    // Rule 1 counts online when the final address ends in "online.gif"; an address shorter than
    // those 10 characters counts as offline.
    return final.size() >= 10 && final.compare(final.size() - 10, 10, "online.gif") == 0;
}

void BM_BareCurlReused(benchmark::State& state)
{
    const int rule = static_cast<int>(state.range(0));
    const std::string url = UrlFor(rule);
    // One handle for every iteration, so libcurl can keep its connection between requests; this is
    // the floor the probe is compared with.
    CURL* curl = curl_easy_init();
    Configure(curl, url);
    for (auto _ : state) {
        if (curl_easy_perform(curl) != CURLE_OK || !Decide(curl, rule)) {
            state.SkipWithError("bare request failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
    Finish(state, rule);
}

void BM_BareCurlNewHandle(benchmark::State& state)
{
    const int rule = static_cast<int>(state.range(0));
    const std::string url = UrlFor(rule);
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        Configure(curl, url);
        // The handle is cleaned up before the result is checked, so a failing iteration still
        // frees it before leaving the loop.
        const bool ok = curl_easy_perform(curl) == CURLE_OK && Decide(curl, rule);
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("bare request failed");
            break;
        }
    }
    Finish(state, rule);
}

// One pass of 1,000 contacts, half of each rule, as the refresh worker runs it.
void BM_PassOf1000(benchmark::State& state)
{
    // The i % 2 index alternates the two URLs, giving 500 probes of each rule per pass.
    const std::string urls[2] = {UrlFor(0), UrlFor(1)};
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(lumiq::CheckOnline(urls[i % 2], KindFor(i % 2)));
    }
    state.SetLabel("1000 probes per iteration");
}

void Loops(benchmark::internal::Benchmark* b)
{
    // Every single-probe case runs 2,000 probes per repetition over five repetitions, reporting
    // only the aggregates in real-time microseconds per probe.
    b->Iterations(2000)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BareCurlReused)->ArgNames({"rule"})->Arg(0)->Arg(1)->Apply(Loops);
// Rule 0 and rule 1 with connection reuse here; the same two with a fresh connection per probe on
// the next registration.
BENCHMARK(BM_Probe)->ArgNames({"rule", "fresh"})->Args({0, 0})->Args({1, 0})->Apply(Loops);
BENCHMARK(BM_Probe)->ArgNames({"rule", "fresh"})->Args({0, 1})->Args({1, 1})->Apply(Loops);
BENCHMARK(BM_BareCurlNewHandle)->ArgNames({"rule"})->Arg(0)->Arg(1)->Apply(Loops);
BENCHMARK(BM_PassOf1000)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
