// One click with no Glintwatch running, end to end: from the start of "glintwatch <link>" (which
// becomes the application) until the browser has been launched with the link, for a link that
// opens quietly; the application is ended after each click. Beside it, the fake browser started
// directly: the floor of process start-up on this machine. Read the "median" rows; the goal is at
// most 10 times the floor.
#include <cstdlib>
#include <filesystem>

#include "bench/BenchClicks.h"

namespace {

namespace fs = std::filesystem;
using gwbench::installation;

void BM_ColdClickToBrowser(benchmark::State& state) {
    gwbench::timeEachRun(state, [] { return installation(false).click(true); }, "the link did not reach the browser");
}

// The same click where an update has installed threat data: a bundle and its last-known-good copy
// (here both the seed's), which the start-up load checks beside the seed.
gwbench::BenchApplication& installedData() {
    static gwbench::BenchApplication application;
    static const bool installed = [] {
        const fs::path seed = fs::path(application.launcher).parent_path().parent_path() / "share" / "glintwatch" /
                              "threat-data-seed";
        for (const char* name : {"threat-data", "threat-data.last-known-good"}) {
            const fs::path bundle = application.root / "data" / "Glintwatch" / name;
            std::error_code error;
            fs::copy(seed, bundle, error);
            if (error) return false;
            fs::permissions(bundle, fs::perms::owner_all);
            for (const auto& file : fs::directory_iterator(bundle)) {
                fs::permissions(file.path(), fs::perms::owner_read | fs::perms::owner_write);
            }
        }
        return true;
    }();
    if (!installed) std::abort();
    return application;
}

void BM_ColdClickWithInstalledData(benchmark::State& state) {
    gwbench::timeEachRun(state, [] { return installedData().click(true); }, "the link did not reach the browser");
}

void BM_BrowserAloneFloor(benchmark::State& state) {
    gwbench::timeEachRun(state, [] { return installation(false).browserAlone(); }, "the fake browser did not run");
}

BENCHMARK(BM_ColdClickToBrowser)->Apply(gwbench::singleRuns<15>);
BENCHMARK(BM_ColdClickWithInstalledData)->Apply(gwbench::singleRuns<15>);
BENCHMARK(BM_BrowserAloneFloor)->Apply(gwbench::singleRuns<15>);

}  // namespace

int main(int argc, char** argv) {
    return gwbench::runBenchmarks(argc, argv);
}
