// An RDAP server that takes every connection and never answers, for the site's tests of lookups
// that hang: on 127.0.0.1, a port of its own. Silent, it never says a word (a lookup waits in its
// TLS handshake); with a certificate, it shakes hands, reads the request, and then says nothing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestCertificateAuthority.h"

namespace gw::test {

// A lookup from it ends only at the site's RDAP timeout, or when the server goes (stop() closes
// what it holds).
class SilentRDAPServer {
public:
    SilentRDAPServer() { listen(); }
    // Shakes hands with a certificate from `authority` for 127.0.0.1 and reads each request first.
    explicit SilentRDAPServer(const TestCertificateAuthority& authority) {
        const auto issued = authority.issueServerCertificate({"localhost"}, {"127.0.0.1"});
        context_ = SSL_CTX_new(TLS_server_method());
        BIO* certificate = BIO_new_mem_buf(issued.certificatePEM.data(), static_cast<int>(issued.certificatePEM.size()));
        BIO* key = BIO_new_mem_buf(issued.privateKeyPEM.data(), static_cast<int>(issued.privateKeyPEM.size()));
        X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
        EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        const bool loaded = x509 && privateKey && SSL_CTX_use_certificate(context_, x509) == 1 &&
                            SSL_CTX_use_PrivateKey(context_, privateKey) == 1;
        X509_free(x509);
        EVP_PKEY_free(privateKey);
        BIO_free(certificate);
        BIO_free(key);
        if (!loaded) throw std::runtime_error("silent server: no certificate");
        listen();
    }
    ~SilentRDAPServer() {
        stop();
        if (context_) SSL_CTX_free(context_);
    }
    SilentRDAPServer(const SilentRDAPServer&) = delete;
    SilentRDAPServer& operator=(const SilentRDAPServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/rdap/"; }
    // Connections taken so far.
    std::size_t taken() const { return taken_; }
    // Requests read so far (with a certificate).
    std::size_t read() const { return read_; }
    void stop() {
        if (!thread_.joinable()) return;
        ::shutdown(listener_, SHUT_RDWR);  // ends the wait for the next connection
        thread_.join();
        ::close(listener_);
        {
            std::lock_guard lock(mutex_);
            for (const int connection : held_) ::shutdown(connection, SHUT_RDWR);  // ends the handshakes and reads
        }
        for (auto& talker : talkers_) talker.join();
        for (const int connection : held_) ::close(connection);
    }

private:
    void listen() {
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

    void hold() {
        for (;;) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, -1) < 0 && errno == EINTR) continue;
            if ((waiting.revents & (POLLHUP | POLLERR)) != 0) break;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
                break;
            }
            std::lock_guard lock(mutex_);
            held_.push_back(connection);
            ++taken_;
            if (context_) talkers_.emplace_back([this, connection] { listenSilently(connection); });
        }
    }

    // The handshake and the request's first bytes, then nothing until the stop.
    void listenSilently(int connection) {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, connection);
        char buffer[4096];
        if (SSL_accept(ssl) == 1 && SSL_read(ssl, buffer, sizeof buffer) > 0) {
            ++read_;
            while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
            }
        }
        ERR_clear_error();
        SSL_free(ssl);
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> taken_{0};
    std::atomic<std::size_t> read_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> held_;
    std::vector<std::thread> talkers_;
};

}  // namespace gw::test
