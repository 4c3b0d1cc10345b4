#include "services/scanner/EgressBroker.h"

#include "services/scanner/ProxyRequest.h"
#include "services/scanner/ScannerText.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gw::scanner {

namespace {

// Reads until the end of the head ("\r\n\r\n"); answers the head's length, the rest stays in buffer.
std::optional<std::size_t> readHead(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[4096];
    while (true) {
        const std::size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos)
            return end + 4;
        if (buffer.size() > maxProxyHeadBytes)
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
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

void answer(int fd, int status, const char* reason) {
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Length: 0\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n";
    sendAll(fd, text.data(), text.size());
}

// The socket address of an address and port, and its length.
socklen_t socketAddressOf(const NetworkAddress& address, int port, sockaddr_storage& storage) {
    storage = {};
    if (address.family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&v4->sin_addr, address.bytes, 4);
        return sizeof(sockaddr_in);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&v6->sin6_addr, address.bytes, 16);
    return sizeof(sockaddr_in6);
}

// What a server sends as it closes a TLS connection (its close alert, some 30 bytes) is no data of
// a body.
constexpr ssize_t closingBytes = 64;

// Each connection ends once; past this many (far past any visit's), none more is noted.
constexpr std::size_t maxEndsNoted = 1024;

std::string originKeyOf(const std::string& scheme, const std::string& host, int port) {
    return scheme + "://" + host + ":" + std::to_string(port);
}

}  // namespace

EgressBroker::EgressBroker(AddressPolicy policy, NameResolver resolver, BrokerLimits limits)
    : policy_(std::move(policy)), resolver_(std::move(resolver)), limits_(limits) {}

EgressBroker::~EgressBroker() { stop(); }

bool EgressBroker::start(const std::filesystem::path& socketPath) {
    if (listenFd_ >= 0)
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return false;
    // Only the scanner's own user may connect; its state folder already keeps others out.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socketPath_ = socketPath;
    if (chmod(path.c_str(), 0600) != 0 || listen(listenFd_, 64) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        unlink(path.c_str());
        return false;
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void EgressBroker::stop() {
    if (stopping_.exchange(true) || listenFd_ < 0)
        return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeFds_[1], &byte, 1);
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (int fd : openFds_)
            shutdown(fd, SHUT_RDWR);
        threads.swap(threads_);
        announcements_.notify_all();  // under the lock: no waiter can miss it
    }
    for (std::thread& thread : threads)
        thread.join();
    close(listenFd_);
    unlink(socketPath_.c_str());
    close(wakeFds_[0]);
    close(wakeFds_[1]);
}

BrokerRecord EgressBroker::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

bool EgressBroker::shutNow() const {
    std::lock_guard lock(mutex_);
    return shut_;
}

void EgressBroker::untrack(int fd) {
    std::lock_guard lock(mutex_);
    openFds_.erase(fd);
}

void EgressBroker::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (stopping_ || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(mutex_);
        if (shut_) {
            close(client);
            ++record_.refusedOnceShut;
            continue;
        }
        // Connections beyond the concurrent bound, or far beyond the request cap, get no thread.
        if (activeConnections_ >= limits_.maxConcurrentConnections || acceptedTotal_ >= 4 * limits_.maxRequests + 64) {
            close(client);
            continue;
        }
        ++activeConnections_;
        ++acceptedTotal_;
        openFds_.insert(client);
        try {
            threads_.emplace_back([this, client] {
                serve(client);
                untrack(client);
                close(client);
                std::lock_guard done(mutex_);
                --activeConnections_;
            });
        } catch (const std::exception&) {
            // No thread to be had (the service's task limit, memory): the connection is closed
            // unserved, and the visit is no longer what its page would have made it.
            openFds_.erase(client);
            close(client);
            --activeConnections_;
            record_.failed = true;
        }
    }
}

void EgressBroker::requireAnnouncements() {
    std::lock_guard lock(mutex_);
    announcedOnly_ = true;
}

void EgressBroker::shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
    for (int fd : openFds_)
        shutdown(fd, SHUT_RDWR);
    announcements_.notify_all();  // under the lock: no waiter can miss it
}

void EgressBroker::expect(const std::string& host, int port) {
    {
        std::lock_guard lock(mutex_);
        if (announced_.size() < 4096)
            announced_.insert(lowered(host) + ":" + std::to_string(port));
    }
    announcements_.notify_all();
}

bool EgressBroker::admitRequest(const std::string& scheme, const std::string& host, int port) {
    std::unique_lock lock(mutex_);
    const std::string destination = host + ":" + std::to_string(port);
    // The browser may connect a moment before the cell has announced the request the connection
    // is for (it connects ahead when a navigation starts): such a connection waits that moment.
    if (announcedOnly_ && !announced_.count(destination))
        announcements_.wait_for(lock, limits_.announcementWait, [&] { return stopping_ || shut_ || announced_.count(destination) != 0; });
    if (shut_) {
        ++record_.refusedOnceShut;
        return false;
    }
    if (announcedOnly_ && !announced_.count(destination)) {
        if (record_.refusals.size() < 256)
            record_.refusals.push_back({host, port, "unannounced"});
        return false;
    }
    if (admittedRequests_ >= limits_.maxRequests) {
        record_.capsMet.insert("request_cap");
        record_.refusals.push_back({host, port, "request_cap"});
        return false;
    }
    if (record_.totalBytes >= limits_.maxBytes) {
        record_.capsMet.insert("transfer_byte_cap");
        record_.refusals.push_back({host, port, "transfer_byte_cap"});
        return false;
    }
    const std::string key = originKeyOf(scheme, host, port);
    if (!originIndex_.count(key)) {
        if (static_cast<int>(originIndex_.size()) >= limits_.maxOrigins) {
            record_.capsMet.insert("origin_cap");
            record_.refusals.push_back({host, port, "origin_cap"});
            return false;
        }
        originIndex_[key] = static_cast<std::size_t>(-1);  // admitted; recorded on first contact
    }
    ++admittedRequests_;
    return true;
}

std::optional<std::vector<NetworkAddress>> EgressBroker::checkedAddresses(const std::string& host, int port) {
    std::vector<NetworkAddress> addresses;
    if (const auto literal = NetworkAddress::parse(host)) {
        addresses.push_back(*literal);
    } else {
        std::optional<std::vector<ResolvedAddress>> answers;
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            if (auto found = cache_.find(host); found != cache_.end()) {
                answers = found->second;
                known = true;
            } else if (static_cast<int>(cache_.size()) >= limits_.maxResolutions) {
                record_.capsMet.insert("dns_cap");
                record_.refusals.push_back({host, port, "dns_cap"});
                return std::nullopt;
            }
        }
        if (!known) {
            answers = resolver_.resolve(host);  // outside the lock: a slow name holds up no one else
            std::lock_guard lock(mutex_);
            if (auto found = cache_.find(host); found != cache_.end()) {
                answers = found->second;  // another connection asked first; its answer stands
            } else {
                cache_[host] = answers;
                if (answers)
                    record_.resolutions.push_back({host, *answers});
                else
                    record_.unresolved.push_back(host);
            }
        }
        if (!answers) {
            std::lock_guard lock(mutex_);
            record_.refusals.push_back({host, port, "dns_unavailable"});
            return std::nullopt;
        }
        for (const ResolvedAddress& answer : *answers)
            addresses.push_back(answer.address);
    }
    // A name is refused whole when any of its answers is outside the policy, so that it cannot
    // steer a later connection there.
    for (const NetworkAddress& address : addresses) {
        if (!policy_.allows(address)) {
            std::lock_guard lock(mutex_);
            record_.refusals.push_back({host, port, std::string(addressClassName(policy_.classify(address)))});
            return std::nullopt;
        }
    }
    return addresses;
}

// The socket is tracked before its connection starts, and started under the lock that shut()
// takes: a shut that comes first refuses it, and one that comes while it is under way finds it
// tracked and cuts it (a socket still waiting for its server's answer is aborted, so no handshake
// completes after the shut, and no byte follows).
int EgressBroker::connectTo(const NetworkAddress& address, int port) {
    sockaddr_storage storage;
    const socklen_t length = socketAddressOf(address, port, storage);
    const int fd = socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const auto fail = [&] {
        untrack(fd);
        close(fd);
        return -1;
    };
    int started = -1, startError = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || shut_) {
            close(fd);
            return -1;
        }
        openFds_.insert(fd);
        started = connect(fd, reinterpret_cast<sockaddr*>(&storage), length);
        startError = errno;
    }
    if (started != 0) {
        if (startError != EINPROGRESS)
            return fail();
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (poll(&p, 1, static_cast<int>(limits_.connectTimeout.count())) <= 0 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0)
            return fail();
    }
    if (shutNow() || stopping_)
        return fail();  // connected as it was shut: cut before anything goes
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void EgressBroker::serve(int clientFd) {
    std::string buffer;
    const auto headLength = readHead(clientFd, buffer, limits_.headTimeout);
    const auto request = headLength ? parseProxyRequest(std::string_view(buffer).substr(0, *headLength)) : std::nullopt;
    // The browser shows whatever answers a plain request as the site's own answer, so a plain
    // request the broker does not carry through gets none: its connection just closes, and the
    // browser fails the request. A tunnel's refusal is a status the browser never shows as a site's.
    const bool tunnel = request ? request->tunnel : buffer.rfind("CONNECT ", 0) == 0;
    const auto refuse = [&](int status, const char* reason) {
        if (tunnel)
            answer(clientFd, status, reason);
    };
    if (!request) {
        refuse(400, "Bad Request");
        return;
    }
    const std::string& scheme = request->scheme;
    const std::string& host = request->host;
    const int port = request->port;
    // Once the way out is shut, a connection is cut with no answer at all.
    if (!admitRequest(scheme, host, port)) {
        if (!shutNow())
            refuse(403, "Forbidden");
        return;
    }
    const auto addresses = checkedAddresses(host, port);
    if (shutNow())
        return;
    if (!addresses) {
        refuse(403, "Forbidden");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ++record_.connectionAttempts;
    }
    int upstream = -1;
    for (const NetworkAddress& address : *addresses) {
        if (stopping_ || shutNow())
            break;
        upstream = connectTo(address, port);
        if (upstream >= 0)
            break;
    }
    if (upstream < 0) {
        refuse(502, "Bad Gateway");
        return;
    }
    const std::string key = originKeyOf(scheme, host, port);
    {
        std::lock_guard lock(mutex_);
        ++record_.requests;
        std::size_t& index = originIndex_[key];
        if (index == static_cast<std::size_t>(-1)) {
            index = record_.origins.size();
            record_.origins.push_back({scheme, host, port, 0, 0, std::chrono::system_clock::now()});
        }
        ++record_.origins[index].requests;
    }
    const std::string rest = buffer.substr(*headLength);
    bool ready = true;
    if (request->tunnel) {
        static const char established[] = "HTTP/1.1 200 Connection Established\r\n\r\n";
        ready = sendAll(clientFd, established, sizeof established - 1);
        if (ready && !rest.empty())
            ready = sendAll(upstream, rest.data(), rest.size());
    } else {
        const std::string out = request->upstreamHead + rest;
        ready = sendAll(upstream, out.data(), out.size());
        noteBytes(key, static_cast<std::int64_t>(out.size()));
    }
    if (ready)
        relay(clientFd, upstream, key, host, port);
    untrack(upstream);
    close(upstream);
}

void EgressBroker::noteBytes(const std::string& originKey, std::int64_t count) {
    std::lock_guard lock(mutex_);
    record_.totalBytes += count;
    if (auto found = originIndex_.find(originKey); found != originIndex_.end() && found->second < record_.origins.size())
        record_.origins[found->second].bytes += count;
}

void EgressBroker::relay(int clientFd, int upstreamFd, const std::string& originKey, const std::string& host, int port) {
    char chunk[32 * 1024];
    pollfd fds[2] = {{clientFd, POLLIN, 0}, {upstreamFd, POLLIN, 0}};
    bool clientOpen = true, upstreamOpen = true;
    std::optional<std::chrono::steady_clock::time_point> lastData;
    // However the relay ends while the browser still reads from it, it is noted, with when its
    // server last sent data: the browser's reader takes a body cut there for a whole one.
    const auto end = [&] {
        if (!clientOpen || !lastData)
            return;
        std::lock_guard lock(mutex_);
        if (!shut_ && !stopping_ && record_.endedUnderBrowser.size() < maxEndsNoted)
            record_.endedUnderBrowser.push_back({host, port, *lastData, std::chrono::steady_clock::now()});
    };
    while (!stopping_ && (clientOpen || upstreamOpen)) {
        // A side that has finished is no longer watched: a socket whose peer has gone reports
        // that on every wait, asked or not.
        fds[0].fd = clientOpen ? clientFd : -1;
        fds[1].fd = upstreamOpen ? upstreamFd : -1;
        const int ready = poll(fds, 2, 500);
        if (ready < 0 && errno != EINTR)
            return end();
        if (ready <= 0)
            continue;
        for (int side = 0; side < 2; ++side) {
            if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int from = side == 0 ? clientFd : upstreamFd;
            const int to = side == 0 ? upstreamFd : clientFd;
            const ssize_t got = recv(from, chunk, sizeof chunk, 0);
            if (got <= 0) {
                // One side finished: the other learns it, and the relay ends when the origin has
                // (noted before the browser learns it).
                if (side == 1)
                    end();
                shutdown(to, SHUT_WR);
                (side == 0 ? clientOpen : upstreamOpen) = false;
                if (side == 1)
                    return;
                continue;
            }
            if (side == 1 && got > closingBytes)
                lastData = std::chrono::steady_clock::now();
            noteBytes(originKey, got);
            bool overCap = false;
            {
                std::lock_guard lock(mutex_);
                if (record_.totalBytes > limits_.maxBytes) {
                    record_.capsMet.insert("transfer_byte_cap");
                    overCap = true;
                }
            }
            if (overCap)
                return end();
            if (!sendAll(to, chunk, static_cast<std::size_t>(got))) {
                if (side == 0)
                    end();  // the server would take no more
                return;
            }
        }
    }
    end();
}

}  // namespace gw::scanner
