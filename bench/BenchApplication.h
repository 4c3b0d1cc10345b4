// The real application in temporary XDG folders, for the benchmarks that click links: its
// settings (onboarding done, a fake browser as the target), the fake browser (a shell script that
// appends its argument to a file) and the environment every process of the run gets. The
// folders are removed when the object goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace gwbench {

namespace fs = std::filesystem;

class BenchApplication {
public:
    BenchApplication() {
        std::string pattern = (fs::temp_directory_path() / "gw-bench-app-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        for (const char* name : {"data/applications", "data/Glintwatch", "config/Glintwatch", "runtime", "cache"}) {
            fs::create_directories(root / name);
        }
        fs::permissions(root / "runtime", fs::perms::owner_all);
        fs::permissions(root / "data/Glintwatch", fs::perms::owner_all);
        opened = root / "opened.txt";
        browser = (root / "browser.sh").string();
        std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        fs::permissions(browser, fs::perms::owner_all);
        std::ofstream(root / "data/applications/bench-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Bench Browser\nExec=" << browser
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
    }

    ~BenchApplication() {
        stop();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    BenchApplication(const BenchApplication&) = delete;
    BenchApplication& operator=(const BenchApplication&) = delete;

    // Starts the application with no instance running and waits until it has opened a first link
    // (the threat data is then applied). False when it did not.
    bool start() {
        const std::string link = nextLink("Start");
        const std::uintmax_t before = size(opened);
        application = spawn(launcher, {link});
        return waitForBrowser(before + link.size() + 1, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    }

    // Ends the running application (as the session's end does) and waits for it.
    void stop() {
        if (application <= 0) return;
        kill(application, SIGTERM);
        waitpid(application, nullptr, 0);
        application = -1;
    }

    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>* env = nullptr) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& variable : env != nullptr ? *env : environment) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        return pid;
    }

    std::string nextLink(const char* kind) { return "https://en.wikipedia.org/wiki/" + std::string(kind) + "_" + std::to_string(clicks++); }

    static std::uintmax_t size(const fs::path& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
    }

    bool waitForBrowser(std::uintmax_t length, std::chrono::steady_clock::time_point limit) const {
        while (size(opened) < length) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }

    // Seconds from the start of "glintwatch <link>" until the browser wrote the link; negative
    // on failure. With the application running the launcher forwards and must exit with 0; with
    // none running it becomes the application, which is then ended again (`cold`).
    double click(bool cold = false) {
        const std::string link = nextLink(cold ? "Cold" : "Bench");
        const std::uintmax_t before = size(opened);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn(launcher, {link});
        if (pid < 0) return -1;
        const bool arrived = waitForBrowser(before + link.size() + 1, start + std::chrono::seconds(20));
        const auto end = std::chrono::steady_clock::now();
        if (cold) {
            application = pid;
            stop();
            return arrived ? std::chrono::duration<double>(end - start).count() : -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!arrived || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        return std::chrono::duration<double>(end - start).count();
    }

    // The floor: the fake browser started directly with a link, until it has written it.
    double browserAlone() {
        const std::string link = nextLink("Floor");
        const std::uintmax_t before = size(opened);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn(browser, {link}, &environment);
        if (pid < 0) return -1;
        const bool arrived = waitForBrowser(before + link.size() + 1, start + std::chrono::seconds(20));
        const auto end = std::chrono::steady_clock::now();
        waitpid(pid, nullptr, 0);
        return arrived ? std::chrono::duration<double>(end - start).count() : -1;
    }

    fs::path root;
    fs::path opened;
    std::string browser;
    std::string launcher;
    std::vector<std::string> environment;
    pid_t application = -1;
    int clicks = 0;
};

}  // namespace gwbench
