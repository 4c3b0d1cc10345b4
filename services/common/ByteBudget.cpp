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
        budget_->serveWaiting(calls, nullptr);
    }
    call(calls);
}

ByteBudget::Share ByteBudget::take(std::string_view caller, std::size_t bytes) {
    std::string name(caller);
    std::lock_guard lock(mutex_);
    if (bytes > free() || bytes > callerShare_ - heldBy(name)) return {};
    used_ += bytes;
    count(name, bytes);
    return Share(this, std::move(name), bytes);
}

ByteBudget::Body ByteBudget::open(std::string_view caller, std::size_t stated, std::function<void()> giveWay,
                                  std::function<void()> room, std::function<bool()> coming) {
    auto entry = std::make_unique<Entry>();
    entry->caller = std::string(caller);
    entry->stated = stated;
    entry->giveWay = std::move(giveWay);
    entry->room = std::move(room);
    entry->coming = std::move(coming);
    return Body(this, std::move(entry));
}

ByteBudget::Growth ByteBudget::grow(Entry& entry, std::size_t bytes) {
    Calls calls;
    Growth growth = Growth::taken;
    {
        std::lock_guard lock(mutex_);
        if (entry.leaving) return Growth::gone;
        if (entry.queued) return Growth::refused;
        if (bytes <= entry.bytes) return Growth::taken;
        const std::size_t more = std::min(bytes, entry.stated) - entry.bytes;
        if (more > callerShare_ - heldBy(entry.caller)) return Growth::refused;
        if (!entry.begun) {
            // Its first bytes (or its first since it stalled): the room for the rest of what it
            // states, or it waits for that room.
            if (waiting_.empty() && rest(entry) > free()) reclaim();
            if (!waiting_.empty() || rest(entry) > free()) {
                entry.queue = waiting_.insert(waiting_.end(), &entry);
                entry.queued = true;
                // Served at once when the room is there behind bodies that wait for more.
                serveWaiting(calls, &entry);
            } else {
                begin(entry);
            }
        }
        if (!entry.queued) {
            entry.promised -= more;
            promised_ -= more;
            used_ += more;
            count(entry.caller, more);
            entry.bytes += more;
            // Bytes came: of the bodies that stopped, this one is the last to give way.
            entry.came = Clock::now();
            unorder(entry);
            if (!entry.settled) {
                entry.order = order_.insert(order_.end(), &entry);
                entry.ordered = true;
            }
        } else {
            growth = Growth::waiting;
        }
    }
    call(calls);
    return growth;
}

void ByteBudget::begin(Entry& entry) {
    entry.begun = true;
    entry.promised = rest(entry);
    promised_ += entry.promised;
}

// The room kept for bodies that have stopped coming goes back to the budget (their bytes stay
// theirs): a body that comes again asks for its room again.
void ByteBudget::reclaim() {
    const auto stalledSince = Clock::now() - stalledAfter_;
    int asked = 0;
    for (auto other = order_.begin(); other != order_.end() && asked < looked; ++other) {
        Entry& stalled = **other;
        if (stalled.came > stalledSince) break;  // the rest came later still
        if (stalled.promised == 0) continue;
        ++asked;
        if (stalled.coming && stalled.coming()) continue;
        promised_ -= stalled.promised;
        if (stalled.leaving) leaving_ -= stalled.promised;
        stalled.promised = 0;
        stalled.begun = false;
    }
}

void ByteBudget::settle(Entry& entry) {
    std::lock_guard lock(mutex_);
    unorder(entry);
    entry.settled = true;
}

void ByteBudget::end(Entry& entry) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        unorder(entry);
        if (entry.queued) {
            waiting_.erase(entry.queue);
            entry.queued = false;
        }
        if (entry.leaving) leaving_ -= entry.bytes + entry.promised;
        used_ -= entry.bytes;
        promised_ -= entry.promised;
        uncount(entry.caller, entry.bytes);
        serveWaiting(calls, nullptr);
    }
    call(calls);
}

void ByteBudget::giveBack(const std::string& caller, std::size_t bytes) {
    if (bytes == 0) return;
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
        uncount(caller, bytes);
        serveWaiting(calls, nullptr);
    }
    call(calls);
}

// The bodies waiting to begin get their room in the order they asked; each is told once it is
// there (but `asking`, which learns it from its answer). When the first has no room, and the
// bodies told to go would not make it, more are told to go.
void ByteBudget::serveWaiting(Calls& calls, const Entry* asking) {
    while (!waiting_.empty()) {
        Entry& first = *waiting_.front();
        if (rest(first) > free()) reclaim();
        if (rest(first) > free()) {
            // Room kept for bodies still coming comes back as they end or stop: bodies give way
            // only for what that cannot make.
            if (free() + leaving_ + promised_ < rest(first)) makeRoomFor(first, calls);
            return;
        }
        waiting_.pop_front();
        first.queued = false;
        begin(first);
        if (&first != asking && first.room) calls.push_back(first.room);
    }
}

// Bodies that have stopped coming (none of their bytes wait to be read, and none came for a
// moment), the one stalled the longest first. Only when together they make the room `waiting`
// lacks are they told to go.
bool ByteBudget::makeRoomFor(const Entry& waiting, Calls& calls) {
    std::size_t room = free() + leaving_;
    std::vector<Entry*> going;
    const auto stalledSince = Clock::now() - stalledAfter_;
    int asked = 0;
    for (auto other = order_.begin(); other != order_.end() && room < rest(waiting) && asked < looked; ++other) {
        if ((*other)->came > stalledSince) break;  // the rest came later still
        if (*other == &waiting || (*other)->queued) continue;  // waiting, its bytes unread
        ++asked;
        if ((*other)->coming && (*other)->coming()) continue;
        going.push_back(*other);
        room += (*other)->bytes + (*other)->promised;
    }
    if (room < rest(waiting)) return false;
    for (Entry* other : going) {
        unorder(*other);
        other->leaving = true;
        leaving_ += other->bytes + other->promised;
        if (other->giveWay) calls.push_back(other->giveWay);
    }
    return true;
}

std::size_t ByteBudget::heldBy(const std::string& caller) const {
    const auto held = callers_.find(caller);
    return held == callers_.end() ? 0 : held->second;
}

void ByteBudget::count(const std::string& caller, std::size_t bytes) {
    if (bytes > 0) callers_[caller] += bytes;
}

void ByteBudget::uncount(const std::string& caller, std::size_t bytes) {
    if (bytes == 0) return;
    const auto held = callers_.find(caller);
    if (held == callers_.end()) return;
    held->second -= bytes;
    if (held->second == 0) callers_.erase(held);
}

void ByteBudget::unorder(Entry& entry) {
    if (!entry.ordered) return;
    order_.erase(entry.order);
    entry.ordered = false;
}

void ByteBudget::call(const Calls& calls) {
    for (const auto& told : calls) told();
}

}  // namespace gw::services
