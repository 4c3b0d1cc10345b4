#include "services/common/ByteBudget.h"

namespace gw::services {

namespace {

// How many bodies one look for room asks whether they are coming: so few that a crowd of
// bodies costs each look next to nothing.
constexpr int looked = 64;

}  // namespace

std::size_t ByteBudget::Body::bytes() const {
    if (!budget_) return 0;
    std::lock_guard lock(budget_->mutex_);
    return entry_->bytes;
}

void ByteBudget::Body::nudge() {
    if (!budget_) return;
    Calls calls;
    {
        std::lock_guard lock(budget_->mutex_);
        budget_->serveWaiting(calls, nullptr, budget_->now());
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

ByteBudget::Body ByteBudget::open(std::string_view caller, std::size_t stated, std::function<void()> giveWay,
                                  std::function<void()> room, std::function<bool()> coming) {
    auto entry = std::make_unique<Entry>();
    entry->stated = stated;
    entry->giveWay = std::move(giveWay);
    entry->room = std::move(room);
    entry->coming = std::move(coming);
    std::lock_guard lock(mutex_);
    entry->part = &partOf(std::string(caller));
    ++entry->part->bodies;
    return Body(this, std::move(entry));
}

ByteBudget::Growth ByteBudget::grow(Entry& entry, std::size_t came, std::size_t holds, Clock::time_point until) {
    Calls calls;
    Growth growth = Growth::taken;
    {
        std::lock_guard lock(mutex_);
        if (entry.leaving) return Growth::gone;
        if (entry.queued || entry.refused) return Growth::refused;
        came = std::min(came, entry.stated);
        holds = came == 0 ? 0 : std::min(std::max(holds, came), entry.stated);
        entry.until = until;
        if (came <= entry.came && holds <= entry.bytes) return Growth::taken;
        const auto at = now();
        Part& part = *entry.part;
        const std::size_t more = holds > entry.bytes ? holds - entry.bytes : 0;
        if (entry.begun && more > entry.promised) {
            // It outgrew the room kept for it: it asks again, as it did to begin.
            keepOnly(entry, 0);
            entry.begun = false;
        }
        if (!entry.begun) {
            entry.pending = more;
            if (beyondPart(entry)) return Growth::refused;
            // Its first bytes (or its first since it stalled): room for them and for what it can
            // still bring, in its caller's part and in the budget, or it waits for that room.
            entry.asking = more + promiseFor(entry, came, holds, at);
            const bool fits = entry.asking <= partRoom(part);
            if (waiting_.empty() && fits && entry.asking > free()) reclaim(at);
            if (!waiting_.empty() || !fits || entry.asking > free()) {
                wait(entry, at);
                // Served at once when it comes first and the room is there.
                serveWaiting(calls, &entry, at);
            } else {
                begin(entry, entry.asking);
                entry.asking = 0;
            }
        }
        if (entry.refused) {
            growth = Growth::refused;
        } else if (!entry.queued) {
            // What it holds comes out of the room promised to it: its caller's part stays as it is.
            entry.promised -= more;
            part.promised -= more;
            promised_ -= more;
            used_ += more;
            entry.bytes += more;
            if (came > entry.came) {
                // Its standing: what came is worth time above the floor, up to the window.
                entry.standing = pace_.stood(entry.standing, came - entry.came, at);
                if (entry.paceFrom.at == Clock::time_point{}) {
                    entry.paceFrom = {at - pace_.floorGrace, 0};
                    entry.nextMark = {at, came};
                } else if (at - entry.nextMark.at >= pace_.floorWindow) {
                    entry.paceFrom = entry.nextMark;
                    entry.nextMark = {at, came};
                }
                entry.came = came;
                entry.lastCame = at;
            }
            // Room is kept only for what it can still bring: the rest goes back; and what it can
            // bring at a faster pace is kept for it too while nobody waits and the room is there.
            const std::size_t kept = promiseFor(entry, entry.came, entry.bytes, at);
            if (entry.promised > kept) {
                keepOnly(entry, kept);
                if (!waiting_.empty()) serveWaiting(calls, nullptr, at);
            } else if (entry.promised < kept && waiting_.empty()) {
                const std::size_t more = std::min({kept - entry.promised, free(), partRoom(part)});
                entry.promised += more;
                promised_ += more;
                part.promised += more;
                hold(part, more);
            }
            place(entry);
        } else {
            growth = Growth::waiting;
        }
    }
    call(calls);
    return growth;
}

// A body's pace in bytes a second, judged from its older mark (its first bytes count as having
// come over the grace).
double ByteBudget::rate(const Entry& entry, std::size_t came, Clock::time_point now) const {
    const Mark from = entry.paceFrom.at == Clock::time_point{} ? Mark{now - pace_.floorGrace, 0} : entry.paceFrom;
    const double seconds = std::max(std::chrono::duration<double>(now - from.at).count(),
                                    std::chrono::duration<double>(pace_.floorGrace).count());
    return static_cast<double>(came > from.came ? came - from.came : 0) / seconds;
}

// The room a body that holds `holds` (of which `came` came) may be promised: the rest of what it
// states, but no more than it can bring before its deadline at its pace.
std::size_t ByteBudget::promiseFor(const Entry& entry, std::size_t came, std::size_t holds,
                                   Clock::time_point now) const {
    const std::size_t rest = entry.stated - std::min(entry.stated, holds);
    if (entry.until == Clock::time_point::max()) return rest;
    if (entry.until <= now) return 0;
    const double bring = rate(entry, came, now) * std::chrono::duration<double>(entry.until - now).count();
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

// When a body counts as stopped: none of its bytes came for a moment, or its standing above the
// floor ran out.
ByteBudget::Clock::time_point ByteBudget::stopsAt(const Entry& entry) const {
    return std::min(entry.lastCame + pace_.stalledAfter, entry.standing);
}

// Among the bodies that may give way (it holds bytes) or give back their room, by when it stops
// coming.
void ByteBudget::place(Entry& entry) {
    unplace(entry);
    if (entry.settled || entry.leaving || (entry.bytes == 0 && entry.promised == 0)) return;
    entry.place = stops_.emplace(stopsAt(entry), &entry);
    entry.placed = true;
}

void ByteBudget::unplace(Entry& entry) {
    if (entry.placed) stops_.erase(entry.place);
    entry.placed = false;
}

// The room promised to bodies that have stopped coming goes back to the budget (their bytes stay
// theirs): a body that comes again asks for its room again.
void ByteBudget::reclaim(Clock::time_point now) {
    int asked = 0;
    for (auto next = stops_.begin(); next != stops_.end() && next->first <= now && asked < looked; ++next) {
        Entry& stalled = *next->second;
        if (stalled.promised == 0) continue;
        ++asked;
        if (stalled.coming && stalled.coming()) continue;
        keepOnly(stalled, 0);
        stalled.begun = false;
    }
}

void ByteBudget::settle(Entry& entry) {
    std::lock_guard lock(mutex_);
    entry.settled = true;
    unplace(entry);
}

void ByteBudget::end(Entry& entry) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        unplace(entry);
        if (entry.queued) unwait(entry);
        if (entry.leaving) leaving_ -= entry.bytes + entry.promised;
        used_ -= entry.bytes;
        promised_ -= entry.promised;
        Part& part = *entry.part;
        --part.bodies;
        part.promised -= entry.promised;
        release(part, entry.bytes + entry.promised);
        serveWaiting(calls, nullptr, now());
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
        serveWaiting(calls, nullptr, now());
    }
    call(calls);
}

// The bodies waiting to begin get their room by caller, the caller holding least first (of those
// whose part has room for their first waiting body); each is told once it is there (but
// `asking`, which learns it from its answer). When the first has no room in the budget, and the
// bodies told to go would not make it, more are told to go.
void ByteBudget::serveWaiting(Calls& calls, const Entry* asking, Clock::time_point now) {
    bool reclaimed = false;
    while (!waiting_.empty()) {
        Entry* first = nullptr;
        Entry* refused = nullptr;
        for (const auto& ranked : waiting_) {
            Part& part = *std::get<2>(ranked);
            Entry& front = *part.waiting.front();
            if (beyondPart(front)) {
                refused = &front;
                break;
            }
            if (front.asking <= partRoom(part)) {
                first = &front;
                break;
            }
        }
        if (refused) {
            // Its caller's other bodies came meanwhile: it learns at its next growth.
            unwait(*refused);
            refused->refused = true;
            if (refused != asking && refused->room) calls.push_back(refused->room);
            continue;
        }
        // Room is wanted: what bodies that stopped coming were promised goes back (once a look).
        if ((!first || first->asking > free()) && !reclaimed) {
            reclaim(now);
            reclaimed = true;
            continue;
        }
        if (!first) return;
        if (first->asking > free()) {
            // Room kept for bodies still coming comes back as they end or stop: bodies give way
            // only for what that cannot make.
            if (free() + leaving_ + promised_ < first->asking) makeRoomFor(*first, calls, now);
            return;
        }
        const std::size_t room = first->asking;
        unwait(*first);
        // The time it waited, its bytes unread, is not held against its pace; and its bytes that
        // wait are as good as come.
        const auto waited = now - first->askedAt;
        if (first->standing != Clock::time_point{}) first->standing += waited;
        if (first->paceFrom.at != Clock::time_point{}) {
            first->paceFrom.at += waited;
            first->nextMark.at += waited;
        }
        first->lastCame = now;
        begin(*first, room);
        if (first != asking && first->room) calls.push_back(first->room);
    }
}

void ByteBudget::wait(Entry& entry, Clock::time_point now) {
    // While it waits it never gives way, nor gives back room: it has none.
    unplace(entry);
    Part& part = *entry.part;
    entry.queued = true;
    entry.askedAt = now;
    entry.turn = ++turns_;
    entry.queue = part.waiting.insert(part.waiting.end(), &entry);
    rank(part);
}

void ByteBudget::unwait(Entry& entry) {
    Part& part = *entry.part;
    part.waiting.erase(entry.queue);
    entry.asking = 0;
    entry.queued = false;
    rank(part);
}

// Bodies that have stopped coming, the one that stopped first first; then, if need be, the slowest
// of those still coming that could not end within the window at their pace. Only when together
// they make the room `waiting` lacks are they told to go.
void ByteBudget::makeRoomFor(const Entry& waiting, Calls& calls, Clock::time_point now) {
    std::size_t room = free() + leaving_;
    std::vector<Entry*> going;
    std::vector<std::pair<double, Entry*>> slowest;
    int asked = 0;
    for (auto other = stops_.begin(); other != stops_.end() && room < waiting.asking && asked < looked; ++other) {
        Entry& body = *other->second;
        ++asked;
        if (other->first > now || (body.coming && body.coming())) {
            if (slow(body, now)) slowest.emplace_back(rate(body, body.came, now), &body);
            continue;
        }
        going.push_back(&body);
        room += body.bytes + body.promised;
    }
    std::sort(slowest.begin(), slowest.end(),
              [](const auto& one, const auto& other) { return one.first < other.first; });
    for (auto next = slowest.begin(); next != slowest.end() && room < waiting.asking; ++next) {
        going.push_back(next->second);
        room += next->second->bytes + next->second->promised;
    }
    if (room < waiting.asking) return;
    for (Entry* other : going) {
        unplace(*other);
        other->leaving = true;
        leaving_ += other->bytes + other->promised;
        if (other->giveWay) calls.push_back(other->giveWay);
    }
}

// A body still coming whose pace has been judged over a whole window, and that at that pace could
// not end within another.
bool ByteBudget::slow(const Entry& entry, Clock::time_point now) const {
    if (entry.paceFrom.at == Clock::time_point{} || now - entry.paceFrom.at < pace_.floorWindow) return false;
    const double window = std::chrono::duration<double>(pace_.floorWindow).count();
    return rate(entry, entry.came, now) * window < static_cast<double>(rest(entry));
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
    rank(part);
}

void ByteBudget::release(Part& part, std::size_t bytes) {
    part.held -= bytes;
    rank(part);
    forgetIfEmpty(part);
}

// A caller with bodies waiting, by what it holds, then by its first waiting body's turn.
void ByteBudget::rank(Part& part) {
    if (part.ranked) waiting_.erase(part.rank);
    part.ranked = !part.waiting.empty();
    if (part.ranked) part.rank = waiting_.emplace(part.held, part.waiting.front()->turn, &part).first;
}

void ByteBudget::call(const Calls& calls) {
    for (const auto& told : calls) told();
}

}  // namespace gw::services
