// A caller of bench/site_load's TLS rounds: a TLS connection to 127.0.0.1 from a loopback address of
// the bench's choosing, its handshake made (the certificate is not checked: the bench measures the
// server, not the trust in it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace gw::bench {

struct LoopbackTLSCaller {
    int fd = -1;
    SSL* ssl = nullptr;

    explicit operator bool() const { return ssl != nullptr; }
    void close() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
        ssl = nullptr;
        fd = -1;
    }

    // From `source` to 127.0.0.1:`port`; with `limit`, each wait of the socket (the handshake's
    // and later ones) has that long. One that fails is closed (false).
    static LoopbackTLSCaller open(SSL_CTX* context, int port, const std::string& source,
                                  std::chrono::seconds limit = std::chrono::seconds(0)) {
        LoopbackTLSCaller caller;
        caller.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (caller.fd < 0) return caller;
        const int one = 1;
        ::setsockopt(caller.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        if (limit.count() > 0) {
            ::setsockopt(caller.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const timeval time{static_cast<time_t>(limit.count()), 0};
            ::setsockopt(caller.fd, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof time);
            ::setsockopt(caller.fd, SOL_SOCKET, SO_SNDTIMEO, &time, sizeof time);
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        caller.ssl = SSL_new(context);
        if (::bind(caller.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(caller.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || !caller.ssl ||
            SSL_set_fd(caller.ssl, caller.fd) != 1 || SSL_connect(caller.ssl) != 1) {
            ERR_clear_error();
            caller.close();
        }
        return caller;
    }
};

}  // namespace gw::bench
