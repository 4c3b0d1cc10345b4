/*
 * Starts child processes and turns the way they ended into an exit code or nothing. A single
 * program goes through spawnProgram and then waitForExit, which polls for the end and also reaps a
 * child it had to kill. outputsOf does its own spawning because it needs a pipe on each child's
 * standard output, and runCommand hands a whole line to the shell. waitForExit and endProgram reap
 * the process, so its ID must not be used after them.
 */
#include "tests/support/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tests/support/WaitUntil.h"

extern char** environ;

namespace gw::test {

// Merges through a map, so a name appears once and the result is sorted by name. Entries split at
// the first '=': "A=b=c" gives A the value "b=c". An empty value in `changes` yields "NAME=" and
// does not remove the variable.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) variables[name] = value;
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
    return environment;
}

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::optional<std::vector<std::string>>& environment) {
    // The pointers borrow the callers' strings, which outlive the spawn call. The casts are there
    // because posix_spawn takes `char* const[]`; it does not write through them. Both lists must
    // end in a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (environment) {
        for (const std::string& variable : *environment) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environment ? envp.data() : environ) != 0) {
        return -1;
    }
    return pid;
}

std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child still runs, so the condition holds only once
    // the child has been reaped and `status` filled in.
    if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait is short; without it the child would
        // stay a zombie.
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

std::optional<int> runProgram(const std::string& program, const std::vector<std::string>& arguments,
                              const std::optional<std::vector<std::string>>& environment) {
    const pid_t pid = spawnProgram(program, arguments, environment);
    if (pid < 0) return std::nullopt;
    return waitForExit(pid);
}

std::optional<int> endProgram(pid_t pid, int signal, std::chrono::milliseconds limit) {
    if (kill(pid, signal) != 0) {
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return waitForExit(pid, limit);
}

int runCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // Closed only after reading to the end of the output, so the command cannot be left blocked on
    // a full pipe.
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Works in two passes: the first starts every command, the second collects them in the same order,
// so outputs[i] belongs to commands[i]. One that could not start keeps its place as nothing.
std::vector<std::optional<std::string>> outputsOf(const std::vector<Command>& commands) {
    struct Started {
        pid_t pid = -1;
        int out = -1;
    };
    std::vector<Started> started;
    for (const Command& command : commands) {
        Started one;
        int ends[2];
        // Close-on-exec keeps the pipe's ends out of the started programs. The copy that dup2
        // makes as descriptor 1 does not carry the flag and stays open.
        if (command.argv.empty() || ::pipe2(ends, O_CLOEXEC) != 0) {
            started.push_back(one);
            continue;
        }
        std::vector<char*> argv;
        for (const std::string& argument : command.argv) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        if (command.environment) {
            for (const std::string& variable : *command.environment) envp.push_back(const_cast<char*>(variable.c_str()));
            envp.push_back(nullptr);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        if (posix_spawnp(&one.pid, argv[0], &actions, nullptr, argv.data(),
                         command.environment ? envp.data() : environ) != 0)
            one.pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        one.out = ends[0];
        started.push_back(one);
    }
    std::vector<std::optional<std::string>> outputs;
    for (const Started& one : started) {
        std::string text;
        char buffer[4096];
        // Reads to the end before waiting, because a child with more output than the pipe holds
        // would never exit otherwise. A later command that fills its pipe just blocks until its
        // turn. A read interrupted by a signal is tried again.
        for (ssize_t n; one.out >= 0 && ((n = ::read(one.out, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));) {
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        }
        if (one.out >= 0) ::close(one.out);
        int status = 0;
        const bool exited = one.pid > 0 && waitpid(one.pid, &status, 0) == one.pid && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        outputs.push_back(exited ? std::optional<std::string>(text) : std::nullopt);
    }
    return outputs;
}

std::string shellQuoted(const std::string& text) {
    // A single quote cannot be escaped inside single quotes, so each one closes the word, adds \'
    // and opens it again: it's becomes 'it'\''s'. Empty text becomes '', still one word.
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace gw::test
