#include "services/common/ByteBudget.h"

namespace gw::services {

std::size_t ByteBudget::Body::bytes() const {
    if (!budget_) return 0;
    std::lock_guard lock(budget_->mutex_);
    return entry_->bytes;
}

void ByteBudget::Body::lookAgain() {
    if (!budget_) return;
    Calls calls;
    {
        std::lock_guard lock(budget_->mutex_);
        budget_->serveWaiting(nullptr, budget_->now());
        calls = budget_->takeCalls();
    }
    call(calls);
}

ByteBudget::Share ByteBudget::take(std::string_view caller, std::size_t bytes) {
    std::string name(caller);
    std::lock_guard lock(mutex_);
    const auto found = callers_.find(name);
    const std::size_t room = found == callers_.end() ? callerShare_ : partRoom(found->second);
    if (bytes > free() || bytes > room) return {};
    used_ += bytes;
    if (bytes > 0) hold(partOf(name), bytes);
    return Share(this, std::move(name), bytes);
}

ByteBudget::Body ByteBudget::open(std::string_view caller, std::size_t stated, std::function<void()> toldToGo,
                                  std::function<void()> roomCame) {
    auto entry = std::make_unique<Entry>();
    entry->stated = stated;
    entry->toldToGo = std::move(toldToGo);
    entry->roomCame = std::move(roomCame);
    std::lock_guard lock(mutex_);
    entry->part = &partOf(std::string(caller));
    ++entry->part->bodies;
    order_.join(*entry, *entry->part);
    return Body(this, std::move(entry));
}

ByteBudget::Growth ByteBudget::grow(Entry& entry, std::size_t came, std::size_t holds, Clock::time_point until,
                                    std::size_t sent) {
    Calls calls;
    Growth growth = Growth::taken;
    {
        std::lock_guard lock(mutex_);
        if (entry.leaving) return Growth::toldToGo;
        if (entry.refused) return Growth::refused;
        if (entry.queued) return Growth::waiting;
        came = std::min(came, entry.stated);
        sent = std::min(sent, entry.stated);
        holds = came == 0 ? 0 : std::min(std::max(holds, came), entry.stated);
        entry.until = until;
        const auto at = now();
        // What its caller sent earns, whether or not it is read or counted yet.
        if (sent > entry.sent) {
            if (entry.sent == 0) entry.firstCame = at;
            entry.earnings.add(sent - entry.sent, at);
            entry.sent = sent;
        }
        if (came <= entry.came && holds <= entry.bytes) return Growth::taken;
        Part& part = *entry.part;
        const std::size_t more = holds > entry.bytes ? holds - entry.bytes : 0;
        if (entry.begun && more > entry.promised) {
            // It outgrew the room kept for it: it asks again, as it did to begin.
            keepOnly(entry, 0);
            entry.begun = false;
        }
        if (!entry.begun && more > 0) {
            entry.pending = more;
            if (beyondPart(entry)) {
                entry.refused = true;
                order_.setApart(entry);
                return Growth::refused;
            }
            // Its first bytes (or its first since it outgrew its promise): room for them and for
            // what it can still bring, in its caller's part and in the budget, or it waits for
            // that room. It is served at once when it comes first and the room is there or made.
            entry.asking = more + promiseFor(entry, holds, at);
            wait(entry, at);
            serveWaiting(&entry, at);
        }
        if (entry.leaving) {
            // It waited, holding bytes, and gave way to a caller holding less.
            growth = Growth::toldToGo;
        } else if (entry.refused) {
            growth = Growth::refused;
        } else if (entry.queued) {
            growth = Growth::waiting;
        } else {
            // What it holds comes out of the room promised to it: its caller's part stays as it is.
            entry.promised -= more;
            part.promised -= more;
            promised_ -= more;
            used_ += more;
            entry.bytes += more;
            entry.came = std::max(entry.came, came);
            // Its caller's bytes grew beside its promises: a body of its waiting may no longer fit.
            if (more > 0 && !part.waiting.empty()) rank(part);
            // Room is kept only for what it can still bring: the rest goes back; and what it can
            // bring at a faster pace is kept for it too while nobody waits and the room is there.
            const std::size_t kept = entry.begun ? promiseFor(entry, entry.bytes, at) : 0;
            if (entry.promised > kept) {
                keepOnly(entry, kept);
                serveWaiting(nullptr, at);
            } else if (entry.begun && entry.promised < kept && waiting_.empty()) {
                const std::size_t added = std::min({kept - entry.promised, free(), partRoom(part)});
                entry.promised += added;
                promised_ += added;
                part.promised += added;
                hold(part, added);
            }
            place(entry, at);
        }
        calls = takeCalls();
    }
    call(calls);
    return growth;
}

// A body's pace in bytes a second: that of its last seconds, or, when that is more, of all its
// bytes since its first (which came over a moment at least).
double ByteBudget::pace(const Entry& entry, Clock::time_point now) {
    constexpr std::chrono::milliseconds moment{100};
    if (entry.sent == 0) return 0;
    const double since = std::chrono::duration<double>(now - entry.firstCame + moment).count();
    return std::max(entry.earnings.rate(now), static_cast<double>(entry.sent) / since);
}

// The room a body that holds `holds` may be promised: the rest of what it states, but no more than
// it can bring before its deadline at its pace.
std::size_t ByteBudget::promiseFor(const Entry& entry, std::size_t holds, Clock::time_point now) const {
    const std::size_t rest = entry.stated - std::min(entry.stated, holds);
    if (entry.until == Clock::time_point::max()) return rest;
    if (entry.until <= now) return 0;
    const double bring = pace(entry, now) * std::chrono::duration<double>(entry.until - now).count();
    if (bring >= static_cast<double>(rest)) return rest;
    // (Should its bytes need a larger block sooner, it asks for that room as it comes.)
    return static_cast<std::size_t>(bring);
}

// The room promised to a body, made `kept` (no more than it was): the rest goes back.
void ByteBudget::keepOnly(Entry& entry, std::size_t kept) {
    if (entry.promised <= kept) return;
    const std::size_t back = entry.promised - kept;
    entry.promised = kept;
    promised_ -= back;
    entry.part->promised -= back;
    release(*entry.part, back);
}

// The bytes of a body that has not begun that came (counted or waiting to be) have no room in its
// caller's part beside what its bodies and answers hold: it is refused.
bool ByteBudget::beyondPart(const Entry& entry) const {
    const Part& part = *entry.part;
    return entry.pending > callerShare_ - std::min(callerShare_, part.held - part.promised);
}

void ByteBudget::begin(Entry& entry, std::size_t room) {
    entry.begun = true;
    entry.promised = room;
    promised_ += entry.promised;
    entry.part->promised += entry.promised;
    hold(*entry.part, entry.promised);
}

// Among the bodies that may give way, unless it holds nothing, is whole, was told to go already or
// is about to finish: at its pace, it brings the rest within moments. (One that waits for room
// holding bytes may give way: it earns nothing while it waits, its bytes unread.)
void ByteBudget::place(Entry& entry, Clock::time_point now) {
    if (entry.whole || entry.leaving || entry.refused || (entry.bytes == 0 && entry.promised == 0))
        return order_.setApart(entry);
    if (entry.queued) return order_.lineUp(entry);
    if (const auto until = finishesBy(entry, now)) return order_.finishing(entry, *until);
    order_.lineUp(entry);
}

// Until when a body is about to finish, if it is: its caller sent the rest, or sends it within
// moments at its pace.
std::optional<ByteBudget::Clock::time_point> ByteBudget::finishesBy(const Entry& entry, Clock::time_point now) {
    // (One whose caller sent it whole is at work within moments.)
    if (entry.sent == entry.stated) return now + finishingWithin;
    return GiveWayOrder::finishesBy(pace(entry, now), entry.stated - entry.sent, now, finishingWithin);
}

void ByteBudget::cameWhole(Entry& entry) {
    std::lock_guard lock(mutex_);
    entry.whole = true;
    order_.setApart(entry);
}

void ByteBudget::end(Entry& entry) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        order_.setApart(entry);
        if (entry.queued) unwait(entry);
        if (entry.leaving) leaving_ -= entry.bytes + entry.promised;
        used_ -= entry.bytes;
        promised_ -= entry.promised;
        Part& part = *entry.part;
        --part.bodies;
        part.promised -= entry.promised;
        release(part, entry.bytes + entry.promised);
        serveWaiting(nullptr, now());
        calls = takeCalls();
    }
    call(calls);
}

void ByteBudget::giveBack(const std::string& caller, std::size_t bytes) {
    if (bytes == 0) return;
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
        const auto found = callers_.find(caller);
        if (found != callers_.end()) release(found->second, bytes);
        serveWaiting(nullptr, now());
        calls = takeCalls();
    }
    call(calls);
}

// The bodies waiting to begin get their room by caller, in the order rank() gives; each is told
// once it is there (but `asking`, which learns it from its answer). When the first
// lacks room in the budget, and the bodies told to go would not bring it, what the caller holding
// the most holds gives way, as long as that caller holds more than the first one's would with it
// (or, for a body about to finish, more than the first one's does).
void ByteBudget::serveWaiting(const Entry* asking, Clock::time_point now) {
    // Each pass serves a body, or has one give way; it looks at the first few callers that wait,
    // in their order (one that can have no room does not hold up those after it that can).
    for (bool acted = true; acted;) {
        acted = false;
        int looked = 0;
        for (auto next = waiting_.begin(); next != waiting_.end() && looked < waitersLooked; ++next, ++looked) {
            Part& part = *std::get<4>(*next);
            Entry& first = *part.waiting.front();
            if (first.asking <= free()) {
                const std::size_t room = first.asking;
                unwait(first);
                begin(first, room);
                if (&first != asking && first.roomCame) calls_.push_back(first.roomCame);
                acted = true;
                break;
            }
            // Room given back by bodies told to go comes to the first as they end.
            if (looked == 0 && free() + leaving_ >= first.asking) return;
            // Only a caller that would hold less with the room may have it of one holding more,
            // so that two never take it from each other in turn; but a body about to finish, whose
            // room comes back within moments, may have it of any caller holding more than its own.
            const std::size_t atLeast = part.held + (std::get<0>(*next) ? first.asking : 0) + 1;
            if (auto* going = static_cast<Entry*>(order_.first(now, atLeast))) {
                giveWay(*going, now);
                acted = true;
                break;
            }
        }
    }
}

// A body gives way: the room promised to it goes back at once (it asks again as it comes), or,
// when it holds none, it is told to go, and its bytes are the budget's once it has ended.
void ByteBudget::giveWay(Entry& entry, Clock::time_point now) {
    if (entry.promised > 0) {
        keepOnly(entry, 0);
        entry.begun = false;
        return place(entry, now);
    }
    if (entry.queued) unwait(entry);
    entry.leaving = true;
    order_.setApart(entry);
    leaving_ += entry.bytes;
    if (entry.toldToGo) calls_.push_back(entry.toldToGo);
}

void ByteBudget::wait(Entry& entry, Clock::time_point now) {
    Part& part = *entry.part;
    entry.queued = true;
    entry.turn = ++turns_;
    entry.queue = part.waiting.insert(part.waiting.end(), &entry);
    rank(part);
    place(entry, now);
}

void ByteBudget::unwait(Entry& entry) {
    Part& part = *entry.part;
    part.waiting.erase(entry.queue);
    entry.asking = 0;
    entry.queued = false;
    rank(part);
}

ByteBudget::Part& ByteBudget::partOf(const std::string& caller) {
    auto [part, made] = callers_.try_emplace(caller);
    if (made) part->second.caller = caller;
    return part->second;
}

void ByteBudget::forgetIfEmpty(Part& part) {
    if (part.bodies == 0 && part.held == 0) callers_.erase(part.caller);
}

void ByteBudget::hold(Part& part, std::size_t bytes) {
    if (bytes == 0) return;
    part.held += bytes;
    order_.holds(part, part.held);
    rank(part);
}

void ByteBudget::release(Part& part, std::size_t bytes) {
    part.held -= bytes;
    order_.holds(part, part.held);
    rank(part);
    forgetIfEmpty(part);
}

// A caller with bodies waiting is among those served while its first waiting body fits in its
// part: those whose body is about to finish first (as it was when it asked: its bytes wait), then
// the caller that would hold least with that body's room, and among callers that would hold alike,
// the one whose body earns most (it came lately, and fast), then the first to ask. A first body whose bytes no longer fit beside
// its caller's (its other bodies came meanwhile) is refused, and learns it at its next growth.
void ByteBudget::rank(Part& part) {
    if (part.ranked) waiting_.erase(part.rank);
    part.ranked = false;
    while (!part.waiting.empty()) {
        Entry& first = *part.waiting.front();
        if (!beyondPart(first)) {
            if (first.asking <= partRoom(part)) {
                const bool finishing = finishesBy(first, now()).has_value();
                part.rank =
                    waiting_.emplace(!finishing, part.held + first.asking, -first.earnings.score(), first.turn, &part)
                        .first;
                part.ranked = true;
            }
            return;
        }
        part.waiting.pop_front();
        first.asking = 0;
        first.queued = false;
        first.refused = true;
        order_.setApart(first);
        if (first.roomCame) calls_.push_back(first.roomCame);
    }
}

void ByteBudget::call(const Calls& calls) {
    for (const auto& told : calls) told();
}

}  // namespace gw::services
