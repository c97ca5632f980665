// Parse throughput (MB/s) of CXmlDoc::SetDocumentText beside pugixml
// (load_buffer), tinyxml2 (Parse) and libxml2 (xmlReadMemory) on generated
// documents, plus the cost of store edits.
//
//   xml_parse_bench                      Google Benchmark run
//   xml_parse_bench --peak LIB DOC       peak memory of one parse (bytes over the text)
//   xml_parse_bench --table [DOC...]     lumiq beside pugixml: MB/s cold and warm, peak memory
//   xml_parse_bench --once LIB DOC       one parse, for callgrind:
//     valgrind --tool=callgrind --toggle-collect='*ParseOnce*' xml_parse_bench --once lumiq store200k
//   bench/xml/instructions.sh xml_parse_bench   instructions per byte, lumiq and pugixml, every document
// LIB: lumiq pugixml tinyxml2 libxml2 memchr; DOC: store1k store200k feed, and
// seven generated shapes of about 20 MB: svg (attribute-heavy drawing), osm
// (map data, many short attributes), chinese (mostly GBK text), deep
// (nesting 1,000 levels), dense (the same nesting, bare tags only), atom
// (feed), config (indented configuration).

#include "xml/CXmlDoc.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using lumiq::CXmlDoc;

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";

// A contact store laid out exactly as the system writes it.
std::string MakeStore(int items)
{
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
std::string MakeFeed()
{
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


// ---- Documents of other shapes, about 20 MB each, made from a fixed seed.

constexpr std::size_t kShapeSize = 20u << 20;

class Dice {
public:
    explicit Dice(std::uint64_t seed) : m_state(seed) {}
    unsigned Next(unsigned n)
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return unsigned((m_state >> 33) % n);
    }

private:
    std::uint64_t m_state;
};

std::string Number(Dice& dice, int digits)
{
    std::string s;
    for (int i = 0; i < digits; ++i)
        s += char('0' + dice.Next(10));
    return s;
}

// GBK characters of the common range (both bytes 0xB0-0xF7 / 0xA1-0xFE).
std::string Chinese(Dice& dice, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += char(0xB0 + dice.Next(0xD7 - 0xB0));
        s += char(0xA1 + dice.Next(0xFE - 0xA1));
    }
    return s;
}

// Drawings: every element carries several attributes, most of them long.
std::string MakeSvg()
{
    Dice dice(1);
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"768\" viewBox=\"0 0 1024 768\">\n";
    for (int g = 0; text.size() < kShapeSize; ++g) {
        text += "<g id=\"layer" + std::to_string(g) + "\" transform=\"translate(" + Number(dice, 3) + "," +
                Number(dice, 3) + ")\" opacity=\"0.8\">\n";
        for (int i = 0; i < 20; ++i) {
            if (dice.Next(3) == 0) {
                text += "<rect x=\"" + Number(dice, 3) + "\" y=\"" + Number(dice, 3) + "\" width=\"" + Number(dice, 2) +
                        "\" height=\"" + Number(dice, 2) + "\" rx=\"2\" fill=\"#" + Number(dice, 6) +
                        "\" stroke=\"none\"/>\n";
                continue;
            }
            text += "<path d=\"M" + Number(dice, 3) + " " + Number(dice, 3);
            for (int k = 0; k < 8; ++k)
                text += " L" + Number(dice, 3) + "." + Number(dice, 1) + " " + Number(dice, 3) + "." + Number(dice, 1);
            text += " Z\" fill=\"#" + Number(dice, 6) + "\" stroke=\"#" + Number(dice, 6) +
                    "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" class=\"shape s" + Number(dice, 2) + "\"/>\n";
        }
        text += "</g>\n";
    }
    return text + "</svg>\n";
}

// A map extract: many short elements, each with many short attributes.
std::string MakeOsm()
{
    Dice dice(2);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osm version=\"0.6\" generator=\"bench\">\n";
    static const char* const kKeys[] = {"highway", "name", "amenity", "building", "surface", "oneway"};
    static const char* const kValues[] = {"residential", "yes", "bus_stop", "asphalt", "no", "cafe"};
    for (long id = 1000; text.size() < kShapeSize; ++id) {
        if (dice.Next(5)) {
            text += " <node id=\"" + std::to_string(id) + "\" lat=\"5" + Number(dice, 1) + "." + Number(dice, 7) +
                    "\" lon=\"-0." + Number(dice, 7) + "\" version=\"" + Number(dice, 1) + "\" changeset=\"" +
                    Number(dice, 8) + "\" user=\"u" + Number(dice, 4) + "\" uid=\"" + Number(dice, 5) +
                    "\" visible=\"true\" timestamp=\"2020-0" + Number(dice, 1) + "-1" + Number(dice, 1) + "T0" +
                    Number(dice, 1) + ":00:00Z\"";
            if (dice.Next(3)) {
                text += "/>\n";
                continue;
            }
            text += ">\n";
            for (unsigned t = 1 + dice.Next(3); t > 0; --t)
                text += "  <tag k=\"" + std::string(kKeys[dice.Next(6)]) + "\" v=\"" + kValues[dice.Next(6)] + "\"/>\n";
            text += " </node>\n";
        } else {
            text += " <way id=\"" + std::to_string(id) + "\" version=\"2\" changeset=\"" + Number(dice, 8) + "\">\n";
            for (unsigned n = 2 + dice.Next(8); n > 0; --n)
                text += "  <nd ref=\"" + Number(dice, 7) + "\"/>\n";
            text += "  <tag k=\"highway\" v=\"" + std::string(kValues[dice.Next(6)]) + "\"/>\n </way>\n";
        }
    }
    return text + "</osm>\n";
}

// Mostly Chinese text in GBK: long runs of two-byte characters between tags.
std::string MakeChinese()
{
    Dice dice(3);
    std::string text = kDeclaration;
    text += "<book>\r\n";
    for (int chapter = 0; text.size() < kShapeSize; ++chapter) {
        text += "<chapter n=\"" + std::to_string(chapter) + "\">\r\n<title>" + Chinese(dice, 8) + "</title>\r\n";
        for (int p = 0; p < 30; ++p) {
            text += "<p>" + Chinese(dice, 20 + int(dice.Next(200)));
            if (dice.Next(4) == 0)
                text += "<em>" + Chinese(dice, 4) + "</em>" + Chinese(dice, 30);
            if (dice.Next(4) == 0)
                text += " 2026 " + Chinese(dice, 10);
            text += "</p>\r\n";
        }
        text += "</chapter>\r\n";
    }
    return text + "</book>\r\n";
}

// Deep nesting: chains of 1,000 nested elements, each with a short
// attribute, and a little text at the bottom.
std::string MakeDeep()
{
    Dice dice(4);
    std::string text = kDeclaration;
    text += "<root>";
    while (text.size() < kShapeSize) {
        const int depth = 1000;
        for (int i = 0; i < depth; ++i)
            text += "<level n=\"" + std::to_string(i) + "\">";
        text += "x" + Number(dice, 4);
        for (int i = depth - 1; i >= 0; --i)
            text += "</level>";
        text += "\n";
    }
    return text + "</root>\n";
}

// Dense deep nesting: chains of 1,000 bare nested elements, 9 bytes per
// element, so the index outweighs the text most.
std::string MakeDense()
{
    std::string text = kDeclaration;
    text += "<root>";
    while (text.size() < kShapeSize) {
        const int depth = 1000;
        for (int i = 0; i < depth; ++i)
            text += "<lv>";
        for (int i = 0; i < depth; ++i)
            text += "</lv>";
        text += "\n";
    }
    return text + "</root>\n";
}

// An Atom feed: entries with links, typed texts and escaped HTML.
std::string MakeAtom()
{
    Dice dice(5);
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
                       "  <title>Example feed</title>\n  <id>urn:uuid:60a76c80-d399-11d9-b93C-0003939e0af6</id>\n";
    for (int i = 0; text.size() < kShapeSize; ++i) {
        const std::string id = std::to_string(i);
        text += "  <entry>\n    <title type=\"text\">Entry " + id + " about " + Number(dice, 5) +
                "</title>\n    <link rel=\"alternate\" type=\"text/html\" href=\"http://127.0.0.1/posts/" + id +
                "\"/>\n    <link rel=\"edit\" href=\"http://127.0.0.1/edit/" + id +
                "\"/>\n    <id>urn:uuid:" + Number(dice, 8) + "-" + Number(dice, 4) + "</id>\n    <updated>2026-12-1" +
                Number(dice, 1) + "T18:30:02Z</updated>\n    <author><name>Author " + Number(dice, 3) +
                "</name><email>a@example.org</email></author>\n    <summary type=\"html\">&lt;p&gt;Some text with "
                "&lt;b&gt;markup&lt;/b&gt; &amp; entities, number " +
                Number(dice, 6) +
                ".&lt;/p&gt;</summary>\n    <content type=\"xhtml\"><div "
                "xmlns=\"http://www.w3.org/1999/xhtml\"><p>Body of entry " +
                id +
                ", a paragraph of plain text that is about as long as a short post.</p></div></content>\n  </entry>\n";
    }
    return text + "</feed>\n";
}

// A configuration file: indented sections of key/value settings.
std::string MakeConfig()
{
    Dice dice(6);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>\n";
    for (int s = 0; text.size() < kShapeSize; ++s) {
        text += "    <section name=\"section" + std::to_string(s) + "\">\n";
        for (int k = 0; k < 12; ++k) {
            text += "        <setting>\n            <key>option" + std::to_string(k) + "</key>\n            <value>" +
                    Number(dice, 1 + int(dice.Next(12))) +
                    "</value>\n            <comment>Set by the installer</comment>\n        </setting>\n";
        }
        text += "        <enabled>true</enabled>\n    </section>\n";
    }
    return text + "</configuration>\n";
}

const std::string& Document(const std::string& name)
{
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
    if (name == "feed") {
        static const std::string feed = MakeFeed();
        return feed;
    }
    static const struct {
        const char* name;
        std::string (*make)();
    } kShapes[] = {{"svg", MakeSvg},     {"osm", MakeOsm},   {"chinese", MakeChinese}, {"deep", MakeDeep},
                   {"dense", MakeDense}, {"atom", MakeAtom}, {"config", MakeConfig}};
    static std::map<std::string, std::string> made;
    for (const auto& shape : kShapes) {
        if (name == shape.name) {
            auto it = made.find(name);
            if (it == made.end())
                it = made.emplace(name, shape.make()).first;
            return it->second;
        }
    }
    std::fprintf(stderr, "unknown document %s\n", name.c_str());
    std::exit(2);
}

// One parse by the named library; returns something of the result so the
// work is not optimised away.
[[gnu::noinline]] std::size_t ParseOnce(const std::string& lib, const std::string& text)
{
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
    for (const char* p = text.data();
         (p = static_cast<const char*>(std::memchr(p, '<', text.data() + text.size() - p))); ++p)
        ++count;
    return count;
}

void BM_Parse(benchmark::State& state, std::string lib, std::string docName)
{
    const std::string& text = Document(docName);
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseOnce(lib, text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

// Element edits on a 10,000-item store: append an item at the end, remove the first.
void BM_AddItemAtEnd(benchmark::State& state)
{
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

void BM_RemoveFirstItem(benchmark::State& state)
{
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

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Peak resident memory of one parse above what the process held before it.
int ReportPeak(const std::string& lib, const std::string& docName)
{
    const std::string& text = Document(docName);
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the high-water mark
    const long before = StatusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    std::size_t result = ParseOnce(lib, text);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    const long peak = StatusKb("VmHWM:");
    std::printf("%s %s: text %zu bytes, peak %ld KiB over the text (%.2f x text), seconds %.6f [%zu]\n", lib.c_str(),
                docName.c_str(), text.size(), peak - before, double(peak - before) * 1024.0 / double(text.size()),
                seconds, result);
    return 0;
}


// One parse in a fresh process (this program with --peak): nothing of the
// parser is warm, and the heap holds only the document. It reports the
// seconds the parse took and its peak memory over the text.
bool ColdParse(const std::string& lib, const std::string& doc, double& seconds, double& peakRatio)
{
    static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = self + " --peak " + lib + " " + doc;
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return false;
    char line[512] = {};
    const bool ok = std::fgets(line, sizeof line, child) != nullptr;
    pclose(child);
    const char* at = std::strstr(line, "seconds ");
    const char* ratio = std::strstr(line, "(");
    seconds = at ? std::atof(at + 8) : 0;
    peakRatio = ratio ? std::atof(ratio + 1) : 0;
    return ok && at && ratio;
}

// Median seconds of repeated parses in this process, the two libraries
// taking turns so that both see the same machine.
void WarmParses(const std::string& text, double& lumiq, double& pugi)
{
    std::vector<double> a, b;
    ParseOnce("lumiq", text);
    ParseOnce("pugixml", text);
    for (int i = 0; i < 7; ++i) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ParseOnce("lumiq", text));
        a.push_back(Seconds(std::chrono::steady_clock::now() - start));
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ParseOnce("pugixml", text));
        b.push_back(Seconds(std::chrono::steady_clock::now() - start));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    lumiq = a[a.size() / 2];
    pugi = b[b.size() / 2];
}

// The comparison table: MB/s cold (first parse in a fresh process) and warm
// (median of repeated parses), and peak memory over the text, lumiq beside
// pugixml. Instructions per byte come from callgrind (instructions.sh).
int ReportTable(int argc, char** argv)
{
    std::vector<std::string> docs(argv + 2, argv + argc);
    if (docs.empty())
        docs = {"store200k", "feed", "svg", "osm", "chinese", "deep", "dense", "atom", "config"};
    std::printf("%-10s %8s | %9s %9s | %9s %9s | %7s %7s\n", "document", "MB", "cold lq", "cold pugi", "warm lq",
                "warm pugi", "peak lq", "peak pg");
    for (const std::string& name : docs) {
        const std::string& text = Document(name);
        const double mb = double(text.size()) / 1e6;
        double coldL = 0, coldP = 0, peakL = 0, peakP = 0, warmL = 0, warmP = 0;
        ColdParse("lumiq", name, coldL, peakL);
        ColdParse("pugixml", name, coldP, peakP);
        WarmParses(text, warmL, warmP);
        std::printf("%-10s %8.1f | %9.0f %9.0f | %9.0f %9.0f | %6.2fx %6.2fx\n", name.c_str(), mb, mb / coldL,
                    mb / coldP, mb / warmL, mb / warmP, peakL, peakP);
        std::fflush(stdout);
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--table")
        return ReportTable(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--peak") {
        // Large blocks always come from their own mappings, so that memory
        // freed while the document was made is not reused unseen.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        return ReportPeak(argv[2], argv[3]);
    }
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
    // Documents of other shapes, against pugixml.
    for (const char* doc : {"svg", "osm", "chinese", "deep", "dense", "atom", "config"}) {
        for (const char* lib : {"lumiq", "pugixml"})
            benchmark::RegisterBenchmark((std::string("Parse/") + doc + "/" + lib).c_str(), BM_Parse, lib, doc)
                ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("Edit/AddItemAtEndOf10k", BM_AddItemAtEnd)
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Edit/RemoveFirstItemOf10k", BM_RemoveFirstItem)
        ->Iterations(300)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
