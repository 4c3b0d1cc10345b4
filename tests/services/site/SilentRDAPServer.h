// An RDAP server that takes every connection and never says a word, for the site's tests of
// lookups that hang: on 127.0.0.1, a port of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gw::test {

// A lookup from it ends only at the site's RDAP timeout, or when the server goes (stop() closes
// what it holds).
class SilentRDAPServer {
public:
    SilentRDAPServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1024) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("silent server: no listening socket");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { hold(); });
    }
    ~SilentRDAPServer() { stop(); }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/rdap/"; }
    // Connections taken so far.
    std::size_t taken() const { return taken_; }
    void stop() {
        if (!thread_.joinable()) return;
        ::shutdown(listener_, SHUT_RDWR);  // ends the wait for the next connection
        thread_.join();
        ::close(listener_);
    }

private:
    void hold() {
        std::vector<int> held;
        for (;;) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, -1) < 0 && errno == EINTR) continue;
            if ((waiting.revents & (POLLHUP | POLLERR)) != 0) break;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
                break;
            }
            held.push_back(connection);
            ++taken_;
        }
        for (const int connection : held) ::close(connection);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> taken_{0};
    std::thread thread_;
};

}  // namespace gw::test
