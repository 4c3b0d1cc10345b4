// Test helpers for the desktop-integration tests: a private XDG tree with desktop entries whose
// command records its arguments, and a runner that gives each scenario a fresh process (GIO reads
// the XDG folders once per process and caches desktop entries).
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "stores/Log.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

namespace gw::desktoptest {

namespace fs = std::filesystem;

using test::readFile;
using test::waitUntil;
using test::writeFile;

// The messages of the private log (the text after the date and time).
inline std::vector<std::string> logMessages() {
    std::vector<std::string> messages;
    for (const std::string& line : Log::tail(200)) {
        if (line.size() > 20) messages.push_back(line.substr(20));
    }
    return messages;
}

inline bool logged(const std::string& message) {
    const auto messages = logMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// A test with a temporary folder `root_` (removed afterwards) holding an empty home folder `home_`.
class TemporaryHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        root_ = fs::path(folder_.path().toStdString());
        home_ = root_ / "home";
        fs::create_directories(home_);
    }

    QTemporaryDir folder_;
    fs::path root_;
    fs::path home_;
};

class DesktopSandbox {
public:
    DesktopSandbox() {
        std::string pattern = (fs::temp_directory_path() / "gw-desktop-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root = pattern;
        for (const char* dir : {"data/applications", "config", "sys/applications", "sysconfig", "bin", "out", "log"}) {
            fs::create_directories(root / dir);
        }
        // The recorder writes its arguments (NUL-terminated) and the activation token it was given,
        // then moves the argument file into place so a reader never sees it half written.
        writeFile(root / "bin/record",
                  "#!/bin/sh\n"
                  "out=\"$1\"; shift\n"
                  "printf '%s\\0' \"$@\" > \"$out.tmp\"\n"
                  "printf '%s' \"${XDG_ACTIVATION_TOKEN-}\" > \"$out.token\"\n"
                  "/bin/mv \"$out.tmp\" \"$out\"\n",
                  fs::perms(0755));
    }
    ~DesktopSandbox() {
        std::error_code error;
        fs::remove_all(root, error);
    }
    DesktopSandbox(const DesktopSandbox&) = delete;
    DesktopSandbox& operator=(const DesktopSandbox&) = delete;

    // A desktop entry with the given body after the "[Desktop Entry]" line.
    // GIO finds the entries for a type through the folder's mimeinfo.cache (which
    // update-desktop-database writes on a real system), so it is kept up to date here too.
    void addEntry(const std::string& desktopID, const std::string& body, const std::string& folder = "data") {
        writeFile(root / folder / "applications" / (desktopID + ".desktop"), "[Desktop Entry]\nType=Application\n" + body);
        const std::string key = "\nMimeType=";
        const auto at = ("\n" + body).find(key);
        if (at == std::string::npos) return;
        std::string types = body.substr(at + key.size() - 1);
        types = types.substr(0, types.find('\n'));
        auto& cache = mimeCache_[folder];
        std::size_t start = 0;
        while (start < types.size()) {
            const std::size_t end = std::min(types.find(';', start), types.size());
            if (end > start) cache[types.substr(start, end - start)] += desktopID + ".desktop;";
            start = end + 1;
        }
        std::string text = "[MIME Cache]\n";
        for (const auto& [type, ids] : cache) text += type + "=" + ids + "\n";
        writeFile(root / folder / "applications/mimeinfo.cache", text);
    }

    // A web browser whose command records the link it is given ("%u", or another field code).
    void addBrowser(const std::string& desktopID, const std::string& name, const std::string& field = "%u",
                    const std::string& extra = "") {
        addEntry(desktopID, (name.empty() ? "" : "Name=" + name + "\n") + "Exec=" + recorderCommand(desktopID) + " " +
                                field + "\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n" + extra);
    }

    std::string recorderCommand(const std::string& desktopID) const {
        return (root / "bin/record").string() + " " + (root / "out" / desktopID).string();
    }

    // The program "name" in the sandbox's bin folder (on the search path), recording like a browser.
    void addProgram(const std::string& name) {
        writeFile(root / "bin" / name, "#!/bin/sh\nexec " + recorderCommand(name) + " \"$@\"\n", fs::perms(0755));
    }

    void setDefaults(const std::map<std::string, std::string>& schemeToDesktopID, const std::string& folder = "config") {
        std::string text = "[Default Applications]\n";
        for (const auto& [scheme, id] : schemeToDesktopID) text += "x-scheme-handler/" + scheme + "=" + id + "\n";
        writeFile(root / folder / "mimeapps.list", text);
    }

    // Points GIO at the sandbox. Call in the scenario's own process, before the first GIO call.
    void enter() const {
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
        setenv("PATH", (root / "bin").c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        Log::resetForTesting(root / "log/Glintwatch.log");
    }

    bool ran(const std::string& desktopID) const { return fs::exists(root / "out" / desktopID); }

    // The arguments the recorder of `desktopID` received, once it has run.
    std::optional<std::vector<std::string>> arguments(const std::string& desktopID) const {
        const fs::path file = root / "out" / desktopID;
        if (!waitUntil([&] { return fs::exists(file); })) return std::nullopt;
        const std::string bytes = readFile(file);
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
            args.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        return args;
    }

    std::string token(const std::string& desktopID) const { return readFile(root / "out" / (desktopID + ".token")); }

    void clearRecords() const {
        for (const auto& entry : fs::directory_iterator(root / "out")) fs::remove(entry.path());
    }

    fs::path root;

private:
    std::map<std::string, std::map<std::string, std::string>> mimeCache_;  // folder -> type -> "id;id;"
};

// Runs `setUp` and then `body` in a forked child, `body` with its own QCoreApplication. Failures
// inside are printed by the child and fail the test here. The parent never touches GIO or Qt.
inline void inChildProcess(const std::function<void()>& setUp, const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        setUp();
        {
            int argc = 1;
            char name[] = "gw-test";
            char* argv[] = {name, nullptr};
            QCoreApplication app(argc, argv);
            body();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the scenario failed in its own process (its output is above); status " << status;
}

// Runs `body` in a child process as above, after `sandbox.enter()`; the log is stopped after it.
inline void inFreshProcess(const DesktopSandbox& sandbox, const std::function<void()>& body) {
    inChildProcess([&sandbox] { sandbox.enter(); },
                   [&body] {
                       body();
                       Log::stop();
                   });
}

}  // namespace gw::desktoptest
