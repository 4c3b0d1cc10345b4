/*
 * Turns one host name into its IPv4 and IPv6 addresses by running an asynchronous c-ares lookup to
 * its end on the calling thread. Each resolve opens its own channel, starts the query with collect
 * as its callback, and polls the channel's sockets until collect reports an end or the time limit
 * passes. The channel is destroyed before the outcome is read, so nothing can write to it
 * afterwards.
 */
#include "services/scanner/NameResolver.h"

#include <ares.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace gw::scanner {

namespace {

// c-ares wants one library initialisation per process before any channel.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// Lives on resolve's stack. done ends the polling loop whatever the result; ok is set only when at
// least one address was kept.
struct Outcome {
    bool done = false;
    bool ok = false;
    std::vector<ResolvedAddress> answers;
};

// c-ares may call this from ares_getaddrinfo itself, from ares_process_fd or from ares_destroy.
// The result belongs to the callback, so each path that has one frees it.
void collect(void* argument, int status, int /*timeouts*/, ares_addrinfo* result) {
    auto* outcome = static_cast<Outcome*>(argument);
    outcome->done = true;
    if (status != ARES_SUCCESS || !result) {
        if (result)
            ares_freeaddrinfo(result);
        return;
    }
    for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
        ResolvedAddress answer;
        if (node->ai_family == AF_INET && node->ai_addr) {
            answer.address.family = AF_INET;
            std::memcpy(answer.address.bytes, &reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr, 4);
        } else if (node->ai_family == AF_INET6 && node->ai_addr) {
            answer.address.family = AF_INET6;
            std::memcpy(answer.address.bytes, &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        // A negative time to live becomes 0; cast directly, -1 would turn into 4294967295 seconds.
        answer.ttlSeconds = node->ai_ttl > 0 ? static_cast<std::uint32_t>(node->ai_ttl) : 0;
        // Only addresses are compared, so a repeat is dropped with its time to live: the same
        // address with 300 and then 60 keeps 300.
        const bool seen = std::any_of(outcome->answers.begin(), outcome->answers.end(),
                                      [&](const ResolvedAddress& known) { return known.address == answer.address; });
        if (!seen)
            outcome->answers.push_back(answer);
    }
    outcome->ok = !outcome->answers.empty();
    ares_freeaddrinfo(result);
}

}  // namespace

NameResolver::NameResolver(std::vector<std::string> servers, std::chrono::milliseconds timeout)
    : servers_(std::move(servers)), timeout_(timeout) {}

std::optional<std::vector<ResolvedAddress>> NameResolver::resolve(const std::string& hostname) const {
    initialiseOnce();
    ares_options options{};
    // This is the wait for a try, not for the whole lookup, which the deadline below bounds: the
    // default 5000 ms gives 2000 here, while 800 stays 800.
    options.timeout = static_cast<int>(std::min<long long>(timeout_.count(), 2000));
    options.tries = 2;
    ares_channel channel = nullptr;
    if (ares_init_options(&channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
        return std::nullopt;
    if (!servers_.empty()) {
        std::string list;
        for (const std::string& server : servers_)
            list += (list.empty() ? "" : ",") + server;
        if (ares_set_servers_ports_csv(channel, list.c_str()) != ARES_SUCCESS) {
            ares_destroy(channel);
            return std::nullopt;
        }
    }
    Outcome outcome;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    // Without this flag c-ares sorts the addresses, for which it opens sockets towards them.
    hints.ai_flags = ARES_AI_NOSORT;
    ares_getaddrinfo(channel, hostname.c_str(), nullptr, &hints, collect, &outcome);

    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (!outcome.done) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(mask, i))
                events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(mask, i))
                events |= POLLOUT;
            if (events)
                fds[count++] = pollfd{sockets[i], events, 0};
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // Short waits let c-ares run its retry timers between polls: with 250 ms left and no
        // traffic, the waits are about 100, 100 and 50.
        const int wait = static_cast<int>(std::min<long long>(left.count(), 100));
        const int ready = count ? poll(fds, count, wait) : (ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD), 0);
        if (ready <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // let c-ares run its timers
            // With no socket to watch, this pause keeps the loop from spinning.
            if (!count && !outcome.done)
                poll(nullptr, 0, wait);
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Errors and hang-ups are passed on as readable, so that c-ares meets the failure when
            // it reads.
            const ares_socket_t readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
            const ares_socket_t writable = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
            if (readable != ARES_SOCKET_BAD || writable != ARES_SOCKET_BAD)
                ares_process_fd(channel, readable, writable);
        }
    }
    ares_destroy(channel);  // a query still pending is answered (cancelled) before this returns
    // A lookup cut off by the deadline ends here too: destroying the channel calls collect with a
    // failure status, which leaves ok false.
    if (!outcome.ok)
        return std::nullopt;
    return outcome.answers;
}

}  // namespace gw::scanner
