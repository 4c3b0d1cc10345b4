// Registrable-domain lookups through our suffix list and through libpsl on the same hosts, and
// the cost of parsing the full list. Prints ours/libpsl time ratios at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "engine/DissectedURL.h"
#include "engine/PublicSuffixList.h"

#if __has_include(<libpsl.h>)
#include <libpsl.h>
// Defined only where the libpsl header is found. Without it the libpsl benchmarks are not
// compiled, so printRatio finds no peer times and prints no ratio, while our own benchmarks still
// run.
#define GW_HAVE_LIBPSL 1
#endif

namespace {

std::string readDataFile(const std::string& name) {
    std::ifstream in(std::string(GW_DATA_DIR) + "/threat-lists/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read once, on the first call, and kept for the life of the program. Both parse benchmarks and
// the rule hosts work from these same bytes.
const std::string& listText() {
    static const std::string text = readDataFile("public_suffix_list.dat");
    return text;
}

const gw::PublicSuffixList& ourList() {
    static const gw::PublicSuffixList list = gw::PublicSuffixList::parse(listText());
    return list;
}

// Real-world hosts: the bad-domain list (canonical, one a line, "#" comments).
const std::vector<std::string>& realHosts() {
    static const std::vector<std::string> hosts = [] {
        std::vector<std::string> out;
        std::istringstream lines(readDataFile("bad-domains.txt"));
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line[0] != '#') out.push_back(line);
        }
        return out;
    }();
    return hosts;
}

// Every rule of the list as r, a.r and b.a.r (canonical; wildcards with a label for "*").
const std::vector<std::string>& ruleHosts() {
    static const std::vector<std::string> hosts = [] {
        std::vector<std::string> out;
        std::istringstream lines(listText());
        std::string line;
        while (std::getline(lines, line)) {
            const auto first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line.compare(first, 2, "//") == 0) continue;
            // The rule ends at the first blank after it: "  co.uk  x" has first = 2 and the next
            // blank at 7, giving substr(2, 5). With no blank after it, find_first_of returns npos,
            // and the still huge length takes the rest of the line.
            std::string rule = line.substr(first, line.find_first_of(" \t", first) - first);
            if (rule.starts_with("!")) rule.erase(0, 1);
            if (rule.starts_with("*.")) rule.replace(0, 1, "wild");
            // A rule that has no canonical form adds nothing; any other adds exactly three hosts.
            if (auto host = gw::DissectedURL::canonicalASCIIHost(rule)) {
                out.push_back(*host);
                out.push_back("a." + *host);
                out.push_back("b.a." + *host);
            }
        }
        return out;
    }();
    return hosts;
}

// The list is parsed before the timed loop, so its cost stays out of the lookup time. `hosts` must
// not be empty, as hosts[0] is read before the wrap test.
void lookupOurs(benchmark::State& state, const std::vector<std::string>& hosts) {
    const auto& list = ourList();
    size_t i = 0;
    for (auto _ : state) {
        auto domain = list.registrableDomain(hosts[i], false);
        benchmark::DoNotOptimize(domain);
        // Cycles through the hosts with a compare instead of a division in the timed loop: three
        // hosts give 0, 1, 2, 0.
        if (++i == hosts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OursRealHosts(benchmark::State& state) { lookupOurs(state, realHosts()); }
void BM_OursRuleHosts(benchmark::State& state) { lookupOurs(state, ruleHosts()); }
BENCHMARK(BM_OursRealHosts);
BENCHMARK(BM_OursRuleHosts);

// The canonicaliser's ASCII path, which the threat lists run for every entry at load.
void BM_OursCanonicalASCIIHost(benchmark::State& state) {
    const auto& hosts = realHosts();
    size_t i = 0;
    for (auto _ : state) {
        auto host = gw::DissectedURL::canonicalASCIIHost(hosts[i]);
        benchmark::DoNotOptimize(host);
        if (++i == hosts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OursCanonicalASCIIHost);

void BM_OursParseFullList(benchmark::State& state) {
    const auto& text = listText();
    for (auto _ : state) {
        // The list is destroyed at the end of each pass, so the time covers both building and
        // releasing it, as psl_free does in the libpsl loop.
        auto list = gw::PublicSuffixList::parse(text);
        benchmark::DoNotOptimize(list);
    }
}
// The unit changes only the console output; RatioReporter works out its nanoseconds from the
// accumulated seconds.
BENCHMARK(BM_OursParseFullList)->Unit(benchmark::kMillisecond);

#ifdef GW_HAVE_LIBPSL

psl_ctx_t* libpslList() {
    // Loaded once and kept until the process ends. A failed load leaves null, which is not
    // retried; lookupLibpsl checks for it.
    static psl_ctx_t* const psl = psl_load_file((std::string(GW_DATA_DIR) + "/threat-lists/public_suffix_list.dat").c_str());
    return psl;
}

void lookupLibpsl(benchmark::State& state, const std::vector<std::string>& hosts) {
    psl_ctx_t* psl = libpslList();
    if (psl == nullptr) {
        state.SkipWithError("libpsl could not load the list");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        // The result points into the host string passed in, so there is nothing to free.
        const char* domain = psl_registrable_domain(psl, hosts[i].c_str());
        benchmark::DoNotOptimize(domain);
        if (++i == hosts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LibpslRealHosts(benchmark::State& state) { lookupLibpsl(state, realHosts()); }
void BM_LibpslRuleHosts(benchmark::State& state) { lookupLibpsl(state, ruleHosts()); }
BENCHMARK(BM_LibpslRealHosts);
BENCHMARK(BM_LibpslRuleHosts);

void BM_LibpslParseFullList(benchmark::State& state) {
    const auto& text = listText();
    for (auto _ : state) {
        // Reads the text from memory, which keeps disk access out of the timing. Mode "r" never
        // writes, so casting away const is sound. psl_load_fp leaves the stream open, hence the
        // fclose.
        FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        psl_ctx_t* psl = psl_load_fp(file);
        std::fclose(file);
        benchmark::DoNotOptimize(psl);
        psl_free(psl);
    }
}
BENCHMARK(BM_LibpslParseFullList)->Unit(benchmark::kMillisecond);

#endif

using gwbench::RatioReporter;

// Below 1 means ours is faster: 50 ns against 200 ns prints 0.250. Nothing is printed when either
// benchmark left no time, for example when a filter excluded it.
void printRatio(const RatioReporter& reporter, const std::string& ours, const std::string& theirs,
                const std::string& what) {
    const auto a = reporter.nanoseconds.find(ours);
    const auto b = reporter.nanoseconds.find(theirs);
    if (a == reporter.nanoseconds.end() || b == reporter.nanoseconds.end() || b->second <= 0) return;
    std::printf("%-34s ours %10.1f ns  libpsl %10.1f ns  ratio ours/libpsl %.3f\n", what.c_str(), a->second, b->second,
                a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Printing the sizes also builds both host lists before any benchmark starts.
    std::printf("hosts: %zu real (bad-domain list), %zu from rules\n", realHosts().size(), ruleHosts().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The names must match the registered functions exactly, and the reporter holds their times
    // only after the run.
    printRatio(reporter, "BM_OursRealHosts", "BM_LibpslRealHosts", "lookup, real hosts:");
    printRatio(reporter, "BM_OursRuleHosts", "BM_LibpslRuleHosts", "lookup, rule hosts:");
    printRatio(reporter, "BM_OursParseFullList", "BM_LibpslParseFullList", "parse full list:");
    return 0;
}
