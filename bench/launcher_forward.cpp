// Wall time of one click while Glintwatch runs: exec of build/bin/glintwatch with one link until
// it exits, the owner being the real application (started once in temporary XDG folders, which
// are removed at the end). Beside it, the same spawn of /bin/true as the floor of process
// start-up on this machine. Read the "median" rows; the goal for the launcher is at most 1.3
// times /bin/true.
#include "bench/BenchClicks.h"

namespace {

gwbench::BenchApplication& installation() {
    return gwbench::installation(true);
}

// Seconds from spawn to exit; the exit status must be 0.
double timedRun(const std::string& program, const std::vector<std::string>& arguments, benchmark::State& state) {
    gwbench::BenchApplication& app = installation();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = app.spawn(program, arguments);
    if (pid < 0) {
        state.SkipWithError("spawn failed");
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the program failed");
    return std::chrono::duration<double>(end - start).count();
}

void BM_LauncherForwardsOneLink(benchmark::State& state) {
    gwbench::BenchApplication& app = installation();
    for (auto _ : state) state.SetIterationTime(timedRun(app.launcher, {app.nextLink("Forward")}, state));
}

void BM_SpawnTrue(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(timedRun("/bin/true", {}, state));
}

BENCHMARK(BM_LauncherForwardsOneLink)->Apply(gwbench::singleRuns<30>);
BENCHMARK(BM_SpawnTrue)->Apply(gwbench::singleRuns<30>);

}  // namespace

int main(int argc, char** argv) {
    return gwbench::runBenchmarks(argc, argv);
}
