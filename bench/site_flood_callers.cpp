// The callers of bench/site_load's flood round: IDLE connections over TLS that make their handshake
// and then send nothing, then FETCHERS over TLS that each ask for PATH once and read nothing of the
// answer, each kind opened by four threads at once. The connections come from many loopback
// addresses, 50 from each (below a server's per-caller cap). Once all are open and every fetcher's
// request is sent, it holds them for HOLD seconds, prints what it opened and how long the opening
// took, closes them all and exits.
//
//   site_flood_callers PORT PATH IDLE FETCHERS HOLD
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/LoopbackTLSCaller.h"

using Caller = gw::bench::LoopbackTLSCaller;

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
    std::mutex mutex;
    int idleOpen = 0;
    int fetching = 0;
    // Opens `count` connections numbered from `first` (their number names their address), over
    // four threads; a fetcher sends its request at once.
    const auto openAll = [&](int first, int count, bool fetcher) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = t; i < count; i += 4) {
                    const int block = (first + i) / 50;
                    const Caller caller =
                        Caller::open(context, port, "127.1." + std::to_string(block / 250) + "." + std::to_string(1 + block % 250));
                    if (!caller.ssl) continue;
                    const bool sent = fetcher && SSL_write(caller.ssl, request.data(), static_cast<int>(request.size())) ==
                                                     static_cast<int>(request.size());
                    ERR_clear_error();
                    std::lock_guard lock(mutex);
                    callers.push_back(caller);
                    if (!fetcher) ++idleOpen;
                    else if (sent) ++fetching;
                }
            });
        }
        for (auto& thread : threads) thread.join();
    };
    const auto started = std::chrono::steady_clock::now();
    openAll(0, idle, false);
    openAll(idle, fetchers, true);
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
