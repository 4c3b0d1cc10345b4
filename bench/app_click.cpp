// One click while Glintwatch runs, end to end: from the start of "glintwatch <link>" (a second
// process) until the browser has been launched with the link, for a link that opens quietly. The
// running application, its settings and a fake browser (a shell script that appends its argument
// to a file) live in temporary XDG folders; the seed threat data is loaded as at any start.
// Beside it, the fake browser started directly: the floor of process start-up on this machine.
// Read the "median" rows (20 repetitions); the goal is at most 50 ms.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Running {
    fs::path root;
    fs::path opened;
    fs::path log;
    std::vector<std::string> environment;
    std::string launcher;
    pid_t application = -1;
    int clicks = 0;

    Running() {
        std::string pattern = (fs::temp_directory_path() / "gw-bench-app-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        for (const char* name : {"data/applications", "data/Glintwatch", "config/Glintwatch", "runtime", "cache"}) {
            fs::create_directories(root / name);
        }
        fs::permissions(root / "runtime", fs::perms::owner_all);
        fs::permissions(root / "data/Glintwatch", fs::perms::owner_all);
        opened = root / "opened.txt";
        log = root / "data/Glintwatch/Glintwatch.log";
        std::ofstream(root / "browser.sh") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        fs::permissions(root / "browser.sh", fs::perms::owner_all);
        std::ofstream(root / "data/applications/bench-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Bench Browser\nExec=" << (root / "browser.sh").string()
            << " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(root / "data/Glintwatch/settings.json")
            << R"({"targetBrowserBundleID":"bench-browser","historyRetentionDays":30,"onboardingCompleted":true})";
        fs::permissions(root / "data/Glintwatch/settings.json", fs::perms::owner_read | fs::perms::owner_write);

        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        variables["XDG_DATA_HOME"] = (root / "data").string();
        variables["XDG_DATA_DIRS"] = (root / "data").string();
        variables["XDG_CONFIG_HOME"] = (root / "config").string();
        variables["XDG_RUNTIME_DIR"] = (root / "runtime").string();
        variables["XDG_CACHE_HOME"] = (root / "cache").string();
        variables["QT_QPA_PLATFORM"] = "offscreen";
        for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);

        launcher = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "glintwatch").string();
        application = spawn({});
        // Ready once the threat data has been applied: a first click has been opened.
        click();
    }

    ~Running() {
        if (application > 0) {
            kill(application, SIGTERM);
            waitpid(application, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    pid_t spawn(const std::vector<std::string>& arguments) {
        std::vector<char*> argv{launcher.data()};
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) std::abort();
        return pid;
    }

    static std::uintmax_t size(const fs::path& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
    }

    // Seconds from the start of the second process until the browser wrote the link; negative on failure.
    double click() {
        const std::string link = "https://en.wikipedia.org/wiki/Bench_" + std::to_string(clicks++);
        const std::uintmax_t before = size(opened);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn({link});
        const auto limit = start + std::chrono::seconds(20);
        while (size(opened) < before + link.size() + 1) {
            if (std::chrono::steady_clock::now() > limit) return -1;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const auto end = std::chrono::steady_clock::now();
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        return std::chrono::duration<double>(end - start).count();
    }
};

Running& running() {
    static Running* instance = new Running();
    return *instance;
}

void BM_QuietClickToBrowser(benchmark::State& state) {
    Running& app = running();
    for (auto _ : state) {
        const double seconds = app.click();
        if (seconds < 0) {
            state.SkipWithError("the link did not reach the browser");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// The floor beside it: starting the fake browser directly with a link until it has written it.
void BM_BrowserAloneFloor(benchmark::State& state) {
    Running& app = running();
    const std::string browser = (app.root / "browser.sh").string();
    for (auto _ : state) {
        const std::string link = "https://en.wikipedia.org/wiki/Floor_" + std::to_string(app.clicks++);
        const std::uintmax_t before = Running::size(app.opened);
        std::vector<char*> argv{const_cast<char*>(browser.c_str()), const_cast<char*>(link.c_str()), nullptr};
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, browser.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("spawn failed");
            break;
        }
        while (Running::size(app.opened) < before + link.size() + 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
        const auto end = std::chrono::steady_clock::now();
        waitpid(pid, nullptr, 0);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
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
