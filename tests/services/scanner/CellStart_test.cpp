// How a cell's program is started: its DevTools pipe reaches it on descriptors 3 and 4 wherever the
// pipe's ends happened to sit, a start that cannot close the scanner's other descriptors runs
// nothing, and the program gets none of the scanner's blocked or ignored signals. Each case runs
// in a process of its own, whose descriptors and signals it may rearrange.
#include "services/scanner/CellSandbox.h"
#include "services/scanner/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

using namespace gw::scanner;

namespace {

// Runs `body` in a forked process and answers its exit status (-1 when it did not exit).
int inOwnProcess(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a started program wrote on its descriptor 4 until it closed it (at most 30 s).
std::string answerOf(const CellSandbox::Started& started, const std::string& command) {
    if (!command.empty() && write(started.toProgram, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
        return "(not written)";
    close(started.toProgram);
    std::string answer;
    char chunk[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{started.fromProgram, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t got = read(started.fromProgram, chunk, sizeof chunk);
        if (got <= 0)
            break;
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    close(started.fromProgram);
    CellSandbox::end(started.pid);
    return answer;
}

// Reads a line on descriptor 3 and answers it on 4.
const std::vector<std::string> echoProgram = {"/bin/sh", "-c", "read line <&3 && echo \"got $line\" >&4"};

}  // namespace

// The pipe's ends made where the program's descriptors go (3 and 4, or standard input and output
// of the scanner when it has none open there) reach the program all the same.
TEST(ScannerCellStart, PipeEndsAlreadyInPlaceReachTheProgram) {
    struct Case {
        const char* name;
        std::vector<int> closedFirst;  // descriptors left free, so that the pipes take them
    };
    const std::vector<Case> cases = {
        {"the pipes at 3, 4, 5 and 6", {}},
        {"the pipes at 0, 1, 3 and 4", {0, 1}},
    };
    for (const Case& c : cases) {
        const int status = inOwnProcess([&] {
            close_range(3, ~0U, 0);
            for (const int fd : c.closedFirst)
                close(fd);
            const auto started = CellSandbox::start(echoProgram);
            if (!started)
                return 2;
            return answerOf(*started, "hello\n") == "got hello\n" ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << c.name;
    }
}

// When the scanner's other descriptors cannot be closed (close_range refused, as by a seccomp
// filter or an old kernel), the program does not run at all.
TEST(ScannerCellStart, ACloseThatFailsStartsNothing) {
    const int status = inOwnProcess([] {
        // A socket of the scanner's, not close-on-exec.
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (socket < 0 || dup2(socket, 57) != 57)
            return 2;
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return 2;
        const auto started = CellSandbox::start({"/bin/sh", "-c", "[ -e /proc/$$/fd/57 ] && echo leaked >&4; echo ran >&4"});
        if (!started)
            return 0;
        const std::string answer = answerOf(*started, "");
        return answer.empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

// The scanner blocks SIGTERM and SIGINT and ignores SIGPIPE; the programs it starts (Chromium's
// cell, tesseract) see no signal blocked and none ignored, as if started from a shell. grep reads
// what it was given, as it touches no signal itself.
TEST(ScannerCellStart, TheProgramGetsNoneOfTheScannersBlockedOrIgnoredSignals) {
    const int status = inOwnProcess([] {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : {SIGTERM, SIGINT, SIGPIPE, SIGUSR1})
            sigaddset(&blocked, signal);
        if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0)
            return 2;
        for (const int signal : {SIGPIPE, SIGHUP, SIGUSR2})
            if (::signal(signal, SIG_IGN) == SIG_ERR)
                return 2;
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0)
            return 2;
        const pid_t pid = startChild({{"/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, environmentWith({}), output[1], -1, {}});
        close(output[1]);
        if (pid < 0)
            return 2;
        std::string seen;
        char chunk[256];
        for (ssize_t got; (got = read(output[0], chunk, sizeof chunk)) > 0;)
            seen.append(chunk, static_cast<std::size_t>(got));
        int exitStatus = 0;
        while (waitpid(pid, &exitStatus, 0) < 0 && errno == EINTR) {
        }
        const std::string expected = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
        if (seen != expected) {
            fprintf(stderr, "the program saw:\n%s", seen.c_str());
            return 1;
        }
        return WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}
