// The caps on a service's open connections: so many at once overall, and so many from one caller
// (CallerAddress: a peer address, an IPv6 peer by its /64). A connection holds a Ticket for as
// long as it is open; one that would go over a cap gets none and is closed as it comes.
//
// At the overall cap, admission keeps a place for callers that hold few: a new connection is let
// in only when an open one that has no request under way gives way to it (the service picks it,
// told how many connections each caller holds, the caller with the most first). A caller that
// holds none takes the place of any such connection; one that holds some, only that of a caller
// holding at least two more than it does. So a caller with none or few takes the place of one from
// a caller with many, and a crowd whose callers hold about as many as each other is refused rather
// than made to close its own connections in turn. While a connection that gives way closes, the
// count may stand above the cap: by at most `givingWay` for callers that hold some already, and by
// `newcomers` more for callers that hold none and had no connection give way lately (`lately`),
// so that connections giving way to a crowd that reconnects never shut out a caller who comes
// fresh. Refusals, and connections that gave way to new ones, are
// logged a minute after the first of either (or when the service stops), one line counting every
// one of them, so at most one line a minute.
//
// Each open connection costs a file descriptor: reserveFiles() raises the process's soft limit on
// open files to what the cap needs, with the connections giving way and the sockets accepted but
// not yet admitted beside it (never past the hard limit), and refuses a cap the hard limit cannot
// hold.
#pragma once

#include <chrono>
#include <deque>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace gw::services {

class ConnectionCaps {
public:
    // Descriptors kept for what is not a connection: the store, the log, a visit's pipes.
    static constexpr std::size_t otherFiles = 256;
    // Connections that may be admitted beyond the overall cap while as many give way; and beyond
    // those, for callers that hold none.
    static constexpr std::size_t givingWay = 64;
    static constexpr std::size_t newcomers = 64;
    // Sockets the listener may have accepted that are not yet admitted or refused.
    static constexpr std::size_t accepting = 64;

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

    // How many connections a caller (as a Ticket names it) has open.
    using Holdings = std::function<std::size_t(const std::string& caller)>;
    // At the overall cap: has an open connection give way to a new one, told how many each caller
    // holds, so that a caller with many makes room before one with few. Only a connection whose
    // caller holds at least `fewest` may be picked; false when none is.
    using MakeRoom = std::function<bool(const Holdings& held, std::size_t fewest)>;

    // A ticket for a new connection from `address` (a peer address), or nothing when either cap is
    // reached. At the overall cap (the caller's own below its cap, and room above it for one giving
    // way), `makeRoom` is asked to have an open connection give way: any, for a caller that holds
    // none, and one of a caller holding at least two more otherwise; when it does, the new one is
    // admitted. It runs under this object's
    // lock, so it may not let go of anything whose end gives a ticket back (a connection): it
    // picks one, and the caller tells it once admit has returned.
    std::optional<Ticket> admit(const std::string& address, const MakeRoom& makeRoom = {});
    // A connection of `caller` (as its Ticket names it) gave way to a new one: for a while, a new
    // connection of that caller counts as reconnecting, not as fresh.
    void gaveWay(const std::string& caller);
    // How long, and for how many callers at most (the longest ago forgotten first).
    static constexpr std::chrono::seconds lately{10};
    static constexpr std::size_t rememberedCallers = 16 * 1024;
    std::size_t open() const;
    // Logs the refusals and the connections that gave way not yet logged: once a minute has passed
    // since the first of them, or now when `now` (the service stops).
    void logRefusals(bool now = false);

    // Throws ConfigurationError when the hard limit on open files cannot hold `connections`.
    static void reserveFiles(std::size_t connections);

private:
    void release(const std::string& caller);

    const std::size_t total_;
    const std::size_t perCaller_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> byCaller_;
    // With the mutex held: the line about the refusals since the last one, when one is due.
    std::string refusalLine(bool now);

    std::size_t events() const { return refused_ + gaveWay_; }
    bool reconnecting(const std::string& caller, std::chrono::steady_clock::time_point now) const;
    // Callers whose connection gave way lately, and when; the oldest first.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> gaveWayLately_;
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> gaveWayOrder_;
    std::size_t refused_ = 0;  // since the last line about them
    std::size_t gaveWay_ = 0;  // admitted as one gave way to them, likewise
    std::chrono::steady_clock::time_point firstEvent_{};  // the first of either
};

}  // namespace gw::services
