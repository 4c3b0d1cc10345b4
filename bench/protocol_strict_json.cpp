// The Flight Check strict JSON reader beside nlohmann::json::accept on the same bytes: a 4 MiB
// body holding one string (the size of a sealed report's ciphertext), a 2 MiB array of about
// 20,000 short strings, the same with an escape and a non-ASCII letter in every string (each
// such string is decoded by nlohmann on its own), and a 2 MiB object of about 20,000 members.
// Prints ours/nlohmann time ratios at the end.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "protocol/FlightCheckStrictJSON.h"

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;

std::string singleStringBody() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string body = "\"";
    body.reserve(4 * mebibyte);
    for (std::size_t i = 0; body.size() < 4 * mebibyte - 1; ++i) body.push_back(alphabet[(i * 7 + i / 64) % 64]);
    return body + "\"";
}

// An array of strings of about 100 bytes each, 2 MiB in all.
std::string shortStringsBody(bool escaped) {
    std::string body = "[";
    for (int i = 0; body.size() < 2 * mebibyte - 128; ++i) {
        if (i > 0) body += ",";
        body += "\"observation " + std::to_string(i) + ": the page loaded a script from cdn.example.net";
        body += escaped ? " caf\xc3\xa9 \\\"quoted\\\" \\u00e9\"" : " after the first paint, twice\"";
    }
    return body + "]";
}

std::string membersBody() {
    std::string body = "{";
    for (int i = 0; body.size() < 2 * mebibyte - 128; ++i) {
        if (i > 0) body += ",";
        body += "\"member_" + std::to_string(i) + "\":\"value of the member number " + std::to_string(i) +
                " in a long object\"";
    }
    return body + "}";
}

const std::string& body(int which) {
    static const std::vector<std::string> bodies = {singleStringBody(), shortStringsBody(false),
                                                    shortStringsBody(true), membersBody()};
    return bodies.at(static_cast<std::size_t>(which));
}

void BM_Ours(benchmark::State& state) {
    const std::string& bytes = body(static_cast<int>(state.range(0)));
    if (!gw::FlightCheckStrictJSON::isValid(bytes)) state.SkipWithError("body refused");
    for (auto _ : state) {
        benchmark::DoNotOptimize(gw::FlightCheckStrictJSON::isValid(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Nlohmann(benchmark::State& state) {
    const std::string& bytes = body(static_cast<int>(state.range(0)));
    if (!nlohmann::json::accept(bytes)) state.SkipWithError("body refused");
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::accept(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_Ours)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

using gwbench::RatioReporter;

void printRatio(const RatioReporter& reporter, int which, const char* what) {
    const auto ours = reporter.nanoseconds.find("BM_Ours/" + std::to_string(which));
    const auto theirs = reporter.nanoseconds.find("BM_Nlohmann/" + std::to_string(which));
    if (ours == reporter.nanoseconds.end() || theirs == reporter.nanoseconds.end() || theirs->second <= 0) return;
    std::printf("%-40s ours %9.3f ms  nlohmann %9.3f ms  ratio ours/nlohmann %.3f\n", what, ours->second / 1e6,
                theirs->second / 1e6, ours->second / theirs->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatio(reporter, 0, "4 MiB single string:");
    printRatio(reporter, 1, "2 MiB, ~20,000 short strings:");
    printRatio(reporter, 2, "2 MiB, short strings, escapes and UTF-8:");
    printRatio(reporter, 3, "2 MiB object, ~20,000 members:");
    return 0;
}
