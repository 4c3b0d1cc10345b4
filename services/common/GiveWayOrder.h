// Who gives way when a place or room is needed: the rule of fairness by caller (max-min) that the
// connection caps and the byte budget both follow, and the one place it is written.
//
// Each caller (CallerAddress: an address, an IPv6 network by its /64) holds some amount of a shared
// thing (connections, or bytes), in entries (a connection, a body). When a caller asks for more and
// there is none left:
//   - what is at work (a whole request, being worked on or answered) or about to finish (a body
//     that at its pace ends within moments) never gives way;
//   - otherwise the caller holding the most gives way first, its entry that earns least first
//     (Earnings: the one quiet for longest, or slowest over the last seconds); among callers that
//     hold alike, the one whose least entry earns least;
//   - and it gives way only to a caller that, with what it asks for, would hold no more than it
//     does: a newcomer whose caller holds less gets in, one whose caller holds the most is refused
//     (or waits) rather than taking another's place. Where the two would then hold alike, what
//     earns least gives way: a new connection takes the place of one that earns less than a new
//     connection does, and room in bytes goes only to a caller that would hold less than the one
//     giving way, so that two callers never take the same room from each other in turn (but for a
//     body about to finish: its room comes back within moments).
// No flag and no rate decides alone: a crowd keeps its places only by holding less than others
// do, whatever pace it keeps. One floor rate, the settings' `bodyFloorRate`, is all a body must keep
// to stay alive: below it, its deadline passes (ArrivingBody).
//
// Every change and every choice costs O(log n) of the entries: each caller keeps its entries in
// the order they would give way, and the callers are kept in the order theirs would, so the first
// to give way is always at the front. Not thread-safe: its owner's lock guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "services/common/Earnings.h"

namespace gw::services {

class GiveWayOrder {
    struct CallerRank;

public:
    using Clock = std::chrono::steady_clock;
    struct Caller;

    // An entry: something a caller holds that may give way. Its owner derives from it.
    class Entry {
    public:
        Earnings earnings;
        Caller* caller() const { return caller_; }

    private:
        friend class GiveWayOrder;
        enum class Standing { apart, inLine, finishing };
        using Place = std::tuple<double, std::uint64_t, Entry*>;
        Caller* caller_ = nullptr;
        std::uint64_t id_ = 0;
        Standing standing_ = Standing::apart;
        std::set<Place>::iterator inLine_;
        std::multimap<Clock::time_point, Entry*>::iterator finishing_;
    };

    // A caller's holding. Its owner derives from it or holds one.
    class Caller {
    public:
        std::size_t holds() const { return holds_; }

    private:
        friend class GiveWayOrder;
        std::size_t holds_ = 0;
        std::set<Entry::Place> line_;  // its entries that may give way, the one earning least first
        bool ranked_ = false;
        std::set<CallerRank>::iterator rank_;
    };

    GiveWayOrder() = default;
    GiveWayOrder(const GiveWayOrder&) = delete;
    GiveWayOrder& operator=(const GiveWayOrder&) = delete;

    // An entry becomes `caller`'s, apart (it gives way to nobody until lined up).
    void join(Entry& entry, Caller& caller);
    // What the caller holds now.
    void holds(Caller& caller, std::size_t amount);

    // The entry may give way (in its place by what it earns).
    void lineUp(Entry& entry);
    // It never gives way: it is at work, gone, or has nothing to give.
    void setApart(Entry& entry);
    // It is about to finish: it never gives way until `until`, then lines up again (unless told
    // otherwise before).
    void finishing(Entry& entry, Clock::time_point until);
    // Whether `rest` bytes, at `rate` bytes a second, come within `within` from `now`; if so, until
    // when that holds: twice the time they would take (a moment at least), within `within`. A body
    // that stops short of its end is not about to finish for long.
    static std::optional<Clock::time_point> finishesBy(double rate, std::size_t rest, Clock::time_point now,
                                                       Clock::duration within);
    // Its earnings changed: its place moves with them.
    void earned(Entry& entry);

    // The entry that gives way first, as of `now`, to a caller that holds `atLeast` less one: none
    // when nothing may give way, or when the caller holding the most holds less than `atLeast`;
    // nor, when it holds just that, if the entry earns no less than `asking` (what the asking
    // entry earns, when known): of two callers that would hold alike, what earns least gives way.
    Entry* first(Clock::time_point now, std::size_t atLeast, const Earnings* asking = nullptr);

private:
    // Callers with entries in line: the one holding the most first, then by their first entry's
    // earnings, then the one that came first.
    struct CallerRank {
        std::size_t holds;
        double earns;
        std::uint64_t id;
        Caller* caller;
        bool operator<(const CallerRank& other) const {
            if (holds != other.holds) return holds > other.holds;
            return std::tie(earns, id) < std::tie(other.earns, other.id);
        }
    };

    void rank(Caller& caller);
    void leave(Entry& entry);

    std::set<CallerRank> callers_;
    std::multimap<Clock::time_point, Entry*> finishing_;  // until when each is about to finish
    std::uint64_t ids_ = 0;
};

}  // namespace gw::services
