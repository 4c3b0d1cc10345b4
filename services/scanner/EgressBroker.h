// The enforcement broker: a forward proxy (plain HTTP requests in absolute form, and CONNECT
// tunnels, so TLS stays end to end in the browser) that one visit's browser reaches the network
// through and nothing else. It listens on a Unix socket that is bound into the browser's cell (the
// cell has no other network), never on a port. It resolves every name itself, refuses any destination outside the
// address policy (also after a redirect and for a name that resolves there), connects to exactly
// the address it checked, and records what the visit touched: DNS answers with their times to live,
// contacted origins with requests and bytes, refusals, and the caps it met. It answers nothing in a
// server's name: a plain request it does not carry through is closed unanswered.
//
//   EgressBroker broker(policy, resolver, limits);
//   broker.start(socketPath);       // a Unix socket, mode 0600
//   ... cell.visit(address, broker.socketPath(), ...) ...   // the cell shuts it as its watch ends
//   broker.stop();
//   BrokerRecord record = broker.record();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/scanner/AddressPolicy.h"
#include "services/scanner/NameResolver.h"

namespace gw::scanner {

struct BrokerLimits {
    int maxRequests = 200;                       // proxied requests and tunnels
    int maxOrigins = 25;                         // distinct scheme, host and port
    std::int64_t maxBytes = 31'457'280;          // both directions, all origins
    int maxResolutions = 100;                    // distinct names
    int maxConcurrentConnections = 48;
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(5);
    std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
    // How long a connection to a destination not yet announced waits for its announcement.
    std::chrono::milliseconds announcementWait = std::chrono::seconds(2);
};

struct OriginRecord {
    std::string scheme;  // "http" for plain requests, "https" for tunnels
    std::string host;    // as the browser named it (lower case); IPv6 without brackets
    int port = 0;
    std::int64_t requests = 0;
    std::int64_t bytes = 0;
    std::chrono::system_clock::time_point firstContact;
};

struct ResolutionRecord {
    std::string hostname;
    std::vector<ResolvedAddress> answers;
};

struct RefusalRecord {
    std::string host;
    int port = 0;
    std::string reason;  // an address class name, "dns_unavailable", or a cap's limitation code
};

// A connection that ended while the browser still read from it: its server ended or reset it, or
// the broker cut it at the byte cap. A body the browser was reading on it ended there, to the
// browser's reader, as if it were whole.
struct ConnectionEnd {
    std::string host;  // as in OriginRecord
    int port = 0;
    std::chrono::steady_clock::time_point lastData;  // when its server last sent data (more than a close alert)
    std::chrono::steady_clock::time_point ended;
};

struct BrokerRecord {
    std::vector<ResolutionRecord> resolutions;  // names that resolved, in first-asked order
    std::vector<std::string> unresolved;        // names that did not resolve
    std::vector<OriginRecord> origins;          // origins actually connected to, in first-contact order
    std::vector<RefusalRecord> refusals;
    std::set<std::string> capsMet;              // "request_cap", "origin_cap", "transfer_byte_cap", "dns_cap"
    std::int64_t totalBytes = 0;
    int requests = 0;  // requests and tunnels carried through to a server; a refused one is none
    int connectionAttempts = 0;  // requests that went on to connect to an origin, whether or not it answered
    int refusedOnceShut = 0;     // connections the cell made after its egress was shut
    // Connections the browser still held as they ended (not those the shut or the stop cut),
    // their server having sent data; in the order they ended.
    std::vector<ConnectionEnd> endedUnderBrowser;
    // A connection could not be served for want of a thread: the visit is not whole.
    bool failed = false;
};

class EgressBroker {
public:
    EgressBroker(AddressPolicy policy, NameResolver resolver, BrokerLimits limits = {});
    ~EgressBroker();
    EgressBroker(const EgressBroker&) = delete;
    EgressBroker& operator=(const EgressBroker&) = delete;

    // Listens on a Unix socket made at the path (which must not exist, in a folder of the
    // scanner's own); false when it cannot.
    bool start(const std::filesystem::path& socketPath);
    const std::filesystem::path& socketPath() const { return socketPath_; }
    // Closes the listener and every connection, removes the socket, and waits for the connection
    // threads.
    void stop();

    // From now on only destinations announced with expect() are served; others are refused
    // without a lookup or a connection and recorded as "unannounced", once they have waited the
    // limits' announcementWait for an announcement. The browser cell announces each request of
    // the visited page before letting it go, so the browser's own background traffic never leaves.
    void requireAnnouncements();
    void expect(const std::string& host, int port);

    // Shuts the cell's way out for good: every open connection (a tunnel, a plain request, one
    // still waiting for its announcement) is cut, and every new one is closed unanswered as it
    // comes, without a lookup or a connection. Whatever in the cell makes it (a frame, a worker of
    // any kind, the browser itself), nothing more reaches a server. The visit shuts it as its
    // watch of the page ends, so nothing its presses set off goes out.
    void shut();

    BrokerRecord record() const;

private:
    struct Connection;
    void acceptLoop();
    void serve(int clientFd);
    std::optional<std::vector<NetworkAddress>> checkedAddresses(const std::string& host, int port);
    bool admitRequest(const std::string& scheme, const std::string& host, int port);
    // Connects to one address within the connect timeout, the socket tracked from the start; -1
    // when it cannot, or once shut.
    int connectTo(const NetworkAddress& address, int port);
    void relay(int clientFd, int upstreamFd, const std::string& originKey, const std::string& host, int port);
    void noteBytes(const std::string& originKey, std::int64_t count);
    bool shutNow() const;
    void untrack(int fd);

    AddressPolicy policy_;
    NameResolver resolver_;
    BrokerLimits limits_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::filesystem::path socketPath_;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::set<int> openFds_;
    int activeConnections_ = 0;
    int acceptedTotal_ = 0;
    int admittedRequests_ = 0;  // counted against the request cap, whether or not they reached a server
    BrokerRecord record_;
    std::map<std::string, std::size_t> originIndex_;  // origin key -> index in record_.origins
    std::map<std::string, std::optional<std::vector<ResolvedAddress>>> cache_;
    bool announcedOnly_ = false;
    bool shut_ = false;
    std::set<std::string> announced_;  // "host:port"
    std::condition_variable announcements_;
};

}  // namespace gw::scanner
