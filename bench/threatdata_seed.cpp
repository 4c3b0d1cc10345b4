// Verifying and loading the build's seed bundle (share/glintwatch/threat-data-seed) with the
// compiled-in key, as start-up does, and the manifest verification on its own.
//
// The start-up load in a fresh process (this program started again with "--load-once"), as a
// click with no instance running meets it: with the seed alone, and with an installed bundle
// newer than the seed plus its last-known-good copy (signed here with the build's development
// key). Each repetition times ThreatData::load inside a new process. Read the "median" rows; the
// goal is at most 100 ms and at most 1.3 times the seed alone.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ThreatDataPublicKey.h"
#include "threatdata/ThreatData.h"
#include "threatdata/ThreatDataStore.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path seed = fs::path(GW_SHARE_DIR) / "threat-data-seed";

void BM_VerifyAndLoadSeed(benchmark::State& state) {
    for (auto _ : state) {
        auto bundle = gw::ThreatData::verifiedInstalledBundle(seed, gw::build::threatDataPublicKey);
        if (!bundle) {
            state.SkipWithError("the seed bundle does not verify (build the gw_threatdata_seed target)");
            break;
        }
        benchmark::DoNotOptimize(bundle);
    }
}

void BM_VerifySeedManifest(benchmark::State& state) {
    const auto manifest = gw::ThreatData::readRegularFile(seed / "manifest.json", 65'536);
    const auto signatureFile = gw::ThreatData::readRegularFile(seed / "manifest.json.sig", 256);
    const auto signature = signatureFile ? gw::ThreatData::decodeSignatureFile(*signatureFile) : std::nullopt;
    if (!manifest || !signature) {
        state.SkipWithError("no seed bundle");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(gw::ThreatData::verifyManifest(*manifest, *signature, gw::build::threatDataPublicKey));
    }
}

// Runs `program` with `arguments`; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& program, const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; started == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (started != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// An application folder with an installed bundle newer than the seed and its last-known-good
// copy (the installed bundle before it), signed with the build's development key.
struct InstalledData {
    fs::path root;
    std::string problem;

    InstalledData() {
        std::string pattern = (fs::temp_directory_path() / "gw-bench-threatdata-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        const auto manifest = gw::ThreatData::verifiedInstalledBundle(seed, gw::build::threatDataPublicKey);
        const fs::path build = fs::path(GW_SHARE_DIR).parent_path().parent_path();
        const fs::path key = build / "threat-data-key/threat-data.key";
        const std::string tool = (build / "bin/gw-threatdata").string();
        if (!manifest || !fs::exists(key) || !fs::exists(tool)) {
            problem = "needs the seed, gw-threatdata and the build's development key";
            return;
        }
        const std::uint64_t version = manifest->manifest().version;
        const std::string lists = (fs::path(GW_DATA_DIR) / "threat-lists").string();
        const std::pair<fs::path, std::uint64_t> bundles[] = {{installed(), version + 2},
                                                              {lastKnownGood(), version + 1}};
        for (const auto& [directory, bundleVersion] : bundles) {
            if (!run(tool, {"make", "--key", key.string(), "--version", std::to_string(bundleVersion), "--lists", lists,
                            "--out", directory.string()})) {
                problem = "gw-threatdata make failed";
                return;
            }
        }
    }
    ~InstalledData() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path installed() const { return root / "threat-data"; }
    fs::path lastKnownGood() const { return root / "threat-data.last-known-good"; }
};

// One load in a fresh process: the seconds ThreatData::load took there.
void freshProcessLoad(benchmark::State& state, const fs::path& installed) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (auto _ : state) {
        const auto answer = run(self, {"--load-once", installed.string()});
        if (!answer || answer->empty()) {
            state.SkipWithError("the load in a fresh process failed");
            break;
        }
        state.SetIterationTime(std::stod(*answer));
    }
}

void BM_FreshProcessLoadSeedOnly(benchmark::State& state) {
    const fs::path empty = fs::temp_directory_path() / "gw-bench-no-such-folder" / "threat-data";
    freshProcessLoad(state, empty);
}

void BM_FreshProcessLoadInstalledAndLastKnownGood(benchmark::State& state) {
    static InstalledData data;
    if (!data.problem.empty()) {
        state.SkipWithError(data.problem.c_str());
        return;
    }
    freshProcessLoad(state, data.installed());
}

// The child side: one load, its duration in seconds on standard output.
int loadOnce(const char* installed) {
    const auto start = std::chrono::steady_clock::now();
    const gw::ThreatLists lists = gw::ThreatData::load(installed, seed, gw::build::threatDataPublicKey, false);
    const auto end = std::chrono::steady_clock::now();
    if (lists.version() == "none") return 1;
    std::printf("%.9f\n", std::chrono::duration<double>(end - start).count());
    return 0;
}

BENCHMARK(BM_VerifyAndLoadSeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySeedManifest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshProcessLoadSeedOnly)
    ->UseManualTime()->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshProcessLoadInstalledAndLastKnownGood)
    ->UseManualTime()->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--load-once") return loadOnce(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
