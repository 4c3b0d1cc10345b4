// The caps on a service's open connections: so many at once overall, and so many from one caller
// (CallerAddress: a peer address, an IPv6 peer by its /64). A connection holds a Ticket for as
// long as it is open; one that would go over a cap gets none and is closed as it comes. Refusals
// are logged, at most one line a minute.
//
// Each open connection costs a file descriptor: reserveFiles() raises the process's soft limit on
// open files to what the cap needs (never past the hard limit) and refuses a cap the hard limit
// cannot hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace gw::services {

class ConnectionCaps {
public:
    // Descriptors kept for what is not a connection: the store, the log, a visit's pipes.
    static constexpr std::size_t otherFiles = 256;

    ConnectionCaps(std::size_t total, std::size_t perCaller);
    ConnectionCaps(const ConnectionCaps&) = delete;
    ConnectionCaps& operator=(const ConnectionCaps&) = delete;

    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();

        // The caller it was admitted as (CallerAddress::callerOf of its address).
        const std::string& caller() const { return caller_; }

    private:
        friend class ConnectionCaps;
        Ticket(ConnectionCaps* caps, std::string caller) : caps_(caps), caller_(std::move(caller)) {}
        ConnectionCaps* caps_ = nullptr;
        std::string caller_;
    };

    // A ticket for a new connection from `address` (a peer address), or nothing when either cap is
    // reached.
    std::optional<Ticket> admit(const std::string& address);
    std::size_t open() const;

    // Throws ConfigurationError when the hard limit on open files cannot hold `connections`.
    static void reserveFiles(std::size_t connections);

private:
    void release(const std::string& caller);

    const std::size_t total_;
    const std::size_t perCaller_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> byCaller_;
    std::size_t refused_ = 0;  // since the last line about them
    std::chrono::steady_clock::time_point lastLine_{};
};

}  // namespace gw::services
