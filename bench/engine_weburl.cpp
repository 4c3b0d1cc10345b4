// Parsing and dissecting typical clicked links (about 100 bytes each), beside uriparser's parse
// alone on the same links. Run with the default repetitions and read the median rows.
#include <benchmark/benchmark.h>
#include <uriparser/Uri.h>

#include <array>
#include <string_view>

#include "engine/DissectedURL.h"
#include "engine/PublicSuffixList.h"
#include "engine/WebURL.h"

namespace {

constexpr std::array<std::string_view, 4> links = {
    "https://www.example.com/account/settings/security?session=8f3a9c2d1e&utm_source=newsletter#top",
    "https://mail.shop.example.co.uk/orders/2024/11/receipt?id=5512&lang=en-GB&ref=email_footer_link",
    "http://login.microsoftonline.com.account-verify.io/common/oauth2/authorize?client_id=4765445b",
    "https://news.example.org/2025/03/14/a-long-article-title-with-several-words-in-it?share=copy",
};

void BM_WebURL_ParseAndDissect(benchmark::State& state) {
    const gw::PublicSuffixList& psl = gw::PublicSuffixList::fallback();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto link = gw::WebURL::parse(links[i++ % links.size()]);
        if (!link) {
            state.SkipWithError("link refused");
            break;
        }
        auto dissected = gw::DissectedURL::dissect(*link, psl);
        benchmark::DoNotOptimize(dissected);
    }
}

void BM_WebURL_ParseOnly(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        auto link = gw::WebURL::parse(links[i++ % links.size()]);
        benchmark::DoNotOptimize(link);
    }
}

void BM_Uriparser_ParseOnly(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string_view text = links[i++ % links.size()];
        UriUriA uri;
        const int rc = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), nullptr);
        benchmark::DoNotOptimize(rc);
        if (rc == URI_SUCCESS) uriFreeUriMembersA(&uri);
    }
}

}  // namespace

BENCHMARK(BM_WebURL_ParseAndDissect)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_WebURL_ParseOnly)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_Uriparser_ParseOnly)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
