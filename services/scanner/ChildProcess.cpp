#include "services/scanner/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace gw::scanner {

namespace {

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        if (std::none_of(changes.begin(), changes.end(), [&](const std::string& change) { return nameOf(change) == nameOf(text); }))
            environment.push_back(text);
    }
    environment.insert(environment.end(), changes.begin(), changes.end());
    return environment;
}

pid_t startChild(const ChildProgram& program) {
    std::vector<std::string> arguments = program.arguments, environment = program.environment;
    if (arguments.empty())
        return -1;
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);
    // The descriptors the program keeps, by the place each takes (0, 1, 2, 3, ...); -1 for /dev/null.
    std::vector<int> sources = {-1, program.outputFd, program.errorFd};
    sources.insert(sources.end(), program.passed.begin(), program.passed.end());
    std::vector<int> moved(sources.size(), -1);
    const int kept = static_cast<int>(sources.size());
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program starts with every signal at its default and none blocked, as from a shell: the
    // scanner blocks SIGTERM and SIGINT (one thread of its own waits for them) and ignores or
    // blocks SIGPIPE, and a program that inherited those would not end at a SIGTERM, nor at a
    // write to a reader gone. Handlers go at execve anyway; what is ignored or blocked would
    // stay. The mask is cleared last, when no handler of the scanner's can run any more.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &standard, nullptr);  // refused for the C library's own: those stay as they are
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        _exit(127);
    if (getppid() != parent)
        _exit(127);
    if (const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); terminal >= 0) {
        if (ioctl(terminal, TIOCNOTTY) != 0)
            _exit(127);
        close(terminal);
    }
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        _exit(127);
    // Every descriptor kept goes first above the places they take, so that none is overwritten
    // before it is placed; each is then put in its place by a copy, which is never close-on-exec
    // (a descriptor already in its place would keep that mark).
    for (int place = 0; place < kept; ++place) {
        moved[place] = fcntl(sources[place] >= 0 ? sources[place] : devNull, F_DUPFD_CLOEXEC, kept);
        if (moved[place] < 0)
            _exit(127);
    }
    for (int place = 0; place < kept; ++place)
        if (dup2(moved[place], place) != place)
            _exit(127);
    if (close_range(static_cast<unsigned>(kept), ~0U, 0) != 0)
        _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

}  // namespace gw::scanner
