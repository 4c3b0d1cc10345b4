// The browser cell: one visit by Debian's Chromium, headless, in a fresh profile inside a
// CellSandbox (namespaces of its own, its network included, whose only way out is the visit's
// broker, reached through the broker's Unix socket and the cell bridge), where it runs as an
// unprivileged user with Chromium's own sandbox on. Its resolver maps every name to nothing, and
// WebRTC may not send UDP around the proxy. It is driven over the DevTools pipe and killed and
// removed after the visit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/scanner/CellSandbox.h"

namespace gw::scanner {

struct BrowserCellSettings {
    std::string chromiumPath = "/usr/lib/chromium/chromium";
    std::string bwrapPath = "/usr/bin/bwrap";
    std::string bridgePath = defaultBridgePath();  // glintwatch-cell-bridge
    std::filesystem::path workFolder;                   // each visit's profile is made under it
    std::chrono::milliseconds visitTimeout = std::chrono::seconds(20);
    // The page is watched after its load event until it has been quiet (no change to its
    // documents, no request, no timer of its own due) for the settle time, and no longer than the
    // settle cap past the first settle time, however busy the page keeps itself.
    std::chrono::milliseconds settleTime = std::chrono::milliseconds(1200);
    std::chrono::milliseconds settleCap = std::chrono::seconds(4);
    int maxFrames = 16;  // frames read besides the main frame
    std::int64_t maxDownloadBytes = 26'214'400;
    // Each download's content is read for no longer than this, and never into the last quarter of
    // the visit, which is kept for reading the page and taking its screenshot (see BrowserVisit).
    std::chrono::milliseconds downloadReadTime = std::chrono::seconds(4);
    int maxRequests = 200;
    int width = 1280;
    int height = 800;
    // Tests only: the base64 SHA-256 of a certificate authority's public key that the browser
    // accepts as if it were a public one. Empty in every deployment.
    std::string testTrustedKeySHA256;
};

// One request of the main frame's navigation chain that went out to the network. Redirects the
// browser makes up itself (an HSTS upgrade) are no hops: the hop they replace takes their address.
struct NavigationHopRecord {
    std::string url;
    std::string kind;  // "initial", "server_redirect", "client_redirect"
    int status = 0;    // the server's answer; 0 when none came
    bool failed = false;  // the request ended without an answer (refused, unreachable, reset)
};

struct TLSRecord {
    std::string origin;  // "https://host:port"
    std::string protocol;
    std::string subject;
    std::string issuer;
    std::vector<std::string> dnsNames;
    std::int64_t validFrom = 0;  // seconds since 1970
    std::int64_t validTo = 0;
};

struct FormRecord {
    std::vector<std::string> fieldKinds;
    std::string actionURL;
    std::string method;  // "get", "post", "other"
};

struct DownloadRecord {
    std::string name;
    std::string mediaType;
    std::int64_t bytes = 0;
    std::string sha256;  // unpadded base64url
    std::string url;
    bool executableContent = false;  // begins as a Windows, ELF or script program does
    // Content read whole from a server's answer whose length does not prove it whole (none was
    // declared, or only the encoded body's): the server, as the broker names it, when the request
    // went out and when the content ended. A connection to that server cut between the two would
    // have ended it just so (see VisitDownloads).
    struct Unproven {
        std::string host;
        int port = 0;
        std::chrono::steady_clock::time_point sent, ended;
    };
    std::optional<Unproven> unproven;
};

struct OriginRequests {
    std::set<std::string> resourceTypes;
    int requests = 0;
};

struct BrowserObservation {
    bool launched = false;
    bool crashed = false;
    bool timedOut = false;
    bool canceled = false;
    std::string navigationError;
    std::vector<NavigationHopRecord> hops;
    bool tooManyHops = false;
    std::string finalURL;
    int finalStatus = 0;
    std::string finalMediaType;
    std::map<std::string, std::string> finalHeaders;  // lower-case names
    std::vector<TLSRecord> tls;
    std::optional<std::chrono::system_clock::time_point> navigationCommittedAt;
    std::optional<std::chrono::system_clock::time_point> loadedAt;
    bool pageExtracted = false;
    std::string title;
    std::string language;
    std::string visibleText;
    int frameCount = 0;      // frames found besides the main frame, in every process
    int framesUnread = 0;    // of them, those past the frame cap or gone before they were read
    bool frameCapMet = false;
    bool settleCapMet = false;  // the page was still changing when the settle cap ended the watch
    std::vector<FormRecord> forms;
    std::set<std::string> behaviors;          // behaviour codes
    std::vector<std::string> clipboardTexts;  // what the page tried to put on the clipboard
    std::vector<std::string> fieldTexts;      // text the page holds in its text fields, shown or not
    // The page's shown controls, in any frame, that neither submit a form nor lead away (one when
    // there are any); what the page tried to put on the clipboard as they were pressed, after the
    // page was read; and the page's visible text after the presses, its frames' included.
    int controlsToPress = 0;
    std::vector<std::string> copiedOnPress;
    std::string textAfterPresses;
    std::set<std::string> fingerprintingAPIs;
    std::vector<DownloadRecord> downloads;
    bool downloadCapMet = false;
    bool requestCapMet = false;
    std::map<std::string, OriginRequests> requestsByOrigin;  // "scheme://host[:port]"
    // The kinds of DevTools events the browser sent faster than the visit read them, dropped at
    // the queue's bound: what the visit saw of them is incomplete.
    std::set<std::string> droppedEvents;
    std::string screenshotPNG;
};

class BrowserCell {
public:
    explicit BrowserCell(BrowserCellSettings settings);

    // Visits the address through the broker listening on brokerSocket; returns when the visit
    // ended, by its own end, the time limit, a crash or the cancel flag, with the browser killed
    // and its profile removed.
    // announce (when given) is told the host and port of every request the page makes, before
    // the request goes on.
    using Announce = std::function<void(const std::string& host, int port)>;
    // progress (when given) is shown the observation as the visit reaches its destination: once
    // when its navigation commits, once when the page has loaded.
    using Progress = std::function<void(const BrowserObservation& sofar)>;
    // shutEgress (when given) is called as the watch of the page ends: from then on nothing of the
    // cell may reach a server (the broker's shut), before the page's controls are pressed.
    using ShutEgress = std::function<void()>;
    BrowserObservation visit(const std::string& address, const std::filesystem::path& brokerSocket,
                             const std::atomic<bool>& cancel, const Announce& announce = {}, const Progress& progress = {},
                             const ShutEgress& shutEgress = {});

    // Chromium's command line for a visit through the given proxy.
    std::vector<std::string> launchFlags(const std::string& proxyURL) const;
    // The command line of the cell around `program` (CellSandbox::command) with this cell's
    // bubblewrap and bridge. The isolation tests run other programs in the same confinement.
    std::vector<std::string> sandboxCommand(const std::filesystem::path& profile, const std::filesystem::path& brokerSocket,
                                            const std::vector<std::string>& program) const;
    // The whole launch, the cell's and the browser's, without what differs between installations
    // and visits (the bridge's and the profile's places outside): the launch profile the pins name.
    std::vector<std::string> launchProfile() const;

    // Whether visits can have their isolation here (CellSandbox::check in the work folder). Takes
    // a moment; the scanner asks once, as it starts.
    using Isolation = CellSandbox::Isolation;
    Isolation probeIsolation() const;

    // A fresh place in the work folder (made when missing) for a visit's broker socket; nothing
    // when no random bytes could be had. What a killed scanner left there goes with its profiles.
    std::optional<std::filesystem::path> newBrokerSocketPath() const;

    // Ends the sandboxes and removes the profiles that a killed scanner left in the work folder.
    static void removeStaleProfiles(const std::filesystem::path& workFolder);

private:
    BrowserCellSettings settings_;
};

}  // namespace gw::scanner
