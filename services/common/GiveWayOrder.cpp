/*
 * Keeps two levels of ordered sets: each caller's entries by score, and the callers by what they
 * hold and their first entry. An entry is apart, in line or finishing, and the iterator it stores
 * takes it out of the matching container without a search. Changes to a holding or to the front of
 * a line go through rank, so first finds its candidate at the front.
 */
#include "services/common/GiveWayOrder.h"

#include <algorithm>

namespace gw::services {

void GiveWayOrder::join(Entry& entry, Caller& caller) {
    // Done before caller_ changes, because it takes the entry out of its former caller's line and
    // ranks that caller again.
    setApart(entry);
    entry.caller_ = &caller;
    entry.id_ = ++ids_;
}

void GiveWayOrder::holds(Caller& caller, std::size_t amount) {
    if (caller.holds_ == amount) return;
    caller.holds_ = amount;
    rank(caller);
}

void GiveWayOrder::lineUp(Entry& entry) {
    if (!entry.caller_) return;
    if (entry.standing_ == Entry::Standing::inLine) return earned(entry);
    leave(entry);
    entry.inLine_ = entry.caller_->line_.emplace(entry.earnings.score(), entry.id_, &entry).first;
    entry.standing_ = Entry::Standing::inLine;
    rank(*entry.caller_);
}

void GiveWayOrder::setApart(Entry& entry) {
    // Noted before leave resets the standing. An entry that was apart or finishing had no part in
    // its caller's rank.
    const bool wasInLine = entry.standing_ == Entry::Standing::inLine;
    leave(entry);
    if (wasInLine) rank(*entry.caller_);
}

void GiveWayOrder::finishing(Entry& entry, Clock::time_point until) {
    if (!entry.caller_) return;
    setApart(entry);
    entry.finishing_ = finishing_.emplace(until, &entry);
    entry.standing_ = Entry::Standing::finishing;
}

std::optional<GiveWayOrder::Clock::time_point> GiveWayOrder::finishesBy(double rate, std::size_t rest,
                                                                        Clock::time_point now,
                                                                        Clock::duration within) {
    constexpr auto moment = std::chrono::milliseconds(250);
    const double seconds = std::chrono::duration<double>(within).count();
    if (rest == 0 || rate <= 0 || static_cast<double>(rest) > rate * seconds) return std::nullopt;
    // At 1000 bytes a second and a within of 2 s, a rest of 500 holds for 1 s, 100 is raised from
    // 0.2 s to the 250 ms moment, and 1500 is cut from 3 s to 2 s.
    const auto takes = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(2 * static_cast<double>(rest) / rate));
    return now + std::min<Clock::duration>(within, std::max<Clock::duration>(moment, takes));
}

void GiveWayOrder::earned(Entry& entry) {
    if (entry.standing_ != Entry::Standing::inLine) return;
    auto& line = entry.caller_->line_;
    const bool wasFirst = entry.inLine_ == line.begin();
    // The line holds a copy of the score from when the entry was put in, so a new score takes
    // effect only by erasing and inserting again.
    line.erase(entry.inLine_);
    entry.inLine_ = line.emplace(entry.earnings.score(), entry.id_, &entry).first;
    // The caller's rank depends on its first entry alone, so a move further back in the line
    // leaves it as it is.
    if (wasFirst || entry.inLine_ == line.begin()) rank(*entry.caller_);
}

GiveWayOrder::Entry* GiveWayOrder::first(Clock::time_point now, std::size_t atLeast, const Earnings* asking) {
    // Those no longer about to finish line up again first. (Each entry is put here once for each
    // time it was found about to finish: over time this costs each of those no more than its own
    // O(log n).)
    while (!finishing_.empty() && finishing_.begin()->first <= now) lineUp(*finishing_.begin()->second);
    if (callers_.empty()) return nullptr;
    const CallerRank& most = *callers_.begin();
    if (most.holds < atLeast) return nullptr;
    // With atLeast at 3, a caller holding 4 gives way whatever it earns; one holding 3 does so
    // only if its first entry earns less than asking, or if no asking is given.
    if (most.holds == atLeast && asking && most.earns >= asking->score()) return nullptr;
    // A ranked caller has a non-empty line, since rank takes out those whose line has emptied.
    return std::get<2>(*most.caller->line_.begin());
}

void GiveWayOrder::rank(Caller& caller) {
    if (caller.line_.empty()) {
        if (caller.ranked_) callers_.erase(caller.rank_);
        caller.ranked_ = false;
        return;
    }
    const auto& [earns, id, entry] = *caller.line_.begin();
    // Its place stands while what it holds and its first entry do (a step on every request).
    if (caller.ranked_ && caller.rank_->holds == caller.holds_ && caller.rank_->id == id && caller.rank_->earns == earns)
        return;
    // The old place is erased through its iterator, since the caller's present values no longer
    // match the key it was stored under.
    if (caller.ranked_) callers_.erase(caller.rank_);
    caller.rank_ = callers_.insert({caller.holds_, earns, id, &caller}).first;
    caller.ranked_ = true;
}

// Out of the line or the finishing, without ranking its caller again.
void GiveWayOrder::leave(Entry& entry) {
    switch (entry.standing_) {
        case Entry::Standing::inLine: entry.caller_->line_.erase(entry.inLine_); break;
        case Entry::Standing::finishing: finishing_.erase(entry.finishing_); break;
        case Entry::Standing::apart: break;
    }
    entry.standing_ = Entry::Standing::apart;
}

}  // namespace gw::services
