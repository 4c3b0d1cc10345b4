// The callers of bench/site_load's flood round: IDLE connections over TLS that make their handshake
// and then send nothing, then FETCHERS over TLS that each ask for PATH once and read nothing of the
// answer. The connections come from many loopback addresses, 50 from each (below a server's
// per-caller cap), in turn. Once all are open and every fetcher's request is sent, it holds them for
// HOLD seconds, prints what it opened and how long the opening took, closes them all and exits.
//
//   site_flood_callers PORT PATH IDLE FETCHERS HOLD
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Caller {
    int fd = -1;
    SSL* ssl = nullptr;
};

// A TLS connection from `source` to 127.0.0.1:port, its handshake made (the certificate is not
// checked: the bench measures the servers, not the trust in them).
Caller open(SSL_CTX* context, int port, const std::string& source) {
    Caller caller;
    caller.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (caller.fd < 0) return caller;
    const int one = 1;
    ::setsockopt(caller.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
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
        if (caller.ssl) SSL_free(caller.ssl);
        ::close(caller.fd);
        return {};
    }
    return caller;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: site_flood_callers PORT PATH IDLE FETCHERS HOLD\n";
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int idle = std::atoi(argv[3]);
    const int fetchers = std::atoi(argv[4]);
    const int hold = std::atoi(argv[5]);
    std::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    std::vector<Caller> callers;
    int number = 0;
    const auto source = [&number] {
        const int block = number++ / 50;
        return "127.1." + std::to_string(block / 250) + "." + std::to_string(1 + block % 250);
    };
    const auto started = std::chrono::steady_clock::now();
    int idleOpen = 0;
    for (int i = 0; i < idle; ++i) {
        const Caller caller = open(context, port, source());
        if (caller.ssl) {
            callers.push_back(caller);
            ++idleOpen;
        }
    }
    int fetching = 0;
    for (int i = 0; i < fetchers; ++i) {
        const Caller caller = open(context, port, source());
        if (!caller.ssl) continue;
        callers.push_back(caller);
        if (SSL_write(caller.ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size()))
            ++fetching;
        ERR_clear_error();
    }
    const double opening = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::seconds(hold));
    std::cout << idleOpen << " idle and " << fetching << " fetching opened in " << static_cast<int>(opening * 10) / 10.0
              << " s" << std::endl;
    for (const Caller& caller : callers) {
        SSL_free(caller.ssl);
        ::close(caller.fd);
    }
    SSL_CTX_free(context);
    return 0;
}
