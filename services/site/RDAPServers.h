// The RDAP servers as the site asks them: every lookup runs on one event loop (CurlEventLoop), so
// a lookup that waits holds a socket, never a thread, and each server (by its origin) has bounds
// of its own, so that however many servers hang, each holds only its own domains:
//   - at most `lookupsPerServer` of its lookups run at once; the rest wait in its queue, taking
//     their turns by caller (a caller's first lookup goes before another caller's next one);
//   - its queue holds at most `queuedPerServer`. When it is full, the caller holding the most of
//     it gives way (its latest lookup is answered unavailable) to a newcomer whose caller holds
//     less; a newcomer whose caller holds the most is refused itself. A crowd then cannot keep a
//     server's queue from a caller that asks for one domain;
//   - a lookup whose turn has not come within `turnDeadline` is answered unavailable, and one
//     whose caller has left when its turn comes is dropped without asking;
//   - a server whose lookup timed out is held down for `holdDown`: meanwhile its queue is
//     answered unavailable, and so is every new lookup of its domains, at once. The lookups it
//     still has running end at their own deadlines; a server that answers slowly but in time is
//     never held down.
// "Unavailable" asks nothing of the server and leaves nothing to remember: the caller is told to
// come back later.
//
// Lock: one mutex for the servers' counts and queues, taken by the threads that ask (briefly,
// never around a socket or a call out) and by the loop; the lookups' own ends (`done`) are called
// with it let go.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/site/CurlEventLoop.h"
#include "services/site/RDAPLookup.h"

namespace gw::services::site {

class RDAPServers {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::size_t lookupsPerServer = 16;
        std::size_t queuedPerServer = 64;
        Clock::duration turnDeadline = std::chrono::seconds(5);
        Clock::duration holdDown = std::chrono::seconds(60);
    };

    RDAPServers(RDAPLookup lookup, Limits limits);
    ~RDAPServers();
    RDAPServers(const RDAPServers&) = delete;
    RDAPServers& operator=(const RDAPServers&) = delete;

    // From any thread: why a lookup of the domain for the caller would be answered unavailable
    // now (what a log line may say), or nothing when it would be taken.
    std::string_view refusal(std::string_view domain, std::string_view caller) const;
    // From any thread: looks the domain up for the caller. `done` is called once: on the loop's
    // thread, or on this one when the lookup is answered at once (no server, or unavailable).
    // `callerLeft` is asked, on the loop's thread, as the lookup's turn comes.
    void lookUp(std::string domain, std::string caller, std::function<bool()> callerLeft, RDAPLookup::Done done);

    // Once: lookups running or queued are answered unavailable, and so is each one after it; the
    // loop ends. Every `done` has been called (and let go) when it returns.
    void stop();

private:
    struct Server;
    struct Pending {
        std::string domain;
        std::string caller;
        std::function<bool()> callerLeft;
        RDAPLookup::Done done;
        Server* server = nullptr;
        Clock::time_point queuedAt{};
        bool queued = false;  // in its server's queue
    };
    using Ended = std::vector<std::pair<std::shared_ptr<Pending>, RDAPLookup::Outcome>>;
    // A caller's queued lookups at one server, oldest first.
    struct Caller {
        std::deque<std::shared_ptr<Pending>> queued;
        bool inTurn = false;  // in its server's turns
    };
    using Callers = std::unordered_map<std::string, Caller>;
    struct Server {
        std::string origin;
        std::size_t running = 0;
        std::size_t queued = 0;
        Callers callers;
        std::deque<std::string> turns;                         // callers with queued lookups, in turn
        std::set<std::pair<std::size_t, std::string>> byHeld;  // (queued, caller), the most last
        Clock::time_point heldUntil{};
    };

    // With the mutex held.
    std::string_view refusalLocked(const Server& server, std::string_view caller, Clock::time_point now) const;
    void enqueue(Server& server, const std::shared_ptr<Pending>& pending, Clock::time_point now, Ended& ended);
    // Takes one of the caller's queued lookups out of its server's queue.
    std::shared_ptr<Pending> unqueue(Server& server, Callers::iterator caller,
                                     std::deque<std::shared_ptr<Pending>>::iterator which);
    // The next lookups whose turns come, now that the server has room; they count as running.
    void nextTurns(Server& server, std::vector<std::shared_ptr<Pending>>& starting);
    void holdDown(Server& server, Clock::time_point now, Ended& ended);

    // Without the mutex: the lookups answered, and those whose turns came asked.
    void finish(Ended& ended);
    void begin(std::vector<std::shared_ptr<Pending>> starting);
    // On the loop: a lookup's exchange ended.
    void ended(const std::shared_ptr<Pending>& pending, const RDAPLookup::Outcome& outcome);
    // On the loop: answers the lookups whose turn deadline passed in the queue, and waits for the
    // next one.
    void expire();

    const RDAPLookup lookup_;
    const Limits limits_;
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::unordered_map<std::string, Server> servers_;  // by origin, as first asked (the bootstrap's)
    // The queued lookups in the order they came (those no longer queued are passed over), for
    // their turn deadline; and whether the loop's timer waits for the first.
    std::deque<std::weak_ptr<Pending>> byAge_;
    bool expiring_ = false;
    // Lookups whose turns came, for the loop to begin.
    std::vector<std::shared_ptr<Pending>> starting_;
    CurlEventLoop loop_;
    boost::asio::steady_timer expiry_{loop_.context()};
};

}  // namespace gw::services::site
