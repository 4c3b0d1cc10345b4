// The verdict on typical links with the four real list files loaded, beside what the peer
// libraries cost on the same links (uriparser's parse, libpsl's registrable domain and ICU's
// uspoof_getSkeletonUTF8 for every host label), and worst-case links for the embedded-destination
// test. Run with the default settings and read the median rows (each benchmark repeats 9 times).
//
//   decide/<link>     Verdict::decide on the dissected link (the seven checks and the decision)
//   pipeline/<link>   WebURL::parse + DissectedURL::dissect + Verdict::decide, the link moved into
//                     its dissection as the click path does
//   peers/<link>      uriparser parse + libpsl registrable domain + ICU skeleton of every label
//   worst/<shape>     parse + dissect + decide on a 16,384-byte link built to make the
//                     embedded-destination test parse as much as it can; worst/bound uses a
//                     dissection whose query holds more than 4,096 candidates that all parse.
//
// Parsing the list files themselves is measured by bench/engine_threatlists.
#include <benchmark/benchmark.h>
#include <libpsl.h>
#include <unicode/uspoof.h>
#include <uriparser/Uri.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DissectedURL.h"
#include "engine/ThreatLists.h"
#include "engine/Verdict.h"
#include "engine/WebURL.h"

namespace {

const std::string listFolder = std::string(GW_DATA_DIR) + "/threat-lists/";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const gw::ThreatLists& realLists() {
    static const gw::ThreatLists lists = [] {
        gw::ThreatData::DataFiles files;
        for (const char* name : {"bad-domains.txt", "shorteners.txt", "brands.txt", "public_suffix_list.dat"}) {
            files[name] = readFile(listFolder + name);
        }
        auto parsed = gw::ThreatData::parseLists(files, "bench", std::nullopt);
        if (!parsed) {
            std::fprintf(stderr, "engine_verdict: the real lists were refused\n");
            std::abort();
        }
        return *parsed;
    }();
    return lists;
}

class NoTrust final : public gw::TrustQuery {
public:
    bool contains(std::string_view) const override { return false; }
};

struct TypicalLink {
    const char* name;
    const char* text;
};

constexpr std::array<TypicalLink, 6> typicalLinks = {{
    {"plain", "https://www.example.com/account/settings?session=8f3a9c2d1e&utm_source=newsletter#top"},
    {"deep_subdomain", "https://a.b.c.static.eu-west-1.cdn.shop.example.co.uk/assets/2025/app.min.js?v=41"},
    {"idn", "https://www.xn--bcher-kva.example/katalog/neu?seite=2"},
    {"user_info", "https://paypal.com:secure@login-verify.example.net/signin?locale=en_US"},
    {"redirect_parameter", "https://www.google.com/url?sa=t&url=https%3A%2F%2Fnews.example.org%2F2025%2Farticle&usg=AOv"},
    {"legacy_ipv4", "http://3405803781/admin/login.php?next=%2Fdashboard"},
}};

gw::DissectedURL dissectedOrDie(std::string_view text) {
    const auto link = gw::WebURL::parse(text);
    if (!link) {
        std::fprintf(stderr, "engine_verdict: link refused\n");
        std::abort();
    }
    return gw::DissectedURL::dissect(*link, realLists().psl());
}

void decide(benchmark::State& state, const TypicalLink* typical) {
    const gw::DissectedURL link = dissectedOrDie(typical->text);
    const NoTrust trust;
    for (auto _ : state) {
        auto verdict = gw::Verdict::decide(link, trust, realLists(), true, true);
        benchmark::DoNotOptimize(verdict);
    }
}

void pipeline(benchmark::State& state, const TypicalLink* typical) {
    const std::string_view text = typical->text;
    const gw::ThreatLists& lists = realLists();
    const NoTrust trust;
    for (auto _ : state) {
        auto link = gw::WebURL::parse(text);
        const auto dissected = gw::DissectedURL::dissect(std::move(*link), lists.psl());
        auto verdict = gw::Verdict::decide(dissected, trust, lists, true, true);
        benchmark::DoNotOptimize(verdict);
    }
}

psl_ctx_t* libpslList() {
    static psl_ctx_t* const psl = psl_load_file((listFolder + "public_suffix_list.dat").c_str());
    return psl;
}

USpoofChecker* spoofChecker() {
    static USpoofChecker* const checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* made = uspoof_open(&status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return checker;
}

void peers(benchmark::State& state, const TypicalLink* typical) {
    const std::string_view text = typical->text;
    psl_ctx_t* psl = libpslList();
    USpoofChecker* checker = spoofChecker();
    if (psl == nullptr || checker == nullptr) {
        state.SkipWithError("libpsl or ICU spoof checker unavailable");
        return;
    }
    // The same labels our checks analyse: those of the Unicode host.
    const gw::DissectedURL dissected = dissectedOrDie(text);
    std::vector<std::string> labels;
    for (std::size_t start = 0; start <= dissected.unicodeHost.size();) {
        std::size_t dot = dissected.unicodeHost.find('.', start);
        if (dot == std::string::npos) dot = dissected.unicodeHost.size();
        labels.push_back(dissected.unicodeHost.substr(start, dot - start));
        start = dot + 1;
    }
    std::array<char, 1024> buffer{};
    for (auto _ : state) {
        UriUriA uri;
        const int rc = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), nullptr);
        std::string host(uri.hostText.first, uri.hostText.afterLast);
        uriFreeUriMembersA(&uri);
        benchmark::DoNotOptimize(rc);
        const char* domain = psl_registrable_domain(psl, host.c_str());
        benchmark::DoNotOptimize(domain);
        for (const std::string& label : labels) {
            UErrorCode status = U_ZERO_ERROR;
            const int32_t length = uspoof_getSkeletonUTF8(checker, 0, label.data(), static_cast<int32_t>(label.size()),
                                                          buffer.data(), static_cast<int32_t>(buffer.size()), &status);
            benchmark::DoNotOptimize(length);
        }
    }
}

// A 16,384-byte link: prefix, then the piece repeated while it fits.
std::string filledLink(std::string_view prefix, std::string_view piece) {
    std::string text(prefix);
    while (text.size() + piece.size() <= gw::WebURL::maxBytes) text += piece;
    if (!text.empty() && (text.back() == '&' || text.back() == ';')) text.pop_back();
    return text;
}

struct WorstLink {
    const char* name;
    std::string text;
};

const std::vector<WorstLink>& worstLinks() {
    static const std::vector<WorstLink> links = {
        // The most candidates a link of this size can carry (4 bytes each): 4,091 refused parses.
        {"most_candidates", filledLink("https://a.example/?", "u=.&")},
        // Every candidate parses and dissects, then turns out to be the same site.
        {"same_site_parameters", filledLink("https://a.b/?", "u=a.b&")},
        {"same_site_addresses", filledLink("https://a.b/", "http://a.b/'")},
        // Percent-encoded three times over: the decoding passes do the most work.
        {"nested_escapes", filledLink("https://a.b/?", "next=a.b%25252F&")},
    };
    return links;
}

void worst(benchmark::State& state, const WorstLink* worstLink) {
    const gw::ThreatLists& lists = realLists();
    const NoTrust trust;
    if (worstLink->text.size() > gw::WebURL::maxBytes || !gw::WebURL::parse(worstLink->text)) {
        state.SkipWithError("worst-case link refused");
        return;
    }
    state.counters["bytes"] = static_cast<double>(worstLink->text.size());
    for (auto _ : state) {
        const auto link = gw::WebURL::parse(worstLink->text);
        const auto dissected = gw::DissectedURL::dissect(*link, lists.psl());
        auto verdict = gw::Verdict::decide(dissected, trust, lists, true, true);
        benchmark::DoNotOptimize(verdict);
    }
}

// A dissection carrying 6,000 same-site candidates that all parse: exactly 4,096 are parsed.
void worstBound(benchmark::State& state) {
    const gw::ThreatLists& lists = realLists();
    const NoTrust trust;
    gw::DissectedURL link = dissectedOrDie("https://a.b/");
    std::string query;
    for (int i = 0; i < 6000; ++i) query += "u=a.b&";
    link.query = query;
    for (auto _ : state) {
        auto verdict = gw::Verdict::decide(link, trust, lists, true, true);
        benchmark::DoNotOptimize(verdict);
    }
}

void registerAll() {
    // Whatever either side loads on first use (our lists and look-alike tables, libpsl's list, ICU's
    // confusable data) is ready before any timing.
    for (const auto& typical : typicalLinks) {
        const auto verdict = gw::Verdict::decide(dissectedOrDie(typical.text), NoTrust(), realLists(), true, true);
        benchmark::DoNotOptimize(verdict);
    }
    if (libpslList() != nullptr && spoofChecker() != nullptr) {
        benchmark::DoNotOptimize(psl_registrable_domain(libpslList(), "www.example.com"));
        std::array<char, 64> buffer{};
        UErrorCode status = U_ZERO_ERROR;
        benchmark::DoNotOptimize(uspoof_getSkeletonUTF8(spoofChecker(), 0, "example", 7, buffer.data(),
                                                        static_cast<int32_t>(buffer.size()), &status));
    }
    for (const auto& typical : typicalLinks) {
        benchmark::RegisterBenchmark((std::string("decide/") + typical.name).c_str(), decide, &typical)
            ->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("pipeline/") + typical.name).c_str(), pipeline, &typical)
            ->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("peers/") + typical.name).c_str(), peers, &typical)
            ->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
    }
    for (const auto& worstLink : worstLinks()) {
        benchmark::RegisterBenchmark((std::string("worst/") + worstLink.name).c_str(), worst, &worstLink)
            ->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("worst/bound", worstBound)
        ->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
