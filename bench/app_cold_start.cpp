// One click with no Glintwatch running, end to end: from the start of "glintwatch <link>" (which
// becomes the application) until the browser has been launched with the link, for a link that
// opens quietly; the application is ended after each click. Beside it, the fake browser started
// directly: the floor of process start-up on this machine. Read the "median" rows; the goal is at
// most 10 times the floor.
#include <benchmark/benchmark.h>

#include "bench/BenchApplication.h"

namespace {

gwbench::BenchApplication& installation() {
    static auto* instance = new gwbench::BenchApplication();
    return *instance;
}

void BM_ColdClickToBrowser(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = installation().click(true);
        if (seconds < 0) {
            state.SkipWithError("the link did not reach the browser");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_BrowserAloneFloor(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = installation().browserAlone();
        if (seconds < 0) {
            state.SkipWithError("the fake browser did not run");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_ColdClickToBrowser)
    ->UseManualTime()->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserAloneFloor)
    ->UseManualTime()->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete &installation();
    return 0;
}
