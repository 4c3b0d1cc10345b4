// Confusable skeletons of real host labels: ours (caseless, fixed point) beside ICU's spoof
// checker skeleton (uspoof_getSkeletonUTF8), per label, in one run.
#include <benchmark/benchmark.h>
#include <unicode/uspoof.h>

#include <array>
#include <string>
#include <vector>

#include "engine/ConfusableSkeleton.h"

namespace {

const std::vector<std::string> asciiLabels = {
    "www", "google", "mail", "accounts", "paypal", "microsoftonline", "login", "amazon", "github",
    "cdn-cache", "static", "api", "docs", "en", "wikipedia", "xn--80ak6aa92e", "s3-eu-west-1",
    "outlook", "apple", "support", "secure-login-verify", "bankofamerica", "a1b2c3", "Dropbox",
};

const std::vector<std::string> idnLabels = {
    "münchen", "bücher", "пример", "испытание", "例え", "παράδειγμα", "فاکتور", "ドメイン名例",
    "straße", "café", "zürich", "españa", "россия", "中国", "한국", "ελλάδα", "日本語",
    "köln", "åland", "česko", "ישראל", "भारत", "ไทย", "türkiye",
};

const std::vector<std::string> mixedLabels = {
    "pаypal", "аpple", "gооgle", "microsоft", "faceb00k", "amazоn-login", "pаypаl-secure",
    "xn--pypal-4ve", "ɡoogle", "аррӏе", "ｇｏｏｇｌｅ", "paypal\u200B", "gοοgle", "netfliх",
    "dropbox-ѕecure", "ᴀpple", "wellsfargo-lоgin", "rnicrosoft", "Αpple", "twіtter",
    "іnstagram", "linkedіn", "yаhoo", "bаnk",
};

USpoofChecker* spoofChecker() {
    static USpoofChecker* const checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* made = uspoof_open(&status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return checker;
}

void ours(benchmark::State& state, const std::vector<std::string>* labels) {
    for (auto _ : state)
        for (const std::string& label : *labels) benchmark::DoNotOptimize(gw::ConfusableSkeleton::analyze(label));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * labels->size()));
}

void icu(benchmark::State& state, const std::vector<std::string>* labels) {
    USpoofChecker* checker = spoofChecker();
    if (checker == nullptr) {
        state.SkipWithError("uspoof_open failed");
        return;
    }
    std::array<char, 1024> buffer{};
    for (auto _ : state) {
        for (const std::string& label : *labels) {
            UErrorCode status = U_ZERO_ERROR;
            const int32_t length = uspoof_getSkeletonUTF8(checker, 0, label.data(), static_cast<int32_t>(label.size()),
                                                          buffer.data(), static_cast<int32_t>(buffer.size()), &status);
            benchmark::DoNotOptimize(length);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * labels->size()));
}

BENCHMARK_CAPTURE(ours, ascii, &asciiLabels);
BENCHMARK_CAPTURE(icu, ascii, &asciiLabels);
BENCHMARK_CAPTURE(ours, idn, &idnLabels);
BENCHMARK_CAPTURE(icu, idn, &idnLabels);
BENCHMARK_CAPTURE(ours, mixed, &mixedLabels);
BENCHMARK_CAPTURE(icu, mixed, &mixedLabels);

}  // namespace

BENCHMARK_MAIN();
