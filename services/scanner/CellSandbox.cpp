/*
 * Builds the bubblewrap command line for a cell, starts and kills such cells, and tries one out to
 * learn whether the machine can hold them. The list that command() builds is what start() runs;
 * the pid in the Started it returns later goes to end(), which kills and reaps. check() builds its
 * cell with the same command(), but starts it through startChild directly, because it wants the
 * cell's standard error and not the DevTools pipe. Processes are found through /proc: by parent in
 * end(), by command line in endCellsNaming(). The only state an object holds is its two program
 * paths.
 */
#include "services/scanner/CellSandbox.h"

#include "services/scanner/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace gw::scanner {

namespace {

// The bridge and the broker's socket, as the cell sees them.
constexpr const char* cellBridge = "/cell/bridge";
constexpr const char* cellBrokerSocket = "/cell/broker.sock";

// A small file of /proc, or what of it could be read: its process may end while it is read, and
// then the read fails (a stream would throw).
std::string readProcFile(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    // The size is tested before each read, so the text can pass 65,536 by almost one buffer: at
    // 65,535 bytes a full read still brings it to 69,631. A failed read ends the loop like the end
    // of the file, and what was gathered is returned.
    for (ssize_t got; text.size() < 65'536 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// Processes whose parent is `parent`, from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // Entries that are not processes, such as "self" or "meminfo", give 0 here and are
        // skipped.
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        const std::string text = readProcFile(entry.path() / "stat");
        // The command name stands in parentheses and can itself hold spaces and parentheses, so
        // the fields are counted from the last one. In "42 (a) b) S 7" the scan starts after "b)"
        // and reads state S and parent 7; splitting at spaces would go astray.
        const auto close = text.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.push_back(pid);
    }
    return children;
}

// What the cell's check said on its standard error, as the operator should read it: the bridge
// names what it found missing; bubblewrap, what it could not make.
std::string problemOf(const std::string& told) {
    // When several lines carry the same prefix, the last one wins. The bridge's word is preferred
    // to bubblewrap's, since the bridge speaks only once the cell exists.
    std::string bridgeSaid, bwrapSaid;
    std::size_t start = 0;
    while (start < told.size()) {
        std::size_t end = told.find('\n', start);
        if (end == std::string::npos)
            end = told.size();
        const std::string line = told.substr(start, end - start);
        // 24 and 7 below are the lengths of the two prefixes, trailing space included; they must
        // change with the texts.
        if (line.rfind("glintwatch-cell-bridge: ", 0) == 0)
            bridgeSaid = line.substr(24);
        else if (line.rfind("bwrap: ", 0) == 0)
            bwrapSaid = line.substr(7);
        start = end + 1;
    }
    if (!bridgeSaid.empty())
        return bridgeSaid.substr(0, 200);
    if (!bwrapSaid.empty())
        return "bubblewrap cannot make the cell: " + bwrapSaid.substr(0, 200);
    return "the cell could not be made";
}

}  // namespace

std::string defaultBridgePath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the bridge is looked for in /usr/local/bin.
    return ((error ? std::filesystem::path("/usr/local/bin") : self.parent_path()) / "glintwatch-cell-bridge").string();
}

CellSandbox::CellSandbox(std::string bwrapPath, std::string bridgePath)
    : bwrapPath_(std::move(bwrapPath)), bridgePath_(std::move(bridgePath)) {}

std::vector<std::string> CellSandbox::command(const std::filesystem::path& profile, const std::filesystem::path& brokerSocket,
                                              const std::vector<std::string>& program) const {
    // Bubblewrap applies its options in order: --clearenv has to precede the --setenv options, or
    // it would wipe them too. The symlinks let programs find their loader and libraries at the
    // usual /lib and /lib64 while only /usr is bound.
    std::vector<std::string> command = {
        bwrapPath_, "--unshare-user", "--uid", "1000", "--gid", "1000", "--unshare-net", "--unshare-pid",
        "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent", "--clearenv",
        "--ro-bind", "/usr", "/usr",
        "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64", "--symlink", "usr/bin", "/bin",
        "--symlink", "usr/sbin", "/sbin",
        "--ro-bind", "/etc/fonts", "/etc/fonts",
        "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp",
        "--bind", profile.string(), "/profile", "--chdir", "/profile",
        "--ro-bind", bridgePath_, cellBridge, "--ro-bind", brokerSocket.string(), cellBrokerSocket,
        "--setenv", "HOME", "/profile", "--setenv", "PATH", "/usr/bin", "--setenv", "LANG", "C.UTF-8",
        "--setenv", "XDG_CONFIG_HOME", "/profile/.config", "--setenv", "XDG_CACHE_HOME", "/profile/.cache",
        "--setenv", "DBUS_SESSION_BUS_ADDRESS", "disabled:",
    };
    // Bubblewrap refuses to start when the source of a bind is missing, so this one is added only
    // where the folder exists.
    if (std::filesystem::exists("/var/cache/fontconfig")) {
        command.insert(command.end(), {"--ro-bind", "/var/cache/fontconfig", "/var/cache/fontconfig"});
    }
    // "--" ends bubblewrap's own options. What follows is the bridge's command line in the order
    // its main() expects: port, socket, program, arguments.
    command.insert(command.end(), {"--", cellBridge, std::to_string(bridgePort), cellBrokerSocket});
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

std::optional<CellSandbox::Started> CellSandbox::start(std::vector<std::string> command) {
    int commands[2], answers[2];
    if (pipe2(commands, O_CLOEXEC) != 0)
        return std::nullopt;
    if (pipe2(answers, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return std::nullopt;
    }
    // The program reads its commands on descriptor 3 and writes its answers on 4.
    const pid_t pid = startChild({std::move(command), environmentWith({}), -1, -1, {commands[0], answers[1]}});
    if (pid < 0) {
        for (int fd : {commands[0], commands[1], answers[0], answers[1]})
            close(fd);
        return std::nullopt;
    }
    // The child has its own copies by now. If the scanner kept the writing end of the answers, its
    // reads would never see the end of the pipe when the program goes.
    close(commands[0]);
    close(answers[1]);
    // The caller now owns both descriptors and the process, which stays a zombie until end() reaps
    // it.
    return Started{pid, commands[1], answers[0]};
}

void CellSandbox::end(pid_t pid) {
    // Without this, kill(-pid) for 0 would signal the scanner's own process group, and kill(pid)
    // for -1 every process it may signal.
    if (pid <= 0)
        return;
    // The cell's own first process (PID 1 of its namespace) first: with it goes everything
    // inside; then bubblewrap outside.
    for (const pid_t inner : childrenOf(pid))
        kill(inner, SIGKILL);
    // The child moves into its own group only after the fork, so just after a start the group may
    // not exist yet; the second kill reaches the process itself.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The cell's first process inside its PID namespace carries bubblewrap's command line, and killing
// it ends every process of the namespace.
void CellSandbox::endCellsNaming(const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        // The scanner's own command line could name the same path, so it passes over itself.
        if (pid <= 0 || pid == getpid())
            continue;
        // A cell's profile and socket paths are arguments of bubblewrap, which is how a folder
        // leads to its cell. The prefix is searched for anywhere in the line, so it has to be
        // specific: an empty one matches every process.
        std::string command = readProcFile(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find(prefix) != std::string::npos)
            kill(pid, SIGKILL);
    }
}

CellSandbox::Isolation CellSandbox::check(const std::filesystem::path& workFolder) const {
    Isolation result;
    if (access(bwrapPath_.c_str(), X_OK) != 0) {
        result.problem = "bubblewrap is not installed at " + bwrapPath_;
        return result;
    }
    if (access(bridgePath_.c_str(), X_OK) != 0) {
        result.problem = "glintwatch-cell-bridge is not installed at " + bridgePath_;
        return result;
    }
    // A folder of the check's own, holding the profile and a listener standing in for the broker:
    // the check only connects.
    std::error_code error;
    std::filesystem::create_directories(workFolder, error);
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    std::string name = (workFolder / "visit-check-XXXXXX").string();
    if (!mkdtemp(name.data())) {
        result.problem = "the work folder " + workFolder.string() + " cannot be written";
        return result;
    }
    const std::filesystem::path folder = name;
    const std::filesystem::path profile = folder / "profile";
    const std::string socketPath = (folder / "broker.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool listening = false;
    // The path must leave room for its terminating zero, which the copy below includes. A work
    // folder with too long a path therefore ends as "cannot hold the cell's profile and socket".
    if (listener >= 0 && socketPath.size() < sizeof address.sun_path && std::filesystem::create_directory(profile, error)) {
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        listening = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener, 4) == 0;
    }
    std::string told;
    bool started = false, ended = false;
    int status = -1;
    int output[2];
    if (listening && pipe2(output, O_CLOEXEC) == 0) {
        // Here the bridge is also the program: the outer one gets a port, a socket and a program,
        // listens, and runs the inner one with "--check" and the socket. The inner exit status
        // comes back through the outer bridge and bubblewrap.
        const pid_t pid = startChild({command(profile, socketPath, {cellBridge, "--check", cellBrokerSocket}), environmentWith({}), -1,
                                      output[1], {}});
        // The scanner's copy must go, or the read below would never meet the end of the output
        // once the cell has ended.
        close(output[1]);
        started = pid > 0;
        // A cell starts in a moment; a very busy machine is given a minute.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char chunk[512];
        while (pid > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p{output[0], POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            const ssize_t got = read(output[0], chunk, sizeof chunk);
            if (got <= 0) {
                ended = true;
                break;
            }
            // Past the limit the output is still read, only not kept, so that a talkative cell
            // does not block on a full pipe.
            if (told.size() < 8192)
                told.append(chunk, static_cast<std::size_t>(got));
        }
        close(output[0]);
        // The end of the output means the cell is finishing, so its status is simply awaited;
        // otherwise it is still running and is killed and reaped by end().
        if (pid > 0 && ended) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        } else if (pid > 0) {
            end(pid);
        }
    }
    if (listener >= 0)
        close(listener);
    std::filesystem::remove_all(folder, error);
    // The earliest step that failed is the one reported, since the later ones then never ran.
    if (!listening)
        result.problem = "the work folder " + workFolder.string() + " cannot hold the cell's profile and socket";
    else if (!started)
        result.problem = "the cell could not be started";
    else if (!ended)
        result.problem = "the cell did not start within a minute";
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        result.available = true;
    else
        result.problem = problemOf(told);
    return result;
}

}  // namespace gw::scanner
