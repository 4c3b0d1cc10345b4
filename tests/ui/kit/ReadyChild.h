// Programs a desktop test starts beside itself (an X server, a bus, a window manager, a panel):
// found in the system's own folders, and ended with the test whatever way it ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace gw::test {

inline std::optional<std::string> systemProgram(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        if (access(path.c_str(), X_OK) == 0) return path.string();
    }
    return std::nullopt;
}

// A child process, stopped with the object; most write one line to descriptor 3 when they are
// ready (Xvfb's display number, dbus-daemon's address).
class ReadyChild {
public:
    ReadyChild() = default;
    ReadyChild(const ReadyChild&) = delete;
    ReadyChild& operator=(const ReadyChild&) = delete;
    ~ReadyChild() { stop(); }

    // Starts the program and answers its first line, or nothing when it did not give one in time.
    // The child ends when this process ends (it is told by the kernel), whatever way this process
    // ends: stopping a session bus from here would end this process first (GLib's connection to
    // the session bus ends its process when the bus goes away).
    std::optional<std::string> start(const std::vector<std::string>& arguments) {
        int fds[2];
        if (pipe(fds) != 0) return std::nullopt;
        const bool started = spawn(arguments, fds[1], fds[0]);
        close(fds[1]);
        std::string line;
        pollfd wait{fds[0], POLLIN, 0};
        char buffer[256];
        // A child that ends closes the pipe, so the wait is long only for one that is slow to start
        // on a busy machine.
        while (started && line.find('\n') == std::string::npos && poll(&wait, 1, 30'000) == 1) {
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        if (!started || line.find('\n') == std::string::npos) return std::nullopt;
        return line.substr(0, line.find('\n'));
    }

    // Starts Xvfb on a free display of the given size ("1280x800x24") and answers its number.
    // Servers started at the same moment may pick the same free display number, and the one that
    // loses ends at once without naming one: it is started again, to pick another.
    std::optional<std::string> startXServer(const std::string& xvfb, const std::string& size = "1280x800x24") {
        for (int attempt = 0; attempt < 5; ++attempt) {
            stop();
            if (std::optional<std::string> number =
                    start({xvfb, "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp", "-noreset"})) {
                return number;
            }
        }
        return std::nullopt;
    }

    // Starts a program that says nothing when it is ready (the caller watches for what it does);
    // whether it started.
    bool launch(const std::vector<std::string>& arguments) { return spawn(arguments, -1, -1); }

    // Ends the child and everything it started in its group.
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // Forks and runs the program in a process group of its own, `lineFd` as its descriptor 3 (none
    // when negative) and `otherEnd` closed in the child.
    bool spawn(const std::vector<std::string>& arguments, int lineFd, int otherEnd) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            setpgid(0, 0);
            if (otherEnd >= 0) close(otherEnd);
            if (lineFd >= 0 && lineFd != 3) {
                dup2(lineFd, 3);
                close(lineFd);
            }
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) {
                dup2(quiet, 1);
                dup2(quiet, 2);
            }
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        if (pid_ > 0) return true;
        pid_ = -1;
        return false;
    }

    pid_t pid_ = -1;
};

}  // namespace gw::test
