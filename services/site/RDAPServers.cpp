/*
 * Decides for each lookup whether it runs now, waits in its server's queue or is turned away, and
 * passes those that run to the event loop. A lookup that ends frees its slot, and the same locked
 * step picks the next ones by caller. The counts, queues and turns change only under the mutex;
 * answers are gathered in a list there and delivered after it is released, so a callback may ask
 * again without deadlock. Stopping empties the queues first and then ends the loop.
 */
#include "services/site/RDAPServers.h"

#include <algorithm>

#include "services/common/ServiceLog.h"

namespace gw::services::site {

namespace {

// Outcomes carry these as views, so they must be literals that outlive any lookup.
constexpr std::string_view stopping = "the site is stopping";
constexpr std::string_view heldDown = "its RDAP server is held down";
constexpr std::string_view queueFull = "its RDAP server's queue is full";
constexpr std::string_view turnLate = "its turn did not come in time";

RDAPLookup::Outcome unavailable(std::string_view why) {
    return {RDAPLookup::Kind::unavailable, 0, why};
}

}  // namespace

RDAPServers::RDAPServers(RDAPLookup lookup, Limits limits) : lookup_(std::move(lookup)), limits_(limits) {}

// Work on the loop captures this object, so the loop has to end before the members go. After an
// earlier stop() this does nothing.
RDAPServers::~RDAPServers() { stop(); }

// A snapshot only: the state may change once the lock is released, so lookUp() decides again. A
// domain without a server gives nothing here because it is answered as failed, not unavailable.
std::string_view RDAPServers::refusal(std::string_view domain, std::string_view caller) const {
    const std::string& origin = lookup_.serverOrigin(domain);
    if (origin.empty()) return {};
    std::lock_guard lock(mutex_);
    if (stopped_) return stopping;
    const auto found = servers_.find(origin);
    if (found == servers_.end()) return {};
    return refusalLocked(found->second, caller, Clock::now());
}

std::string_view RDAPServers::refusalLocked(const Server& server, std::string_view caller, Clock::time_point now) const {
    if (server.heldUntil > now) return heldDown;
    // A free slot is not enough while others are queued, or a newcomer would overtake them.
    if (server.queued == 0 && server.running < limits_.lookupsPerServer) return {};
    if (server.queued < limits_.queuedPerServer) return {};
    // The queue is full: its caller holding the most gives way to a caller holding less.
    const auto own = server.callers.find(std::string(caller));
    const std::size_t held = own == server.callers.end() ? 0 : own->second.queued.size();
    // With a full queue of 64 where A holds 40 and B 24, a newcomer from B (24 < 40) or from a
    // caller with none gets in, and one from A (40 >= 40) is refused. Nobody holds anything when
    // the queue limit is 0, which also refuses.
    if (server.byHeld.empty() || held >= server.byHeld.rbegin()->first) return queueFull;
    return {};
}

void RDAPServers::lookUp(std::string domain, std::string caller, std::function<bool()> callerLeft,
                         RDAPLookup::Done done) {
    // Refers to the lookup's own map, not to `domain`, so it stays valid after the move below.
    const std::string& origin = lookup_.serverOrigin(domain);
    // No https server is named for it: nothing to ask, as the lookup itself would find.
    if (origin.empty()) return done({});
    auto pending = std::make_shared<Pending>();
    pending->domain = std::move(domain);
    pending->caller = std::move(caller);
    pending->callerLeft = std::move(callerLeft);
    pending->done = std::move(done);
    Ended ended;
    bool kick = false, watchAges = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            ended.emplace_back(pending, unavailable(stopping));
        } else {
            // Created at the first lookup. Entries are not erased, and an unordered_map keeps its
            // elements in place when it grows, so the pointer kept in the pending lookup stays
            // good.
            Server& server = servers_[origin];
            server.origin = origin;
            pending->server = &server;
            const auto now = Clock::now();
            if (const auto why = refusalLocked(server, pending->caller, now); !why.empty()) {
                ended.emplace_back(pending, unavailable(why));
            } else if (server.queued == 0 && server.running < limits_.lookupsPerServer) {
                // Counted now, not when the loop begins it, so that other threads cannot take the
                // same slot in between.
                ++server.running;
                starting_.push_back(pending);
                // Only the first one in an empty list posts a task; that task takes the whole
                // list, including those added before it runs.
                kick = starting_.size() == 1;
            } else {
                enqueue(server, pending, now, ended);
                // One timer serves all queues. If it is already waiting, it waits for an older
                // lookup, whose deadline comes no later than this one's.
                watchAges = !std::exchange(expiring_, true);
            }
        }
    }
    finish(ended);
    if (kick) {
        loop_.post([this] {
            std::vector<std::shared_ptr<Pending>> starting;
            {
                std::lock_guard lock(mutex_);
                starting.swap(starting_);
            }
            begin(std::move(starting));
        });
    }
    if (watchAges) loop_.post([this] { expire(); });
}

void RDAPServers::enqueue(Server& server, const std::shared_ptr<Pending>& pending, Clock::time_point now,
                          Ended& ended) {
    if (server.queued >= limits_.queuedPerServer) {
        // Full (refusalLocked let the newcomer in): the caller holding the most gives way.
        const std::string most = server.byHeld.rbegin()->second;
        const auto caller = server.callers.find(most);
        ended.emplace_back(unqueue(server, caller, std::prev(caller->second.queued.end())), unavailable(queueFull));
    }
    pending->queuedAt = now;
    pending->queued = true;
    Caller& caller = server.callers[pending->caller];
    const std::size_t held = caller.queued.size();
    // The count is part of the set's key, so the entry is replaced: a caller going from 2 to 3
    // changes {2, name} to {3, name}. For a first lookup the erase finds nothing.
    server.byHeld.erase({held, pending->caller});
    server.byHeld.emplace(held + 1, pending->caller);
    caller.queued.push_back(pending);
    ++server.queued;
    // A caller stands in the turns at most once, however many lookups it queues; otherwise a large
    // caller would get more turns.
    if (!caller.inTurn) {
        caller.inTurn = true;
        server.turns.push_back(pending->caller);
    }
    // Clears finished entries from the front so the list does not pile up between two runs of
    // expire().
    while (!byAge_.empty()) {
        const auto first = byAge_.front().lock();
        if (first && first->queued) break;
        byAge_.pop_front();
    }
    byAge_.push_back(pending);
}

// Keeps the count, the set and the queue in step. It may erase the caller's entry, so the iterator
// must not be used afterwards. An emptied caller still in the turns is left for nextTurns() to
// remove.
std::shared_ptr<RDAPServers::Pending> RDAPServers::unqueue(Server& server, Callers::iterator caller,
                                                           std::deque<std::shared_ptr<Pending>>::iterator which) {
    auto& queued = caller->second.queued;
    const std::size_t held = queued.size();
    server.byHeld.erase({held, caller->first});
    if (held > 1) server.byHeld.emplace(held - 1, caller->first);
    std::shared_ptr<Pending> taken = std::move(*which);
    queued.erase(which);
    taken->queued = false;
    --server.queued;
    if (queued.empty() && !caller->second.inTurn) server.callers.erase(caller);
    return taken;
}

// Takes one lookup per caller and then sends that caller to the back: with a1 and a2 queued by A
// and b1 by B, the order is a1, b1, a2.
void RDAPServers::nextTurns(Server& server, std::vector<std::shared_ptr<Pending>>& starting) {
    while (server.running < limits_.lookupsPerServer && !server.turns.empty()) {
        const std::string name = std::move(server.turns.front());
        server.turns.pop_front();
        auto caller = server.callers.find(name);
        if (caller == server.callers.end()) continue;
        // Cleared before unqueue(), which erases an emptied caller only when it is not in the
        // turns; hence the second find below.
        caller->second.inTurn = false;
        // Its lookups were displaced or ran out of time, so its turn passes without using a slot.
        if (caller->second.queued.empty()) {
            server.callers.erase(caller);
            continue;
        }
        starting.push_back(unqueue(server, caller, caller->second.queued.begin()));
        ++server.running;
        // Its next lookup waits for the other callers' turns.
        caller = server.callers.find(name);
        if (caller != server.callers.end()) {
            caller->second.inTurn = true;
            server.turns.push_back(name);
        }
    }
}

// Leaves the running count alone, since those lookups still end through ended(). Their later
// timeouts can extend the hold but never shorten it.
void RDAPServers::holdDown(Server& server, Clock::time_point now, Ended& ended) {
    server.heldUntil = std::max(server.heldUntil, now + limits_.holdDown);
    for (auto caller = server.callers.begin(); caller != server.callers.end();) {
        for (auto& pending : caller->second.queued) {
            pending->queued = false;
            ended.emplace_back(std::move(pending), unavailable(heldDown));
        }
        caller = server.callers.erase(caller);
    }
    server.turns.clear();
    server.byHeld.clear();
    server.queued = 0;
}

// Must run without the mutex. Each callback is moved out before its call, so its captures are
// released even if the loop still holds the lookup, and a second answer would find nothing to
// call.
void RDAPServers::finish(Ended& ended) {
    for (auto& [pending, outcome] : ended) {
        RDAPLookup::Done done = std::move(pending->done);
        pending->done = nullptr;
        pending->callerLeft = nullptr;
        if (done) done(outcome);
    }
    ended.clear();
}

void RDAPServers::begin(std::vector<std::shared_ptr<Pending>> starting) {
    for (auto& pending : starting) {
        // A caller that has left is told nothing, and its server is asked nothing for it.
        if (pending->callerLeft && pending->callerLeft()) {
            // Goes through ended() because the lookup already counts as running and its slot must
            // be given back.
            ended(pending, {RDAPLookup::Kind::callerLeft});
            continue;
        }
        lookup_.lookUp(loop_, pending->domain,
                       [this, pending](const RDAPLookup::Outcome& outcome) { ended(pending, outcome); });
    }
}

void RDAPServers::ended(const std::shared_ptr<Pending>& pending, const RDAPLookup::Outcome& outcome) {
    Ended answered;
    answered.emplace_back(pending, outcome);
    std::vector<std::shared_ptr<Pending>> starting;
    std::string held;
    {
        std::lock_guard lock(mutex_);
        Server& server = *pending->server;
        --server.running;
        if (!stopped_) {
            if (outcome.kind == RDAPLookup::Kind::timedOut) {
                const auto now = Clock::now();
                // Set only when a hold begins, so several lookups timing out together log one
                // line.
                if (server.heldUntil <= now) held = server.origin;
                holdDown(server, now, answered);
            }
            // After a hold the turns are empty, so this starts nothing. Other failures do not hold
            // the server, and its queue moves on.
            nextTurns(server, starting);
        }
    }
    if (!held.empty()) {
        ServiceLog::line("rdap: " + held + " is held down for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits_.holdDown).count()) +
                         " s: a lookup from it timed out");
    }
    finish(answered);
    begin(std::move(starting));
}

void RDAPServers::expire() {
    Ended ended;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // All lookups get the same time and are listed in order of arrival, so the first one not
        // yet due ends the search: with 5 s, one queued at second 10 goes at second 15.
        while (!stopped_ && !byAge_.empty()) {
            const auto pending = byAge_.front().lock();
            if (!pending || !pending->queued) {
                byAge_.pop_front();
                continue;
            }
            if (now < pending->queuedAt + limits_.turnDeadline) break;
            byAge_.pop_front();
            Server& server = *pending->server;
            const auto caller = server.callers.find(pending->caller);
            const auto which = std::find(caller->second.queued.begin(), caller->second.queued.end(), pending);
            ended.emplace_back(unqueue(server, caller, which), unavailable(turnLate));
        }
        if (stopped_ || byAge_.empty()) {
            // Lets the next queued lookup post expire() again.
            expiring_ = false;
        } else {
            // The front was just seen to be queued, and its server's queue owns it under this
            // lock, so the weak pointer cannot be empty.
            expiry_.expires_at(byAge_.front().lock()->queuedAt + limits_.turnDeadline);
            expiry_.async_wait([this](const boost::system::error_code& error) {
                if (!error) expire();
            });
        }
    }
    finish(ended);
}

void RDAPServers::stop() {
    Ended ended;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        // Set under the lock before the queues are emptied, so a lookup arriving later is answered
        // by its own thread and cannot be queued unseen.
        stopped_ = true;
        for (auto& [origin, server] : servers_) {
            for (auto& [name, caller] : server.callers) {
                for (auto& pending : caller.queued) {
                    pending->queued = false;
                    ended.emplace_back(std::move(pending), unavailable(stopping));
                }
            }
            server.callers.clear();
            server.turns.clear();
            server.byHeld.clear();
            server.queued = 0;
        }
        // These were counted as running but not yet begun; a task already posted for them then
        // finds the list empty.
        for (auto& pending : starting_) ended.emplace_back(std::move(pending), unavailable(stopping));
        starting_.clear();
        byAge_.clear();
    }
    finish(ended);
    // The lookups still running end now, answered unavailable on the loop's thread.
    loop_.stop();
}

}  // namespace gw::services::site
