// Small loopback helpers for the scanner's tests: a listener that counts every connection made to
// it (and echoes what it gets), a place for the broker's Unix socket, and a client that speaks to
// the broker by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace gw::test {

class CountingListener {
public:
    // Binds address:port (port 0: the system's choice).
    explicit CountingListener(const std::string& address = "127.0.0.1", int port = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &in.sin_addr);
        socklen_t length = sizeof in;
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(fd_, 16) == 0 &&
                 getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &length) == 0;
        port_ = ntohs(in.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0)
                    continue;
                ++connections_;
                char buffer[4096];
                pollfd c{client, POLLIN, 0};
                while (!stop_ && poll(&c, 1, 100) >= 0) {
                    if (!(c.revents & (POLLIN | POLLHUP)))
                        continue;
                    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
                    if (got <= 0 || send(client, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got)
                        break;
                }
                close(client);
            }
        });
    }
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool bound() const { return bound_; }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A folder of its own under /tmp for a broker's socket, removed with it.
class SocketPlace {
public:
    SocketPlace() {
        char folder[] = "/tmp/gw-broker-XXXXXX";
        folder_ = mkdtemp(folder);
    }
    ~SocketPlace() { std::filesystem::remove_all(folder_); }
    std::filesystem::path path() const { return folder_ / "broker.sock"; }

private:
    std::filesystem::path folder_;
};

// A raw connection to a Unix socket (the broker's).
class RawClient {
public:
    explicit RawClient(const std::filesystem::path& socketPath) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        const std::string path = socketPath.string();
        if (path.size() < sizeof un.sun_path) {
            std::memcpy(un.sun_path, path.c_str(), path.size() + 1);
            connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
        }
    }
    ~RawClient() { close(fd_); }
    bool connected() const { return connected_; }
    bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }
    // Reads until the text holds `until` or the peer closes; a peer that does neither is given
    // twenty seconds, which a busy machine needs at worst.
    std::string receive(const std::string& until = "\r\n\r\n") {
        std::string got;
        char buffer[4096];
        while (got.find(until) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0)
                break;
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                peerClosed_ = n == 0;
                peerGone_ = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // Whether the peer closed the connection during the last receive().
    bool peerClosed() const { return peerClosed_; }
    // Whether the peer closed or reset it (a socket closed with what was sent to it unread).
    bool peerGone() const { return peerGone_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool peerClosed_ = false;
    bool peerGone_ = false;
};

}  // namespace gw::test
