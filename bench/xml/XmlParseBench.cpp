// Parse throughput (MB/s) of CXmlDoc::SetDocumentText beside pugixml
// (load_buffer), tinyxml2 (Parse) and libxml2 (xmlReadMemory) on generated
// documents, plus the cost of store edits.
//
//   xml_parse_bench                      Google Benchmark run
//   xml_parse_bench --peak LIB DOC       peak memory of one parse (bytes over the text)
//   xml_parse_bench --once LIB DOC       one parse, for callgrind:
//     valgrind --tool=callgrind --toggle-collect='*ParseOnce*' xml_parse_bench --once lumiq store200k
// LIB: lumiq pugixml tinyxml2 libxml2 memchr; DOC: store1k store200k feed.

#include "xml/CXmlDoc.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using lumiq::CXmlDoc;

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";

// A contact store laid out exactly as the system writes it.
std::string MakeStore(int items) {
    std::string text = kDeclaration;
    text += "<set>\r\n";
    for (int i = 0; i < items; ++i) {
        text += "<item>\r\n<kind>" + std::to_string(i % 3) + "</kind>\r\n<qqnum>" + std::to_string(100000 + i * 7) +
                "</qqnum>\r\n";
        if (i % 4 == 3)
            text += "<qqname/>\r\n";
        else
            text += "<qqname>\xd5\xc5\xc8\xfd" + std::to_string(i % 100) + " &amp; co</qqname>\r\n";
        text += "</item>\r\n";
    }
    text += "</set>\r\n";
    return text;
}

// An RSS feed of about 1 MB with entities and CDATA sections.
std::string MakeFeed() {
    std::string text = kDeclaration;
    text += "<rss version=\"2.0\">\r\n<channel>\r\n<title>\xbf\xd5\xbc\xe4 feed</title>\r\n"
            "<link>http://127.0.0.1/feed</link>\r\n";
    for (int i = 0; text.size() < 1000000; ++i) {
        text += "  <item>\r\n    <title><![CDATA[Post " + std::to_string(i) +
                " <b>bold</b> & more]]></title>\r\n    <link>http://127.0.0.1/p?id=" + std::to_string(i) +
                "&amp;from=feed</link>\r\n    <author>\xd5\xc5\xc8\xfd (user" + std::to_string(i) +
                ")</author>\r\n    <description>Line one &lt;br/&gt; line two &quot;quoted&quot; &#20013;&#x6587; "
                "and some longer plain text that makes the item about the size of a real one in a feed."
                "</description>\r\n    <pubDate>Fri, 11 Dec 2026 18:00:00 +0800</pubDate>\r\n  </item>\r\n";
    }
    text += "</channel>\r\n</rss>\r\n";
    return text;
}

const std::string& Document(const std::string& name) {
    // Each is made on first use only, so that a peak measurement holds
    // nothing but its own document.
    if (name == "store1k") {
        static const std::string store1k = MakeStore(1000);
        return store1k;
    }
    if (name == "store200k") {
        static const std::string store200k = MakeStore(200000);
        return store200k;
    }
    static const std::string feed = MakeFeed();
    return feed;
}

// One parse by the named library; returns something of the result so the
// work is not optimised away.
[[gnu::noinline]] std::size_t ParseOnce(const std::string& lib, const std::string& text) {
    if (lib == "lumiq") {
        CXmlDoc doc;
        doc.SetDocumentText(text);
        return std::size_t(doc.GetUsedCount());
    }
    if (lib == "pugixml") {
        pugi::xml_document doc;
        return doc.load_buffer(text.data(), text.size()) ? 1 : 0;
    }
    if (lib == "tinyxml2") {
        tinyxml2::XMLDocument doc;
        return doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS ? 1 : 0;
    }
    if (lib == "libxml2") {
        xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), "bench.xml", nullptr, XML_PARSE_NONET);
        std::size_t ok = doc ? 1 : 0;
        xmlFreeDoc(doc);
        return ok;
    }
    // memchr over the bytes: the floor a parser that skips character data can reach.
    std::size_t count = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '<', text.data() + text.size() - p)));
         ++p)
        ++count;
    return count;
}

void BM_Parse(benchmark::State& state, std::string lib, std::string docName) {
    const std::string& text = Document(docName);
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseOnce(lib, text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// Element edits on a 10,000-item store: append an item at the end, remove the first.
void BM_AddItemAtEnd(benchmark::State& state) {
    const std::string text = MakeStore(10000);
    for (auto _ : state) {
        state.PauseTiming();
        CXmlDoc doc(text);
        doc.FindElement();
        doc.IntoElement();
        state.ResumeTiming();
        doc.AddElement("item");
        benchmark::DoNotOptimize(doc.GetCurrentPosition());
    }
}

void BM_RemoveFirstItem(benchmark::State& state) {
    const std::string text = MakeStore(10000);
    for (auto _ : state) {
        state.PauseTiming();
        CXmlDoc doc(text);
        doc.FindChildElement("item");
        doc.IntoElement();
        state.ResumeTiming();
        doc.RemoveElement();
        benchmark::DoNotOptimize(doc.GetCurrentPosition());
    }
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Peak resident memory of one parse above what the process held before it.
int ReportPeak(const std::string& lib, const std::string& docName) {
    const std::string& text = Document(docName);
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the high-water mark
    const long before = StatusKb("VmRSS:");
    std::size_t result = ParseOnce(lib, text);
    const long peak = StatusKb("VmHWM:");
    std::printf("%s %s: text %zu bytes, peak %ld KiB over the text (%.2f x text) [%zu]\n", lib.c_str(),
                docName.c_str(), text.size(), peak - before, double(peak - before) * 1024.0 / double(text.size()),
                result);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak")
        return ReportPeak(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--once") {
        const std::string& text = Document(argv[3]);
        std::printf("%zu bytes, result %zu\n", text.size(), ParseOnce(argv[2], text));
        return 0;
    }
    for (const char* doc : {"store1k", "store200k", "feed"}) {
        for (const char* lib : {"lumiq", "pugixml", "tinyxml2", "libxml2", "memchr"})
            benchmark::RegisterBenchmark((std::string("Parse/") + doc + "/" + lib).c_str(), BM_Parse, lib, doc)
                ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("Edit/AddItemAtEndOf10k", BM_AddItemAtEnd)->Iterations(300)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Edit/RemoveFirstItemOf10k", BM_RemoveFirstItem)
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
