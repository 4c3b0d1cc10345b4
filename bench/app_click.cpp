// One click while Glintwatch runs, end to end: from the start of "glintwatch <link>" (a second
// process) until the browser has been launched with the link, for a link that opens quietly. The
// running application, its settings and a fake browser (a shell script that appends its argument
// to a file) live in temporary XDG folders; the seed threat data is loaded as at any start.
// Beside it, the fake browser started directly: the floor of process start-up on this machine.
// Read the "median" rows (20 repetitions); the goal is at most 50 ms and at most twice the floor.
#include <benchmark/benchmark.h>

#include "bench/BenchApplication.h"

namespace {

gwbench::BenchApplication& running() {
    static auto* instance = [] {
        auto* made = new gwbench::BenchApplication();
        // Ready once the threat data has been applied: a first click has been opened.
        if (!made->start()) std::abort();
        return made;
    }();
    return *instance;
}

void BM_QuietClickToBrowser(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = running().click();
        if (seconds < 0) {
            state.SkipWithError("the link did not reach the browser");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// The floor beside it: starting the fake browser directly with a link until it has written it.
void BM_BrowserAloneFloor(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = running().browserAlone();
        if (seconds < 0) {
            state.SkipWithError("the fake browser did not run");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_QuietClickToBrowser)
    ->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserAloneFloor)
    ->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete &running();
    return 0;
}
