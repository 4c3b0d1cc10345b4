// Parsing threat lists: the four real list files, and two synthetic 8 MiB bad-domain files (one
// with names like the real ones, one with about 1.4 million short names). Beside each parse, the
// same names loaded into a plain std::unordered_set<std::string> for comparison.
//
// Counters: files_MiB (input), rss_growth_MiB (resident memory added by one parse whose result
// is kept alive), heap_MiB (heap bytes the kept result holds) and their ratios to the input size.
// Then lookups in the real bad-domain list: a few names again and again, and names spread over it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/DissectedURL.h"
#include "engine/ThreatLists.h"

namespace {

using gw::ThreatData::DataFiles;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const DataFiles& realFiles() {
    static const DataFiles files = [] {
        DataFiles out;
        for (const char* name : {"bad-domains.txt", "shorteners.txt", "brands.txt", "public_suffix_list.dat"}) {
            out[name] = readFile(std::string(GW_DATA_DIR) + "/threat-lists/" + name);
        }
        return out;
    }();
    return files;
}

constexpr std::size_t eightMiB = 8'388'608;

// The real bad domains again and again under numbered labels, up to 8 MiB.
const DataFiles& realLikeFiles() {
    static const DataFiles files = [] {
        DataFiles out = realFiles();
        std::string big;
        std::vector<std::string> names;
        const auto lines = gw::ThreatData::meaningfulLines(out["bad-domains.txt"], U'#');
        for (const auto& line : *lines) names.push_back(line);
        for (int round = 0; big.size() < eightMiB; ++round) {
            for (const auto& name : names) {
                std::string line = "s" + std::to_string(round) + "." + name + "\n";
                if (big.size() + line.size() > eightMiB) break;
                big += line;
            }
            if (big.size() + 64 > eightMiB) break;
        }
        out["bad-domains.txt"] = std::move(big);
        return out;
    }();
    return files;
}

// Short distinct names ("ab.cd" style), as many as fit in 8 MiB.
const DataFiles& shortNameFiles() {
    static const DataFiles files = [] {
        DataFiles out = realFiles();
        std::string big;
        const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (std::size_t i = 0; big.size() + 8 <= eightMiB; ++i) {
            std::size_t n = i;
            std::string name;
            name.push_back(letters[n % 26]);
            n /= 26;
            name.push_back(letters[n % 36]);
            n /= 36;
            name.push_back('.');
            name.push_back(letters[n % 26]);
            n /= 26;
            name.push_back(letters[n % 36]);
            n /= 36;
            if (n > 0) name.push_back(letters[n % 26]);
            big += name + "\n";
        }
        out["bad-domains.txt"] = std::move(big);
        return out;
    }();
    return files;
}

std::size_t totalBytes(const DataFiles& files) {
    std::size_t bytes = 0;
    for (const auto& [name, content] : files) bytes += content.size();
    return bytes;
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t heapBytes() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;  // small chunks and mapped large ones
}

constexpr double mib = 1024.0 * 1024.0;

struct Figures {
    double input = 0, rss = 0, heap = 0, cold = 0;
};

// Times every parse. The memory figures come from one parse kept alive, after a first parse that
// is thrown away (so that one-time pages, such as ICU data and the skeleton tables, are not
// counted) and after releasing free heap pages. rss_cold_MiB is the growth of that first parse.
template <typename Load>
void measure(benchmark::State& state, const std::string& key, const DataFiles& files, Load&& load) {
    // Warm the one-time tables (fallback suffix list, skeleton tables, ICU) outside the figures.
    gw::ThreatLists::empty();
    gw::DissectedURL::canonicalASCIIHost("warm.test");
    static std::map<std::string, Figures> measured;
    auto found = measured.find(key);
    if (found == measured.end()) {
        Figures figures;
        malloc_trim(0);
        const std::size_t coldBefore = residentBytes();
        {
            auto first = load(files);
            figures.cold = static_cast<double>(residentBytes()) - static_cast<double>(coldBefore);
            benchmark::DoNotOptimize(first);
        }
        malloc_trim(0);
        const std::size_t rssBefore = residentBytes();
        const std::size_t heapBefore = heapBytes();
        auto kept = load(files);
        figures.rss = static_cast<double>(residentBytes()) - static_cast<double>(rssBefore);
        figures.heap = static_cast<double>(heapBytes()) - static_cast<double>(heapBefore);
        figures.input = static_cast<double>(totalBytes(files));
        benchmark::DoNotOptimize(kept);
        found = measured.emplace(key, figures).first;
    }
    for (auto _ : state) {
        auto lists = load(files);
        benchmark::DoNotOptimize(lists);
    }
    const Figures& figures = found->second;
    state.counters["files_MiB"] = figures.input / mib;
    state.counters["rss_growth_MiB"] = figures.rss / mib;
    state.counters["rss_cold_MiB"] = figures.cold / mib;
    state.counters["rss_per_input"] = figures.rss / figures.input;
    state.counters["heap_MiB"] = figures.heap / mib;
    state.counters["heap_per_input"] = figures.heap / figures.input;
}

auto parseThreatLists = [](const DataFiles& files) {
    auto lists = gw::ThreatData::parseLists(files, "1", std::nullopt);
    if (!lists) std::abort();
    return lists;
};

// The bad domains alone into std::unordered_set<std::string>, with the same canonical check.
auto plainSet = [](const DataFiles& files) {
    std::unordered_set<std::string> set;
    const auto lines = gw::ThreatData::meaningfulLines(files.at("bad-domains.txt"), U'#');
    for (const auto& line : *lines) {
        if (gw::DissectedURL::canonicalASCIIHost(line) != line || !set.insert(line).second) std::abort();
    }
    return set;
};

void BM_ParseRealLists(benchmark::State& state) { measure(state, "ParseRealLists", realFiles(), parseThreatLists); }
void BM_ParseRealLike8MiB(benchmark::State& state) { measure(state, "ParseRealLike8MiB", realLikeFiles(), parseThreatLists); }
void BM_ParseShortNames8MiB(benchmark::State& state) { measure(state, "ParseShortNames8MiB", shortNameFiles(), parseThreatLists); }
void BM_PeerUnorderedSetRealLike8MiB(benchmark::State& state) { measure(state, "PeerUnorderedSetRealLike8MiB", realLikeFiles(), plainSet); }
void BM_PeerUnorderedSetShortNames8MiB(benchmark::State& state) { measure(state, "PeerUnorderedSetShortNames8MiB", shortNameFiles(), plainSet); }

// set_KiB: the bytes the bad-domain set holds (its names and its index).
void BM_LookupRealLists(benchmark::State& state) {
    const auto lists = gw::ThreatData::parseLists(realFiles(), "1", std::nullopt);
    const char* hosts[] = {"0-chain.com", "example.com", "0nlinebot.github.io", "www.example.org", "203.0.113.5"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lists->badDomains().contains(hosts[i++ % 5]));
    }
    state.counters["set_KiB"] = static_cast<double>(lists->badDomains().memoryBytes()) / 1024.0;
}

// Lookups spread over the whole list, as a stream of links meets it: 32 Ki listed names (absent:0)
// or as many near misses, a listed name with a letter in front (absent:1), in a fixed shuffle, so
// that most lookups find their part of the set outside the processor's nearer caches.
void BM_LookupRealListsSpread(benchmark::State& state) {
    const auto lists = gw::ThreatData::parseLists(realFiles(), "1", std::nullopt);
    std::vector<std::string> hosts;
    for (const std::string_view name : lists->badDomains()) {
        hosts.push_back(state.range(0) ? "x" + std::string(name) : std::string(name));
        if (hosts.size() == 32'768) break;
    }
    std::mt19937 random(58);
    std::shuffle(hosts.begin(), hosts.end(), random);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lists->badDomains().contains(hosts[i++ & 32'767]));
    }
}

BENCHMARK(BM_ParseRealLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRealLike8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseShortNames8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerUnorderedSetRealLike8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerUnorderedSetShortNames8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupRealLists);
BENCHMARK(BM_LookupRealListsSpread)->ArgName("absent")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
