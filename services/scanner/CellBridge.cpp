// glintwatch-cell-bridge: the browser cell's one way out. It runs inside the cell's own network
// namespace, where nothing but loopback exists, listens on 127.0.0.1:<port> there (the browser's
// proxy setting names it), and relays each connection to the visit's broker through the Unix
// socket bound into the cell. Then it runs the program it was given (the browser) and ends with it,
// with its exit status. It connects to nothing else, reads and writes no file, and links nothing
// but the C and C++ runtimes.
//
//   glintwatch-cell-bridge <port> <broker socket> <program> [argument...]
//   glintwatch-cell-bridge --check <broker socket>
//
// The check, for the scanner's start: exits 0 when this process runs as an unprivileged user in a
// network namespace of its own (loopback only), may make the nested user namespace Chromium's own
// sandbox needs, and can reach the broker's socket; otherwise it names on standard error what is
// missing and exits 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Connections relayed at once; the broker bounds them below this.
constexpr int maxConnections = 96;
std::atomic<int> connections{0};

int fail(const char* what) {
    std::fprintf(stderr, "glintwatch-cell-bridge: %s\n", what);
    return 1;
}

// A connected stream to the broker's socket, or -1.
int connectBroker(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path)
        return -1;
    std::strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Copies one direction until its end, then passes the end on.
void pump(int from, int to) {
    char buffer[16384];
    while (true) {
        const ssize_t got = recv(from, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(got)))
            break;
    }
    shutdown(to, SHUT_WR);
}

// One connection of the browser, relayed both ways to its own connection to the broker.
void relay(int client, const char* brokerPath) {
    const int broker = connectBroker(brokerPath);
    if (broker >= 0) {
        std::thread back(pump, broker, client);
        pump(client, broker);
        back.join();
        close(broker);
    }
    close(client);
    --connections;
}

int check(const char* brokerPath) {
    if (getuid() == 0 || geteuid() == 0)
        return fail("the cell's user is root");
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return fail("the cell's network interfaces cannot be listed");
    bool onlyLoopback = true;
    for (const ifaddrs* at = interfaces; at; at = at->ifa_next)
        if (!(at->ifa_flags & IFF_LOOPBACK))
            onlyLoopback = false;
    freeifaddrs(interfaces);
    if (!onlyLoopback)
        return fail("the cell sees a network interface besides loopback");
    // Chromium's sandbox puts each renderer in user, PID and network namespaces of its own.
    const pid_t child = fork();
    if (child == 0)
        _exit(unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("the cell cannot make the namespaces of the browser's own sandbox");
    const int broker = connectBroker(brokerPath);
    if (broker < 0)
        return fail("the cell cannot reach the broker");
    close(broker);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0)
        return check(argv[2]);
    if (argc < 4)
        return fail("usage: glintwatch-cell-bridge <port> <broker socket> <program> [argument...]");
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return fail("the port is not a number from 1 to 65535");
    const char* brokerPath = argv[2];

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0)
        return fail("the bridge cannot listen on the cell's loopback");

    const pid_t parent = getpid();
    const pid_t program = fork();
    if (program < 0)
        return fail("the bridge cannot start its program");
    if (program == 0) {
        // The program keeps every descriptor it was given (the browser's DevTools pipe is 3 and 4);
        // the listener closes on exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    // Only the program holds the pipe to the scanner, so that the pipe closes when the program ends.
    for (int fd = 3; fd < 5; ++fd)
        if (fd != listener)
            close(fd);
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
    while (true) {
        pollfd watched[2] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
        const int ready = poll(watched, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : 200);
        if (ready < 0 && errno != EINTR)
            break;
        int status = 0;
        if (waitpid(program, &status, WNOHANG) == program)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (ready <= 0 || !(watched[0].revents & POLLIN))
            continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        if (connections >= maxConnections) {
            close(client);
            continue;
        }
        ++connections;
        try {
            std::thread(relay, client, brokerPath).detach();
        } catch (const std::system_error&) {
            close(client);
            --connections;
        }
    }
    kill(program, SIGKILL);
    return 1;
}
