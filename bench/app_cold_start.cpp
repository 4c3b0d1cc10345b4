// One click with no Glintwatch running, end to end: from the start of "glintwatch <link>" (which
// becomes the application) until the browser has been launched with the link, for a link that
// opens quietly; the application is ended after each click. Beside it, the fake browser started
// directly: the floor of process start-up on this machine. Read the "median" rows; the goal is at
// most 10 times the floor.
#include "bench/BenchClicks.h"

namespace {

using gwbench::installation;

void BM_ColdClickToBrowser(benchmark::State& state) {
    gwbench::timeEachRun(state, [] { return installation(false).click(true); }, "the link did not reach the browser");
}

void BM_BrowserAloneFloor(benchmark::State& state) {
    gwbench::timeEachRun(state, [] { return installation(false).browserAlone(); }, "the fake browser did not run");
}

BENCHMARK(BM_ColdClickToBrowser)->Apply(gwbench::singleRuns<15>);
BENCHMARK(BM_BrowserAloneFloor)->Apply(gwbench::singleRuns<15>);

}  // namespace

int main(int argc, char** argv) {
    return gwbench::runBenchmarks(argc, argv);
}
