// The caps on a service's open connections: so many at once overall, and so many from one caller
// (CallerAddress: a peer address, an IPv6 peer by its /64). A connection holds a Ticket for as
// long as it is open; one that would go over a cap gets none and is closed as it comes.
//
// At the overall cap the places are shared by the rule of GiveWayOrder, each caller holding the
// connections it has open: a new connection is let in when an open one gives way to it, of the
// caller holding the most, provided that caller holds more than the new one's does; the rest are
// refused. A connection tells its ticket what it does: the bytes of a request as they come (what
// it earns), and when its request is whole and at work (it then never gives way) or done with. A
// connection that opens, or that awaits its next request, counts as having just brought
// `openingCredit` bytes (a second's worth at the floor rate): one quiet since is quiet for longer
// than a new connection, and a caller whose connection would hold as much as the caller holding the
// most takes none of that caller's places that earn more than a new connection does. Bytes that wait
// in a connection's socket, sent but not yet read on its lane, count as come when it would give way
// (a question to the system for the one picked, and a few more at most if it has some).
//
// While a connection that gives way closes (on its own lane), the count may stand above the cap:
// by at most `givingWay` for callers that hold some already, and by `newcomers` more for callers
// that hold none and had no connection give way lately (`lately`), so that connections giving way
// to a crowd that reconnects never shut out a caller who comes fresh. Refusals, and connections
// that gave way to new ones, are logged a minute after the first of either (or when the service
// stops), one line counting every one of them, so at most one line a minute.
//
// Each open connection costs a file descriptor: reserveFiles() raises the process's soft limit on
// open files to what the cap needs, with the connections giving way and the sockets accepted but
// not yet admitted beside it (never past the hard limit), and refuses a cap the hard limit cannot
// hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "services/common/GiveWayOrder.h"

namespace gw::services {

class ConnectionCaps {
    struct Entry;
    struct Part;

public:
    using Clock = std::chrono::steady_clock;
    // Descriptors kept for what is not a connection: the store, the log, a visit's pipes.
    static constexpr std::size_t otherFiles = 256;
    // Connections that may be admitted beyond the overall cap while as many give way; and beyond
    // those, for callers that hold none.
    static constexpr std::size_t givingWay = 64;
    static constexpr std::size_t newcomers = 64;
    // Sockets the listener may have accepted that are not yet admitted or refused.
    static constexpr std::size_t accepting = 64;
    // A request body that at its pace ends within this is about to finish, and never gives way.
    static constexpr std::chrono::seconds finishingWithin{2};

    ConnectionCaps(std::size_t total, std::size_t perCaller, std::size_t openingCredit = 500);
    ConnectionCaps(const ConnectionCaps&) = delete;
    ConnectionCaps& operator=(const ConnectionCaps&) = delete;

    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();

        // The caller it was admitted as (CallerAddress::callerOf of its address).
        const std::string& caller() const;

        // How its connection is told to give way (called from any thread, never under the caps'
        // lock: it hands the news to the connection's lane, where the connection closes unless
        // its request is at work), and its socket's descriptor (-1: none to ask). Until it is
        // told, the connection never gives way; once it is, it may, as it does from then on.
        void whenToGiveWay(std::function<void()> told, int descriptor = -1);
        // `bytes` of a request (or of a TLS handshake) came at `at`; `rest`: of a body, what it
        // states that is still to come (0: none, or not known).
        void came(std::size_t bytes, Clock::time_point at, std::size_t rest = 0);
        // Its request is whole and at work (being worked on or answered): it never gives way.
        void atWork();
        // It awaits a request (or reads one): it may give way again.
        void awaiting();

    private:
        friend class ConnectionCaps;
        Ticket(ConnectionCaps* caps, std::unique_ptr<Entry> entry);
        ConnectionCaps* caps_ = nullptr;
        std::unique_ptr<Entry> entry_;
    };

    // A ticket for a new connection from `address` (a peer address), or nothing when either cap is
    // reached. At the overall cap (the caller's own below its cap, and room above it for one giving
    // way), an open connection gives way to it as GiveWayOrder says, and is told so once the caps'
    // lock is let go; when none may, it is refused.
    std::optional<Ticket> admit(const std::string& address);
    // How long a caller whose connection gave way counts as reconnecting, not fresh, and for how
    // many callers at most (the longest ago forgotten first).
    static constexpr std::chrono::seconds lately{10};
    static constexpr std::size_t rememberedCallers = 16 * 1024;
    std::size_t open() const;
    // Logs the refusals and the connections that gave way not yet logged: once a minute has passed
    // since the first of them, or now when `now` (the service stops).
    void logRefusals(bool now = false);

    // Throws ConfigurationError when the hard limit on open files cannot hold `connections`.
    static void reserveFiles(std::size_t connections);

private:
    // What a connection earns is the bytes of its last second or so.
    static constexpr std::chrono::seconds earningsMemory{1};
    struct Entry : GiveWayOrder::Entry {
        Entry() { earnings = Earnings(earningsMemory); }
        Part* part = nullptr;
        std::function<void()> told;
        int descriptor = -1;
        bool atWork = false;
        bool leaving = false;  // told to give way, and not at work or awaiting since
    };
    struct Part : GiveWayOrder::Caller {
        std::string caller;
        std::size_t open = 0;
    };

    void release(Entry& entry);
    // With the mutex held.
    static constexpr int looks = 4;
    Entry* giving(Clock::time_point now, std::size_t wouldHold, const Earnings& asking);
    void place(Entry& entry, Clock::time_point now, std::size_t rest);
    void gaveWay(const std::string& caller, Clock::time_point now);
    bool reconnecting(const std::string& caller, Clock::time_point now) const;
    // The line about the refusals since the last one, when one is due.
    std::string refusalLine(bool now);
    std::size_t events() const { return refused_ + gaveWay_; }

    const std::size_t total_;
    const std::size_t perCaller_;
    const std::size_t openingCredit_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, Part> byCaller_;
    GiveWayOrder order_;  // the connections that may give way
    // Callers whose connection gave way lately, and when; the oldest first.
    std::unordered_map<std::string, Clock::time_point> gaveWayLately_;
    std::deque<std::pair<std::string, Clock::time_point>> gaveWayOrder_;
    std::size_t refused_ = 0;  // since the last line about them
    std::size_t gaveWay_ = 0;  // admitted as one gave way to them, likewise
    Clock::time_point firstEvent_{};  // the first of either
};

}  // namespace gw::services
