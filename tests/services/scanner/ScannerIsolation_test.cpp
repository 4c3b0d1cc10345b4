// The browser cell as the scanner makes it, tried from inside: the scanner's and the site's ports,
// the host's loopback and its address on the network are out of reach, the broker is reached
// through the bridge, the scanner's terminal is out of reach, and Chromium runs as an unprivileged
// user with its own sandbox, scheduled with the scanner. The cell is
// made exactly as for a visit (BrowserCell::sandboxCommand around another program); bash's
// /dev/tcp makes the connections, as any program that got into the cell could.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <sstream>

#include "services/scanner/EgressBroker.h"
#include "services/scanner/Scanner.h"
#include "tests/services/scanner/LoopbackProbe.h"
#include "tests/services/scanner/ProcessTree.h"
#include "tests/services/scanner/TestPages.h"
#include "tests/services/site/SiteFixture.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using scanner::BrowserCell;
using scanner::BrowserCellSettings;
using scanner::EgressBroker;

// The first IPv4 address of this machine on a network, not loopback.
std::optional<std::string> hostAddress() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* at = interfaces; at && !found; at = at->ifa_next) {
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET || (at->ifa_flags & IFF_LOOPBACK) || !(at->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(interfaces);
    return found;
}

bool reachable(const std::string& host, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &in.sin_addr);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
    close(fd);
    return connected;
}

struct Ran {
    int status = -1;
    std::string output;  // standard output and error
};

Ran run(std::vector<std::string> command) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return {};
    std::vector<char*> argv;
    for (std::string& part : command)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output[1], 1);
        dup2(output[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(output[1]);
    Ran ran;
    char buffer[4096];
    for (ssize_t got; (got = read(output[0], buffer, sizeof buffer)) > 0;)
        ran.output.append(buffer, static_cast<std::size_t>(got));
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// A process's command line in words. Chromium's processes rewrite theirs as one line of words.
std::vector<std::string> argumentsOf(int pid) {
    std::string line = test::commandOf(pid);
    std::replace(line.begin(), line.end(), '\0', ' ');
    std::vector<std::string> arguments;
    std::istringstream text(line);
    for (std::string word; text >> word;)
        arguments.push_back(word);
    return arguments;
}

// The session a process is in, as /proc/<pid>/stat gives it; -1 when it cannot be read.
pid_t sessionOf(int pid) {
    const std::string text = test::procFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    char state = 0;
    int parent = 0, group = 0, session = -1;
    if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4)
        return -1;
    return session;
}

std::string statusLine(int pid, const std::string& name) {
    std::istringstream text(test::procFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(text, line);)
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

class ScannerIsolation : public test::SiteFixture {
protected:
    void SetUp() override {
        SiteFixture::SetUp();
        services::KeyFile::write(folder_.path() / "report.key", test::pemOf(reportKey_));
    }
    void TearDown() override {
        scanner_.reset();
        SiteFixture::TearDown();
    }

    // A scanner behind a reverse proxy on a port of the system's choice, visiting loopback pages.
    scanner::ScannerConfiguration scannerConfiguration() const {
        auto configuration = scanner::ScannerConfiguration::read({
            {"origin", "https://scanner.example"},
            {"issuer", "https://glintwatch.example"},
            {"grant_public_keys", {{grantKeyID, test::base64URL(grantKey_.publicKey())}}},
            {"report_signing_key", {{"id", "report-isolation"}, {"file", (folder_.path() / "report.key").string()}}},
            {"listen", {{"host", "127.0.0.1"}, {"port", 8443}}},
            {"reverse_proxy", {{"caller_header", "X-Forwarded-For"}}},
            {"state_folder", (folder_.path() / "scanner-state").string()},
            {"dns_servers", "127.0.0.1:1"},
            {"allow_loopback_targets", true},
        });
        configuration.testTrustedKeySHA256 = test::publicKeySHA256(pagesCA_.certificatePEM());
        return configuration;
    }
    void startScanner() {
        scanner::Scanner::Options options;
        options.portOverride = 0;
        scanner_ = std::make_unique<scanner::Scanner>(scannerConfiguration(), options);
        scanner_->start();
    }
    // The browser cell's settings as the scanner has them.
    BrowserCellSettings cellSettings() const { return scanner::ScannerRuntime::visitSettings(scannerConfiguration()).browser; }

    test::TestCertificateAuthority pagesCA_{"Glintwatch Test Pages CA"};
    FlightCheckCrypto::Ed25519PrivateKey reportKey_ = test::newKey();
    std::unique_ptr<scanner::Scanner> scanner_;
};

TEST_F(ScannerIsolation, TheBrowserCellReachesOnlyItsBroker) {
    startSite();
    startScanner();
    // A plain page on a loopback address of its own: the broker may reach it (the test switch).
    httplib::Server page;
    page.Get("/", [](const httplib::Request&, httplib::Response& r) { r.set_content("reached through the broker", "text/plain"); });
    ASSERT_TRUE(page.bind_to_port(test::pageAddress("0.40"), 80));
    std::thread serving([&] { page.listen_after_bind(); });
    test::CountingListener loopback("127.0.0.1");
    const auto address = hostAddress();
    std::optional<test::CountingListener> network;
    if (address)
        network.emplace(*address);
    else
        ADD_FAILURE() << "this machine has no network address to try";

    struct Target {
        std::string name;
        std::string host;
        int port;
    };
    std::vector<Target> targets = {
        {"scanner", "127.0.0.1", scanner_->port()}, {"site", "127.0.0.1", site_->port()}, {"loopback", "127.0.0.1", loopback.port()}};
    if (network)
        targets.push_back({"network", *address, network->port()});

    const BrowserCellSettings settings = cellSettings();
    const BrowserCell cell(settings);
    EgressBroker broker(scanner::AddressPolicy(true), scanner::NameResolver({"127.0.0.1:1"}));
    ASSERT_TRUE(broker.start(cell.newBrokerSocketPath().value()));
    const std::filesystem::path profile = settings.workFolder / "visit-isolation";
    std::filesystem::create_directories(profile);
    std::string script;
    for (const Target& target : targets)
        script += "if (exec 3<>/dev/tcp/" + target.host + "/" + std::to_string(target.port) + ") 2>/dev/null; then echo '" +
                  target.name + " reached'; else echo '" + target.name + " refused'; fi\n";
    script += "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(scanner::CellSandbox::bridgePort) +
              " || exit 1\n"
              "printf 'GET http://" + test::pageAddress("0.40") + "/ HTTP/1.1\\r\\nHost: " + test::pageAddress("0.40") + "\\r\\nConnection: close\\r\\n\\r\\n' >&3\n"
              "cat <&3\n";
    const Ran inside = run(cell.sandboxCommand(profile, broker.socketPath(), {"/usr/bin/bash", "-c", script}));
    broker.stop();
    page.stop();
    serving.join();

    EXPECT_EQ(inside.status, 0) << inside.output;
    for (const Target& target : targets)
        EXPECT_NE(inside.output.find(target.name + " refused"), std::string::npos) << inside.output;
    EXPECT_EQ(loopback.connections(), 0);
    if (network) {
        EXPECT_EQ(network->connections(), 0);
    }
    // The broker is the way out, and it went to the page.
    EXPECT_NE(inside.output.find("HTTP/1.1 200 OK"), std::string::npos) << inside.output;
    EXPECT_NE(inside.output.find("reached through the broker"), std::string::npos) << inside.output;
    ASSERT_EQ(broker.record().origins.size(), 1u);
    EXPECT_EQ(broker.record().origins[0].host, test::pageAddress("0.40"));
    // Outside the cell, every one of them answers.
    for (const Target& target : targets)
        EXPECT_TRUE(reachable(target.host, target.port)) << target.name;

    // The scanner says which isolation its visits have.
    httplib::Client client("127.0.0.1", scanner_->port());
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    const auto said = nlohmann::json::parse(health->body);
    EXPECT_EQ(said["ok"], true);
    EXPECT_EQ(said["isolation"], "bubblewrap");
    EXPECT_EQ(said["network"], "own namespace");
    EXPECT_EQ(said["browser_sandbox"], true);
}

TEST_F(ScannerIsolation, ChromiumRunsAsAnUnprivilegedUserWithItsOwnSandbox) {
    // A page that keeps its renderer busy until the visit is cancelled.
    test::TestPages pages(pagesCA_, test::pageAddress("0.41"));
    ASSERT_TRUE(pages.running());
    pages.page("/", "<!doctype html><html><body><p>Busy</p><script>while (true) {}</script></body></html>");
    BrowserCellSettings settings = cellSettings();
    settings.visitTimeout = 120s;
    BrowserCell cell(settings);
    EgressBroker broker(scanner::AddressPolicy(true), scanner::NameResolver({"127.0.0.1:1"}));
    ASSERT_TRUE(broker.start(cell.newBrokerSocketPath().value()));
    std::atomic<bool> cancel{false};
    std::thread visiting([&] { cell.visit(pages.url("/"), broker.socketPath(), cancel); });
    struct Ending {
        std::atomic<bool>& cancel;
        std::thread& visiting;
        ~Ending() {
            cancel = true;
            visiting.join();
        }
    } ending{cancel, visiting};

    // The browser (driven over its pipe) and a renderer of the page, once the page was asked for.
    int browser = 0, renderer = 0;
    std::set<int> chromium;
    for (auto until = std::chrono::steady_clock::now() + 100s; std::chrono::steady_clock::now() < until;) {
        chromium.clear();
        for (const int pid : test::descendants(getpid())) {
            const auto arguments = argumentsOf(pid);
            if (arguments.empty() || arguments[0].find("chromium") == std::string::npos)
                continue;
            chromium.insert(pid);
            const bool typed = std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a.rfind("--type=", 0) == 0; });
            if (!typed && std::find(arguments.begin(), arguments.end(), "--remote-debugging-pipe") != arguments.end())
                browser = pid;
            if (std::find(arguments.begin(), arguments.end(), "--type=renderer") != arguments.end() && statusLine(pid, "Seccomp") == "2")
                renderer = pid;
        }
        if (browser && renderer && pages.requests() > 0)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(browser && renderer) << "no browser and sandboxed renderer appeared";
    for (const int pid : chromium) {
        const auto arguments = argumentsOf(pid);
        EXPECT_EQ(std::find(arguments.begin(), arguments.end(), "--no-sandbox"), arguments.end()) << test::commandOf(pid);
    }
    // The browser is user 1000 of its own user namespace, and that user is this one outside, whoever runs the scanner.
    std::istringstream map(test::procFile("/proc/" + std::to_string(browser) + "/uid_map"));
    long inside = -1, outside = -1, count = -1;
    map >> inside >> outside >> count;
    EXPECT_EQ(inside, 1000);
    EXPECT_EQ(outside, static_cast<long>(geteuid()));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(statusLine(browser, "CapEff"), "0000000000000000");
    // The browser is in the scanner's session. A session is scheduled as a group of its own
    // (autogroups), and on a busy machine a group of its own could be left without the processor
    // for a whole visit; the cell's terminal is taken away instead (the next test).
    EXPECT_EQ(sessionOf(browser), getsid(0));
    EXPECT_EQ(statusLine(browser, "NoNewPrivs"), "1");
    // Chromium's own sandbox holds the renderer: a system call filter, and namespaces nested in the cell's.
    const auto namespaceOf = [](int pid, const char* kind) {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
    };
    EXPECT_EQ(statusLine(renderer, "Seccomp"), "2");
    EXPECT_NE(namespaceOf(renderer, "user"), namespaceOf(browser, "user"));
    EXPECT_NE(namespaceOf(renderer, "net"), namespaceOf(browser, "net"));
    EXPECT_NE(namespaceOf(browser, "net"), namespaceOf(getpid(), "net"));
}

// A scanner started from a shell has a terminal; its cells have none. The cell is started as for a
// visit (CellSandbox::start) by a process whose session owns a fresh pseudo-terminal, and the
// program inside tries to open it: bash's redirection, as any program that got into the cell could,
// the way to read the terminal or push keystrokes into it.
TEST_F(ScannerIsolation, TheCellCannotReachTheScannersTerminal) {
    const BrowserCellSettings settings = cellSettings();
    const BrowserCell cell(settings);
    const std::filesystem::path profile = settings.workFolder / "visit-terminal";
    std::filesystem::create_directories(profile);
    // Stands in for the broker's socket: nothing inside connects.
    const std::filesystem::path brokerSocket = folder_.write("broker.sock", "");
    const std::vector<std::string> command = cell.sandboxCommand(
        profile, brokerSocket,
        {"/usr/bin/bash", "-c", "if (exec 5<>/dev/tty) 2>/dev/null; then echo 'inside: terminal reached' >&4; "
                                "else echo 'inside: no terminal' >&4; fi"});

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    char name[128];
    ASSERT_TRUE(grantpt(terminal) == 0 && unlockpt(terminal) == 0 && ptsname_r(terminal, name, sizeof name) == 0);
    int result[2];
    ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
    const pid_t scanner = fork();
    if (scanner == 0) {
        // A session of its own, whose controlling terminal the pseudo-terminal becomes when opened.
        std::string said;
        if (setsid() < 0 || open(name, O_RDWR | O_CLOEXEC) < 0)
            said += "no session with a terminal\n";
        said += open("/dev/tty", O_RDWR | O_CLOEXEC) >= 0 ? "outside: terminal reached\n" : "outside: no terminal\n";
        if (const auto started = scanner::CellSandbox::start(command)) {
            close(started->toProgram);
            char buffer[256];
            for (ssize_t got; (got = read(started->fromProgram, buffer, sizeof buffer)) > 0;)
                said.append(buffer, static_cast<std::size_t>(got));
            scanner::CellSandbox::end(started->pid);
        }
        (void)!write(result[1], said.data(), said.size());
        _exit(0);
    }
    close(result[1]);
    std::string said;
    char buffer[256];
    for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
        pollfd readable{result[0], POLLIN, 0};
        if (poll(&readable, 1, 1000) <= 0)
            continue;
        const ssize_t got = read(result[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(result[0]);
    kill(scanner, SIGKILL);
    waitpid(scanner, nullptr, 0);
    close(terminal);
    std::filesystem::remove_all(profile);

    EXPECT_NE(said.find("outside: terminal reached\n"), std::string::npos) << said;
    EXPECT_NE(said.find("inside: no terminal\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("inside: terminal reached"), std::string::npos) << said;
}

TEST_F(ScannerIsolation, TheStartingCheckNamesWhatTheCellLacks) {
    const BrowserCellSettings settings = cellSettings();
    const auto working = BrowserCell(settings).probeIsolation();
    EXPECT_TRUE(working.available) << working.problem;

    // Stand-ins for bubblewrap: one that cannot make namespaces, as where user namespaces are
    // refused, and real ones that leave out a part of the cell.
    const auto script = [&](const std::string& name, const std::string& text) {
        return folder_.write(name, "#!/bin/bash\n" + text, 0700).string();
    };
    const std::string refusing = script("refusing-bwrap", "echo 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
    const std::string sharedNetwork = script("shared-network-bwrap", R"(args=()
for a in "$@"; do [ "$a" = --unshare-net ] || args+=("$a"); done
exec /usr/bin/bwrap "${args[@]}"
)");
    const std::string asRoot = script("root-bwrap", R"(args=(); previous=
for a in "$@"; do if [ "$previous" = --uid ]; then args+=(0); else args+=("$a"); fi; previous=$a; done
exec /usr/bin/bwrap "${args[@]}"
)");
    const struct {
        const char* name;
        std::string bwrap;
        std::string bridge;
        const char* problem;
    } cases[] = {
        {"no bubblewrap", (folder_.path() / "missing-bwrap").string(), settings.bridgePath, "bubblewrap is not installed at "},
        {"no user namespaces", refusing, settings.bridgePath, "bubblewrap cannot make the cell: No permissions to create new namespace"},
        {"no bridge", settings.bwrapPath, (folder_.path() / "missing-bridge").string(), "glintwatch-cell-bridge is not installed at "},
        {"the host's network", sharedNetwork, settings.bridgePath, "the cell sees a network interface besides loopback"},
        {"root inside", asRoot, settings.bridgePath, "the cell's user is root"},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "the host's network" && !hostAddress())
            continue;  // a machine without a network shows no difference
        BrowserCellSettings lacking = settings;
        lacking.bwrapPath = c.bwrap;
        lacking.bridgePath = c.bridge;
        const auto found = BrowserCell(lacking).probeIsolation();
        EXPECT_FALSE(found.available) << c.name;
        EXPECT_EQ(found.problem.rfind(c.problem, 0), 0u) << c.name << ": " << found.problem;
    }
    EXPECT_TRUE(std::filesystem::is_empty(settings.workFolder));
}

}  // namespace
}  // namespace gw
