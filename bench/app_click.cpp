// One click while Glintwatch runs, end to end: from the start of "glintwatch <link>" (a second
// process) until the browser has been launched with the link, for a link that opens quietly. The
// running application, its settings and a fake browser (a shell script that appends its argument
// to a file) live in temporary XDG folders; the seed threat data is loaded as at any start.
// Beside it, the fake browser started directly: the floor of process start-up on this machine.
// Read the "median" rows (20 repetitions); the goal is at most 50 ms and at most twice the floor.
#include "bench/BenchClicks.h"

namespace {

// Ready once the threat data has been applied: a first click has been opened.
gwbench::BenchApplication& running() {
    return gwbench::installation(true);
}

void BM_QuietClickToBrowser(benchmark::State& state) {
    gwbench::timeEachRun(state, [] { return running().click(); }, "the link did not reach the browser");
}

// The floor beside it: starting the fake browser directly with a link until it has written it.
void BM_BrowserAloneFloor(benchmark::State& state) {
    gwbench::timeEachRun(state, [] { return running().browserAlone(); }, "the fake browser did not run");
}

BENCHMARK(BM_QuietClickToBrowser)->Apply(gwbench::singleRuns<20>);
BENCHMARK(BM_BrowserAloneFloor)->Apply(gwbench::singleRuns<20>);

}  // namespace

int main(int argc, char** argv) {
    return gwbench::runBenchmarks(argc, argv);
}
