#include "services/scanner/BrowserCell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "services/scanner/BrowserVisit.h"
#include "services/scanner/CellSandbox.h"
#include "services/scanner/DevToolsPipe.h"
#include "services/scanner/ScannerText.h"

namespace gw::scanner {

namespace {

using Clock = std::chrono::steady_clock;

// Runs its function as it goes out of scope, however that happens.
class Finally {
public:
    explicit Finally(std::function<void()> run) : run_(std::move(run)) {}
    ~Finally() { run_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    std::function<void()> run_;
};

constexpr const char* profilePrefix = "visit-";

// Browser features a visit runs without, named in one place. Chromium takes one --disable-features
// switch (a second would replace the first), so every feature to turn off belongs in this list.
// - Background services that would talk to the network on the browser's own account.
// - The browser's own upgrades of http addresses to https, with their fall-back to http when the
//   upgrade fails (HTTPS upgrades and every form of HTTPS-First mode): they send requests the page
//   never asked for and answer with redirects no server sent. A server's own policy (HSTS, also
//   from the preload list its owner joined) stays in force.
// - Renderer processes the visit never uses, each tens of MiB: the browser's own pages made ahead
//   for the window it would show (its address bar's popup), and the spare renderer it keeps ready
//   for the next site (the visit's page takes the process of the blank tab it starts with).
const std::vector<std::string>& featuresTurnedOff() {
    static const std::vector<std::string> features = {
        "DnsOverHttps", "MediaRouter", "OptimizationHints", "Translate", "AutofillServerCommunication",
        "OptimizationGuideModelDownloading", "CertificateTransparencyComponentUpdater", "InterestFeedContentSuggestions",
        "HttpsUpgrades", "HttpsFirstBalancedMode", "HttpsFirstBalancedModeAutoEnable", "HttpsFirstModeIncognito",
        "HttpsFirstModeV2ForEngagedSites", "HttpsFirstModeV2ForTypicallySecureUsers", "HttpsFirstModeDefaultSettingPairsWithEsb",
        "PreloadTopChromeWebUI", "WebUIOmniboxPopup", "WebUIOmniboxAimPopup", "WebUIOmniboxFullPopup", "SpareRendererForSitePerProcess",
    };
    return features;
}

std::string disableFeaturesSwitch() {
    std::string flag = "--disable-features=";
    for (const std::string& feature : featuresTurnedOff())
        flag += (flag.back() == '=' ? "" : ",") + feature;
    return flag;
}

}  // namespace

BrowserCell::BrowserCell(BrowserCellSettings settings) : settings_(std::move(settings)) {}

void BrowserCell::removeStaleProfiles(const std::filesystem::path& workFolder) {
    CellSandbox::endCellsNaming((workFolder / profilePrefix).string());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(workFolder, error))
        if (entry.path().filename().string().rfind(profilePrefix, 0) == 0)
            std::filesystem::remove_all(entry.path(), error);
}

std::vector<std::string> BrowserCell::sandboxCommand(const std::filesystem::path& profile, const std::filesystem::path& brokerSocket,
                                                     const std::vector<std::string>& program) const {
    return CellSandbox(settings_.bwrapPath, settings_.bridgePath).command(profile, brokerSocket, program);
}

std::optional<std::filesystem::path> BrowserCell::newBrokerSocketPath() const {
    std::error_code error;
    std::filesystem::create_directories(settings_.workFolder, error);
    const auto name = randomText(8, RandomForm::hex);
    if (!name)
        return std::nullopt;
    return settings_.workFolder / (profilePrefix + *name + ".sock");
}

std::vector<std::string> BrowserCell::launchProfile() const {
    BrowserCellSettings placeless = settings_;
    placeless.bridgePath = "glintwatch-cell-bridge";
    return BrowserCell(placeless).sandboxCommand("/profile", "/broker.sock", launchFlags(CellSandbox::proxyURL()));
}

BrowserCell::Isolation BrowserCell::probeIsolation() const {
    return CellSandbox(settings_.bwrapPath, settings_.bridgePath).check(settings_.workFolder);
}

std::vector<std::string> BrowserCell::launchFlags(const std::string& proxyURL) const {
    const std::string proxyHost = proxyURL.substr(proxyURL.find("://") + 3);
    std::vector<std::string> chromium = {
        settings_.chromiumPath, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-extensions",
        "--disable-default-apps", "--no-default-browser-check", "--mute-audio", "--deny-permission-prompts",
        "--block-new-web-contents", "--disable-breakpad", "--disable-crash-reporter", "--password-store=basic",
        "--use-mock-keychain", "--user-data-dir=/profile", "--remote-debugging-pipe",
        "--window-size=" + std::to_string(settings_.width) + "," + std::to_string(settings_.height),
        "--proxy-server=" + proxyURL, "--proxy-bypass-list=<-loopback>",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE " + proxyHost.substr(0, proxyHost.rfind(':')),
        "--force-webrtc-ip-handling-policy=disable_non_proxied_udp", "--webrtc-ip-handling-policy=disable_non_proxied_udp",
        disableFeaturesSwitch(),
        "--disable-client-side-phishing-detection", "--disable-domain-reliability", "--no-pings", "--disable-field-trial-config",
    };
    if (!settings_.testTrustedKeySHA256.empty())
        chromium.push_back("--ignore-certificate-errors-spki-list=" + settings_.testTrustedKeySHA256);
    // The tab the browser starts with is blank (not its new-tab page, a renderer of its own), and
    // the visit is made in it.
    chromium.push_back("about:blank");
    return chromium;
}

BrowserObservation BrowserCell::visit(const std::string& address, const std::filesystem::path& brokerSocket,
                                      const std::atomic<bool>& cancel, const Announce& announce, const Progress& progress,
                                      const ShutEgress& shutEgress) {
    BrowserObservation seen;
    const auto deadline = Clock::now() + settings_.visitTimeout;
    std::error_code error;
    std::filesystem::create_directories(settings_.workFolder, error);
    // Names nobody can guess: the profile folder, and the page binding the scripts report through.
    const auto profileName = randomText(8, RandomForm::hex);
    const auto bindingSuffix = randomText(8, RandomForm::hex);
    if (!profileName || !bindingSuffix)
        return seen;
    const std::filesystem::path profile = settings_.workFolder / (profilePrefix + *profileName);
    if (!std::filesystem::create_directory(profile, error))
        return seen;
    // Nothing of the browser outlives the visit, however it ends (an exception included), its
    // profile included.
    const Finally removeProfile([&] {
        std::error_code ignored;
        std::filesystem::remove_all(profile, ignored);
    });
    std::filesystem::permissions(profile, std::filesystem::perms::owner_all, error);

    const auto browser = CellSandbox::start(sandboxCommand(profile, brokerSocket, launchFlags(CellSandbox::proxyURL())));
    if (!browser)
        return seen;
    std::optional<DevToolsPipe> pipe;  // goes after the browser: its reader ends once the browser has
    std::atomic<bool> visitOver{false};
    std::thread watchdog;
    // The browser is not asked to leave: its namespace ends at once (waiting for an orderly close
    // cost a visit 0.3 s).
    const Finally endBrowser([&] {
        visitOver = true;
        if (watchdog.joinable())
            watchdog.join();
        CellSandbox::end(browser->pid);
        if (!pipe) {
            close(browser->toProgram);
            close(browser->fromProgram);
        }
    });
    // The watchdog ends the browser's namespace the moment the job is cancelled or the visit
    // overruns its limit, whatever the visit is waiting for; the pipe then closes and every wait ends.
    watchdog = std::thread([&] {
        while (!visitOver) {
            if (cancel || Clock::now() >= deadline + std::chrono::seconds(2)) {
                kill(-browser->pid, SIGKILL);
                kill(browser->pid, SIGKILL);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });
    pipe.emplace(browser->toProgram, browser->fromProgram, BrowserVisit::events());
    seen = BrowserVisit(settings_, *pipe, deadline, "__gw" + *bindingSuffix, cancel, announce, progress, shutEgress).run(address);
    if (cancel)
        seen.canceled = true;
    return seen;
}

}  // namespace gw::scanner
