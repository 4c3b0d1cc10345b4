// The application as built against a local deployment, end to end. scripts/serve starts the site
// and the scanner from a temporary folder on free ports, reusing the CA, certificates and keys it
// made during the build for glintwatch-deployment-test (which has that deployment's server, CA and
// deployment file built in, and reaches the services on the ports the test names). The built
// application runs under a private X server and session bus, and the test drives it as a screen
// reader's user does, over the accessibility bus: a held link is checked in the Cloud (the site
// asks an RDAP server on loopback), a held page on loopback gets a Flight Check whose verified
// report shows the scanner's screenshot, and a problem report reaches the site's store.
// `scripts/serve stop` then leaves no process and no listening port behind. A bundle newer than
// the application's own, published by the site, is fetched and installed by it.
#include <gtest/gtest.h>

#ifdef GW_DEPLOYMENT_TEST_LAUNCHER

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "services/common/SQLiteDatabase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHTTPSServer.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/kit/AtSpiDesktop.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using test::AtSpiNode;
using test::readFile;
using test::runCommand;
using test::shellQuoted;
using test::writeFile;

// An RDAP date this many days (and an hour) before now.
std::string rdapDateDaysAgo(int days) {
    const std::time_t when = std::time(nullptr) - days * 86400 - 3600;
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Processes whose command line mentions `text`, other than this one.
std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == getpid()) continue;
        std::string line = readFile(entry.path() / "cmdline");
        for (char& c : line) c = c == '\0' ? ' ' : c;
        if (line.find(text) != std::string::npos) found.push_back(pid);
    }
    return found;
}

// A free port on 127.0.0.1, kept for this test until it ends. Its socket is bound with
// SO_REUSEADDR and never listens: no other program can take the port meanwhile (the system's
// choice of a free port passes over a bound one, and a bind without SO_REUSEADDR is refused), and
// a service told the port binds it (as both services do, with SO_REUSEADDR) while nothing listens
// there. So no other program can slip in between the test's choice and the service's start.
class HeldLoopbackPort {
public:
    HeldLoopbackPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int yes = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~HeldLoopbackPort() {
        if (fd_ >= 0) close(fd_);
    }
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Whether something accepts connections on 127.0.0.1 at this port.
bool listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A plain web page on a loopback address of its own, port 80: what the scanner's browser visits.
class LoopbackPage {
public:
    explicit LoopbackPage(const std::string& address) : address_(address) {
        server_.Get("/account/login", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                R"(<!doctype html><html lang="en"><head><title>Sign in to your account</title></head>
<body style="font-family: sans-serif; background: #f4f6fb"><h1 style="color: #1a3d8f">Sign in to your account</h1>
<form action="http://127.53.0.41/collect" method="post"><p><input name="username" placeholder="Email address"></p>
<p><input type="password" name="password" placeholder="Password"></p><button>Sign in</button></form></body></html>)",
                "text/html");
        });
        bound_ = server_.bind_to_port(address_, 80);
        if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (bound_ && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~LoopbackPage() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool running() const { return bound_; }
    std::string url(const std::string& path) const { return "http://" + address_ + path; }

private:
    std::string address_;
    httplib::Server server_;
    bool bound_ = false;
    std::thread thread_;
};

class DeploymentEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        root_ = fs::path(folder_.path().toStdString());
        state_ = root_ / "state";
        output_ = fs::path(GW_TEST_OUTPUT_DIR);
        fs::create_directories(output_);
        // The X server and the session bus first: the bus finds the accessibility bus's launcher
        // through the system's data folders, which the application's own replace below.
        if (const std::optional<std::string> why = at_.start())
            GTEST_SKIP() << "no private desktop here: " << *why;
        makeDesktopFolders();
        copyPreparedState();
        // Free ports of the test's own, held until it ends, named to scripts/serve and to the
        // application alike (the deployment build reaches its services on the ports the
        // environment names).
        sitePort_ = heldSitePort_.port();
        scannerPort_ = heldScannerPort_.port();
        ASSERT_GT(sitePort_, 0);
        ASSERT_GT(scannerPort_, 0);
        setenv("GLINTWATCH_SITE_PORT", std::to_string(sitePort_).c_str(), 1);
        setenv("GLINTWATCH_SCANNER_PORT", std::to_string(scannerPort_).c_str(), 1);
    }

    void TearDown() override {
        if (application_ > 0) {
            kill(application_, SIGTERM);
            int status = 0;
            waitpid(application_, &status, 0);
        }
        std::string output;
        runCommand(serveCommand("stop"), output);
    }

    // HOME and the XDG folders in the temporary folder; a fake browser as the target; setup done
    // and the network disclosure accepted, so the online services are offered.
    void makeDesktopFolders() {
        const test::PrivateHome home(root_);
        opened_ = root_ / "opened.txt";
        home.installFakeBrowser(opened_);
        support_ = home.support();
        home.writeSettings(nlohmann::json{{"targetBrowserBundleID", "fake-browser"},
                                          {"historyRetentionDays", 30},
                                          {"onboardingCompleted", true},
                                          {"networkDisclosureAccepted", true}}
                               .dump());
        home.use();
        unsetenv("XDG_CURRENT_DESKTOP");
    }

    // What scripts/serve made once during the build (the CA, the certificates for 127.0.0.1 and
    // the keys) is copied into a state folder of this test's own; a start reuses it.
    void copyPreparedState() {
        fs::create_directory(state_);
        fs::permissions(state_, fs::perms::owner_all);
        for (const char* name : {"ca.pem", "ca.key", "site.crt", "site.key", "scanner.crt", "scanner.key",
                                 "grant.key", "grant.pub", "report.key", "report.pub"}) {
            fs::copy_file(fs::path(GW_DEPLOYMENT_TEST_STATE) / name, state_ / name);
        }
    }

    std::string serveCommand(const std::string& command) const {
        return "env GLINTWATCH_SERVICES_STATE=" + shellQuoted(state_.string()) +
               " GLINTWATCH_SERVICES_BUILD=" + shellQuoted(GW_BINARY_DIR) +
               " GLINTWATCH_SITE_PORT=" + std::to_string(sitePort_) +
               " GLINTWATCH_SCANNER_PORT=" + std::to_string(scannerPort_) +
               " GLINTWATCH_SCANNER_LOOPBACK_TARGETS=1 GLINTWATCH_SCANNER_VISIT_SECONDS=60 GLINTWATCH_RDAP_BOOTSTRAP=" +
               shellQuoted((root_ / "dns.json").string()) +
               " GLINTWATCH_RDAP_CA=" + shellQuoted((root_ / "rdap-ca.pem").string()) + " " +
               shellQuoted(std::string(GW_SOURCE_DIR) + "/scripts/serve") + " " + command + " 2>&1";
    }

    // Starts the application through its launcher with this process's environment.
    pid_t spawn(const std::vector<std::string>& arguments) {
        return test::spawnProgram(GW_DEPLOYMENT_TEST_LAUNCHER, arguments);
    }
    // A second start: it hands its links (or a request to show the main window) to the running one.
    void click(const std::vector<std::string>& arguments) {
        const pid_t second = spawn(arguments);
        ASSERT_GT(second, 0);
        EXPECT_EQ(test::waitForExit(second), 0);
    }

    std::string log() { return readFile(support_ / "Glintwatch.log"); }

    // The first node on screen under `from` with this role (any role when empty) whose name passes
    // `wanted`, waiting until one appears.
    std::optional<AtSpiNode> waitForNode(const AtSpiNode& from, const QString& role,
                                         const std::function<bool(const QString&)>& wanted,
                                         int milliseconds = 20000) {
        std::optional<AtSpiNode> found;
        test::spinUntil(
            [&] {
                const auto nodes = at_.find(from, [&](const QString& r, const QString& n) {
                    return (role.isEmpty() || r == role) && wanted(n);
                });
                if (!nodes.empty()) found = nodes.front();
                return found.has_value();
            },
            milliseconds);
        return found;
    }
    std::optional<AtSpiNode> waitForWindow(const QString& title, int milliseconds = 20000) {
        std::optional<AtSpiNode> found;
        test::spinUntil(
            [&] {
                for (const AtSpiNode& child : at_.children(app_)) {
                    if (at_.name(child) == title && at_.showing(child)) found = child;
                }
                return found.has_value();
            },
            milliseconds);
        return found;
    }
    // Every name on screen under `from`, for the failure messages and the checks of shown text.
    QStringList shownNames(const AtSpiNode& from) {
        QStringList names;
        at_.find(from, [&](const QString&, const QString& name) {
            if (!name.isEmpty()) names << name;
            return false;
        });
        return names;
    }
    bool shows(const AtSpiNode& from, const QString& text) {
        for (const QString& name : shownNames(from)) {
            if (name.contains(text)) return true;
        }
        return false;
    }

    // The screen inside a window's bounds, saved in the test's output folder.
    QImage saveShot(const AtSpiNode& window, const std::string& name) {
        const auto box = at_.extents(window);
        if (!box) return {};
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, (*box)[0], (*box)[1], (*box)[2], (*box)[3])
                                 .toImage();
        image.save(QString::fromStdString((output_ / name).string()));
        return image;
    }

    QTemporaryDir folder_;
    fs::path root_;
    fs::path state_;
    fs::path output_;
    fs::path support_;
    fs::path opened_;
    test::AtSpiDesktop at_;
    AtSpiNode app_;
    pid_t application_ = -1;
    HeldLoopbackPort heldSitePort_;
    HeldLoopbackPort heldScannerPort_;
    int sitePort_ = 0;
    int scannerPort_ = 0;
};

// The site publishes a bundle newer than the one the application was built with (signed with the
// build's key, one more known-bad domain); the application's first update check fetches it from
// the site over the deployment's CA and installs it.
TEST_F(DeploymentEndToEnd, TheBuiltApplicationInstallsANewerBundleTheSitePublishes) {
    writeFile(root_ / "rdap-ca.pem", readFile(state_ / "ca.pem"), fs::perms::owner_read | fs::perms::owner_write);
    writeFile(root_ / "dns.json",
              R"({"version": "1.0", "publication": "2026-12-01T00:00:00Z", "services": [[["example"], ["https://127.0.0.1:9/rdap/"]]]})",
              fs::perms::owner_read | fs::perms::owner_write);
    std::string served;
    ASSERT_EQ(runCommand(serveCommand("start"), served), 0) << served;

    const fs::path lists = root_ / "lists";
    fs::create_directory(lists);
    for (const char* name : {"bad-domains.txt", "brands.txt", "public_suffix_list.dat", "shorteners.txt"}) {
        fs::copy_file(fs::path(GW_DATA_DIR) / "threat-lists" / name, lists / name);
    }
    std::ofstream(lists / "bad-domains.txt", std::ios::app) << "newly-listed-deployment-test.example\n";
    const fs::path newer = state_ / "bundles" / "newer";
    std::string made;
    ASSERT_EQ(runCommand(shellQuoted(std::string(GW_BINARY_DIR) + "/bin/gw-threatdata") + " make --key " +
                             shellQuoted(GW_THREATDATA_KEY) + " --lists " + shellQuoted(lists.string()) + " --out " +
                             shellQuoted(newer.string()) + " 2>&1",
                         made),
              0)
        << made;
    const std::string version = nlohmann::json::parse(readFile(newer / "manifest.json")).at("version");
    ASSERT_GT(version, nlohmann::json::parse(readFile(fs::path(GW_SHARE_DIR) / "threat-data-seed" / "manifest.json"))
                           .at("version")
                           .get<std::string>());
    // Published as an operator does: one rename of the link the site serves.
    fs::create_symlink(newer, state_ / "threat-data.next");
    fs::rename(state_ / "threat-data.next", state_ / "threat-data");

    application_ = spawn({});
    ASSERT_GT(application_, 0);
    const std::string installed = "threat-data: installed verified version " + version;
    EXPECT_TRUE(test::spinUntil([&] { return log().find(installed) != std::string::npos; }, 60000)) << log();
    EXPECT_EQ(log().find("threat-data: update fetch unavailable"), std::string::npos) << log();
    EXPECT_NE(readFile(state_ / "site.log").find("threat-data: serving version " + version), std::string::npos)
        << readFile(state_ / "site.log");
}

TEST_F(DeploymentEndToEnd, TheBuiltApplicationChecksHeldLinksAndReportsAProblem) {
    // --- the deployment: an RDAP server for the site, a page for the scanner, scripts/serve ---
    test::LoopbackHTTPSServer rdap;
    rdap.handle(
        "GET", "/rdap/domain/secure-login.example",
        test::Reply::json(
            200,
            nlohmann::json{{"objectClassName", "domain"},
                           {"ldhName", "secure-login.example"},
                           {"rdapConformance", {"rdap_level_0"}},
                           {"events", {{{"eventAction", "registration"}, {"eventDate", rdapDateDaysAgo(9)}}}}}
                .dump()));
    writeFile(root_ / "rdap-ca.pem", rdap.caPEM(), fs::perms::owner_read | fs::perms::owner_write);
    writeFile(root_ / "dns.json",
              nlohmann::json{{"version", "1.0"},
                             {"publication", "2026-12-01T00:00:00Z"},
                             {"services", {{{"example"}, {rdap.url("/rdap/")}}}}}
                  .dump(),
              fs::perms::owner_read | fs::perms::owner_write);
    LoopbackPage page("127.53.0.40");
    ASSERT_TRUE(page.running()) << "port 80 on 127.53.0.40";

    std::string served;
    ASSERT_EQ(runCommand(serveCommand("start"), served), 0) << served;
    // The deployment started is the one built into the application, on the test's ports.
    std::string built = readFile(fs::path(GW_DEPLOYMENT_TEST_STATE) / "deployment.json");
    for (const auto& [prepared, port] :
         {std::pair{GW_DEPLOYMENT_TEST_SITE_PORT, sitePort_}, std::pair{GW_DEPLOYMENT_TEST_SCANNER_PORT, scannerPort_}}) {
        const std::string from = "127.0.0.1:" + std::to_string(prepared) + "\"";
        const std::string to = "127.0.0.1:" + std::to_string(port) + "\"";
        for (std::size_t at = 0; (at = built.find(from, at)) != std::string::npos; at += to.size()) built.replace(at, from.size(), to);
    }
    EXPECT_EQ(readFile(state_ / "deployment.json"), built) << "the deployment started is the one built into the application";
    for (const int port : {sitePort_, scannerPort_}) {
        std::string health;
        EXPECT_EQ(runCommand("curl -fsS --cacert " + shellQuoted((state_ / "ca.pem").string()) +
                                 " https://127.0.0.1:" + std::to_string(port) + "/healthz 2>&1",
                             health),
                  0)
            << health;
    }

    // --- the desktop and the application --------------------------------------------------------
    static int argc = 1;
    static char name[] = "deployment-end-to-end";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ASSERT_TRUE(at_.connect()) << "the accessibility bus";
    application_ = spawn({});
    ASSERT_GT(application_, 0);
    ASSERT_TRUE(test::spinUntil([&] { return log().find("launch: ") != std::string::npos; }, 20000)) << log();
    {
        // Started with the accessibility bus already up, it reads as Glintwatch there too.
        const std::optional<AtSpiNode> root = at_.application(QStringLiteral("Glintwatch"));
        ASSERT_TRUE(root) << "the application is on the accessibility bus";
        app_ = *root;
    }

    // --- a held link, checked in the Cloud from the hold window -----------------------------------
    click({"https://paypal.com.secure-login.example/account/verify"});
    std::optional<AtSpiNode> hold = waitForWindow(QStringLiteral("Held for review"));
    ASSERT_TRUE(hold) << log();
    const std::optional<AtSpiNode> cloud =
        waitForNode(*hold, QStringLiteral("push button"), [](const QString& n) {
            return n == QStringLiteral("Check in the Cloud") ||
                   n == QStringLiteral("Check this link\u2019s public domain.");
        });
    ASSERT_TRUE(cloud) << shownNames(*hold).join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(at_.doAction(*cloud, QStringLiteral("Press")));
    ASSERT_TRUE(test::spinUntil(
        [&] { return shows(*hold, QStringLiteral("The domain was registered 9 days ago.")); }, 20000))
        << shownNames(*hold).join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shows(*hold, QStringLiteral("Cloud Check complete")));
    ASSERT_EQ(rdap.requests().size(), 1u) << "the site asked the registry once";
    saveShot(*hold, "cloud-check-hold-window.png");
    const std::optional<AtSpiNode> goBack = waitForNode(
        *hold, QStringLiteral("push button"),
        [](const QString& n) { return n.startsWith(QStringLiteral("Go back"), Qt::CaseInsensitive); });
    ASSERT_TRUE(goBack) << shownNames(*hold).join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(at_.doAction(*goBack, QStringLiteral("Press")));

    // --- a held page on loopback, Flight Checked to a verified report with its screenshot ---------
    const std::string loopbackLink = page.url("/account/login");
    click({loopbackLink});
    ASSERT_TRUE(test::spinUntil(
        [&] {
            hold = waitForWindow(QStringLiteral("Held for review"), 500);
            return hold && shows(*hold, QString::fromStdString(loopbackLink));
        },
        20000))
        << "the loopback page is held";
    const std::optional<AtSpiNode> flight =
        waitForNode(*hold, QStringLiteral("push button"), [](const QString& n) {
            return n == QStringLiteral("Open the Flight Check disclosure for this exact address.");
        });
    ASSERT_TRUE(flight) << shownNames(*hold).join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(at_.doAction(*flight, QStringLiteral("Press")));
    const std::optional<AtSpiNode> consent = [&]() -> std::optional<AtSpiNode> {
        std::optional<AtSpiNode> found;
        test::spinUntil(
            [&] {
                for (const AtSpiNode& window : at_.children(app_)) {
                    if (!at_.showing(window)) continue;
                    if (auto button = waitForNode(
                            window, QStringLiteral("push button"),
                            [](const QString& n) {
                                return n == QStringLiteral("Send and Inspect in Isolation");
                            },
                            0)) {
                        found = button;
                    }
                }
                return found.has_value();
            },
            20000);
        return found;
    }();
    ASSERT_TRUE(consent) << "the Flight Check disclosure asks before the address is sent";
    ASSERT_TRUE(at_.doAction(*consent, QStringLiteral("Press")));
    const std::optional<AtSpiNode> flightWindow = waitForWindow(QStringLiteral("Flight Check"));
    ASSERT_TRUE(flightWindow);
    // A report is shown only once the client has opened it and verified its signature and its
    // screenshot's; the screenshot is on show with it. The visit may take up to the minute the
    // scanner is given here (a browser starts slowly on a busy machine), and the report follows.
    ASSERT_TRUE(test::spinUntil(
        [&] { return shows(*flightWindow, QStringLiteral("The Flight Check report has arrived.")); }, 120000))
        << shownNames(*flightWindow).join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shows(*flightWindow, QStringLiteral("Sanitized screenshot from the isolated visit")))
        << shownNames(*flightWindow).join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shows(*flightWindow, QStringLiteral("Export Report")));
    saveShot(*flightWindow, "flight-check-report.png");
    // The window scrolled (through its scroll bar, as assistive technology scrolls) so that the
    // scanner's screenshot is in view, then photographed.
    if (const auto picture = waitForNode(*flightWindow, QStringLiteral("graphic"), [](const QString& n) {
            return n == QStringLiteral("Sanitized screenshot from the isolated visit");
        })) {
        const auto bars = at_.find(*flightWindow, [](const QString& role, const QString&) {
            return role == QLatin1String("scroll bar");
        });
        const auto where = at_.extents(*picture);
        const auto window = at_.extents(*flightWindow);
        if (!bars.empty() && where && window) {
            const double current = at_.value(bars.front()).value_or(0);
            at_.setValue(bars.front(), current + (*where)[1] - (*window)[1] - 120);
            test::spinUntil([] { return false; }, 500);
        }
    }
    const QImage shot = saveShot(*flightWindow, "flight-check-screenshot.png");
    EXPECT_FALSE(shot.isNull());
    std::ofstream(output_ / "flight-check-report.txt")
        << shownNames(*flightWindow).join(QStringLiteral("\n")).toStdString();
    EXPECT_FALSE(fs::exists(opened_)) << "nothing was opened in the browser";

    // --- a problem report, sent from the main window and stored by the site -----------------------
    click({});
    const std::optional<AtSpiNode> main = waitForWindow(QStringLiteral("Glintwatch"));
    ASSERT_TRUE(main);
    std::optional<AtSpiNode> about;
    for (const AtSpiNode& node :
         at_.find(*main, [](const QString&, const QString& n) { return n == QStringLiteral("About"); })) {
        if (!about && !at_.actions(node).isEmpty()) about = node;
    }
    ASSERT_TRUE(about) << "the About section";
    ASSERT_TRUE(at_.doAction(*about, at_.actions(*about).front()))
        << at_.actions(*about).join(QStringLiteral(",")).toStdString();
    const std::optional<AtSpiNode> reportLink = [&]() -> std::optional<AtSpiNode> {
        std::optional<AtSpiNode> found;
        test::spinUntil(
            [&] {
                for (const AtSpiNode& node : at_.find(*main, [](const QString&, const QString& n) {
                         return n == QStringLiteral("Report a Problem");
                     })) {
                    if (!found && !at_.actions(node).isEmpty()) found = node;
                }
                return found.has_value();
            },
            20000);
        return found;
    }();
    ASSERT_TRUE(reportLink) << shownNames(*main).join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(at_.doAction(*reportLink, at_.actions(*reportLink).front()))
        << at_.actions(*reportLink).join(QStringLiteral(",")).toStdString();
    const std::optional<AtSpiNode> form = waitForWindow(QStringLiteral("Report a Problem"));
    ASSERT_TRUE(form);
    // The fields, not their captions of the same name.
    const std::optional<AtSpiNode> email = waitForNode(*form, QStringLiteral("text"), [](const QString& n) {
        return n == QStringLiteral("Your email");
    });
    const std::optional<AtSpiNode> description = waitForNode(*form, QStringLiteral("text"), [](const QString& n) {
        return n == QString::fromUtf8("What\u2019s going on?");
    });
    ASSERT_TRUE(email && description) << shownNames(*form).join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(at_.setText(*email, QStringLiteral("someone@example.com")));
    ASSERT_TRUE(at_.setText(*description, QStringLiteral("The deployment test sends this report.")));
    const std::optional<AtSpiNode> send =
        waitForNode(*form, QStringLiteral("push button"),
                    [](const QString& n) { return n == QStringLiteral("Send Report"); });
    ASSERT_TRUE(send);
    ASSERT_TRUE(at_.doAction(*send, QStringLiteral("Press")));
    ASSERT_TRUE(test::spinUntil(
        [&] {
            for (const AtSpiNode& window : at_.children(app_)) {
                if (at_.showing(window) && shows(window, QStringLiteral("Report sent"))) return true;
            }
            return false;
        },
        20000))
        << "the form says the report was sent: " << shownNames(*form).join(QStringLiteral(" | ")).toStdString();
    std::string id;
    {
        services::SQLiteDatabase store(state_ / "site.sqlite");
        const auto rows = store.query("SELECT email, description, id FROM report");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(services::textOf(rows[0][0]), "someone@example.com");
        EXPECT_EQ(services::textOf(rows[0][1]), "The deployment test sends this report.");
        id = std::to_string(services::integerOf(rows[0][2]).value_or(-1));
    }
    // The operator reads and deletes it with the deployment's own command.
    std::string listed, shown, deleted;
    EXPECT_EQ(runCommand(serveCommand("reports list"), listed), 0) << listed;
    EXPECT_NE(listed.find("someone@example.com"), std::string::npos) << listed;
    EXPECT_EQ(runCommand(serveCommand("reports show " + id), shown), 0) << shown;
    EXPECT_NE(shown.find("The deployment test sends this report."), std::string::npos) << shown;
    EXPECT_EQ(runCommand(serveCommand("reports delete " + id), deleted), 0) << deleted;
    EXPECT_TRUE(services::SQLiteDatabase(state_ / "site.sqlite").query("SELECT id FROM report").empty());

    // --- the end: the application quits, the services stop, nothing is left ----------------------
    ASSERT_EQ(kill(application_, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(application_, &status, 0), application_);
    application_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string stopped;
    ASSERT_EQ(runCommand(serveCommand("stop"), stopped), 0) << stopped;
    EXPECT_NE(stopped.find("stopped glintwatch-site"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("stopped glintwatch-scanner"), std::string::npos) << stopped;
    EXPECT_TRUE(processesMentioning(state_.string()).empty())
        << "no service and no browser of the deployment runs";
    EXPECT_FALSE(listening(sitePort_));
    EXPECT_FALSE(listening(scannerPort_));
    EXPECT_FALSE(fs::exists(state_ / "site.pid") || fs::exists(state_ / "scanner.pid"));
    EXPECT_TRUE(fs::is_empty(state_ / "scanner" / "visits")) << "nothing of the visit is kept";
}

}  // namespace
}  // namespace gw

#else

TEST(DeploymentEndToEnd, NeedsTheDeploymentBuild) {
    GTEST_SKIP() << "built without the windowed application or without Chromium";
}

#endif
