// Wall time of one click while Glintwatch runs: exec of build/bin/glintwatch with one link until
// it exits, the owner being this process (lock, socket and server in a temporary runtime folder).
// Beside it, the same spawn of /bin/true as the floor of process start-up on this machine.
// Read the "median" row (20 repetitions); the goal for the launcher is at most 10 ms.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "platform/InstanceLock.h"
#include "platform/InstanceServer.h"
#include "platform/RuntimeFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The owner side, set up once: a private runtime folder, the lock, the socket and a server that
// accepts every frame.
struct Owner {
    fs::path folder;
    std::optional<gw::RuntimeFolder> runtime;
    int lockFD = -1;
    int socketFD = -1;
    std::atomic<int> received{0};
    std::unique_ptr<gw::InstanceServer> server;

    Owner() {
        std::string pattern = (fs::temp_directory_path() / "gw-bench-run-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        gw::InstanceFailure failure{};
        runtime = gw::RuntimeFolder::open(gw::build::appID, failure);
        if (!runtime || gw::InstanceLock::tryLock(*runtime, gw::build::appID, lockFD, failure) !=
                            gw::InstanceLock::Outcome::acquired) {
            std::abort();
        }
        socketFD = gw::InstanceLock::listen(*runtime, gw::build::appID, failure);
        if (socketFD < 0) std::abort();
        server = std::make_unique<gw::InstanceServer>(
            socketFD, gw::build::appID,
            [this](gw::InstanceFrame&&) {
                ++received;
                return gw::InstanceFrame::Reply::accepted;
            },
            [](gw::InstanceServer::Drop) {});
    }
};

Owner& owner() {
    static Owner* instance = new Owner();
    return *instance;
}

std::string launcherPath() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "glintwatch").string();
}

// Seconds from spawn to exit; the exit status must be 0.
double timedRun(const std::string& program, std::vector<std::string> arguments, benchmark::State& state) {
    std::vector<char*> argv{program.data() == nullptr ? nullptr : const_cast<char*>(program.c_str())};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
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
    Owner& o = owner();
    const std::string launcher = launcherPath();
    const int before = o.received.load();
    for (auto _ : state) state.SetIterationTime(timedRun(launcher, {"https://bench.example/path"}, state));
    if (o.received.load() - before != static_cast<int>(state.iterations())) state.SkipWithError("a link was lost");
}

void BM_SpawnTrue(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(timedRun("/bin/true", {}, state));
}

BENCHMARK(BM_LauncherForwardsOneLink)
    ->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnTrue)
    ->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
