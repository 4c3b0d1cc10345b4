#include "services/common/ByteBudget.h"

namespace gw::services {

std::size_t ByteBudget::Body::bytes() const {
    if (!budget_) return 0;
    std::lock_guard lock(budget_->mutex_);
    return entry_->bytes;
}

ByteBudget::Share ByteBudget::take(std::string_view caller, std::size_t bytes) {
    std::string name(caller);
    std::lock_guard lock(mutex_);
    if (bytes > limit_ - used_ || bytes > callerShare_ - heldBy(name)) return {};
    used_ += bytes;
    count(name, bytes);
    return Share(this, std::move(name), bytes);
}

ByteBudget::Body ByteBudget::open(std::string_view caller, std::function<void()> giveWay, std::function<void()> room) {
    auto entry = std::make_unique<Entry>();
    entry->caller = std::string(caller);
    entry->giveWay = std::move(giveWay);
    entry->room = std::move(room);
    return Body(this, std::move(entry));
}

ByteBudget::Growth ByteBudget::grow(Entry& entry, std::size_t bytes) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        if (entry.leaving) return Growth::gone;
        if (entry.owed > 0) return Growth::refused;
        if (bytes <= entry.bytes) return Growth::taken;
        const std::size_t more = bytes - entry.bytes;
        if (more > callerShare_ - heldBy(entry.caller)) return Growth::refused;
        // Bytes came: this body is the last to give way.
        if (entry.ordered) order_.splice(order_.end(), order_, entry.order);
        if (waiting_.empty() && more <= limit_ - used_) {
            used_ += more;
            count(entry.caller, more);
            entry.bytes = bytes;
            if (!entry.ordered && !entry.settled) {
                entry.order = order_.insert(order_.end(), &entry);
                entry.ordered = true;
            }
            return Growth::taken;
        }
        // The room there is, and will be once the bodies told to go are gone, against what the
        // bodies waiting already want and this one: the bodies stalled the longest make up the
        // rest, or nothing changes.
        std::size_t room = limit_ - used_ + leaving_;
        const std::size_t wanted = owed_ + more;
        std::vector<Entry*> going;
        for (auto other = order_.begin(); other != order_.end() && room < wanted; ++other) {
            if (*other == &entry) continue;
            going.push_back(*other);
            room += (*other)->bytes;
        }
        if (room < wanted) return Growth::refused;
        for (Entry* other : going) {
            unorder(*other);
            other->leaving = true;
            leaving_ += other->bytes;
            if (other->giveWay) calls.push_back(other->giveWay);
        }
        // It waits, out of the order (it is coming), with its caller's part counted already.
        unorder(entry);
        entry.owed = more;
        owed_ += more;
        count(entry.caller, more);
        entry.queue = waiting_.insert(waiting_.end(), &entry);
    }
    call(calls);
    return Growth::waiting;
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
        if (entry.owed > 0) {
            waiting_.erase(entry.queue);
            owed_ -= entry.owed;
            uncount(entry.caller, entry.owed);
        }
        if (entry.leaving) leaving_ -= entry.bytes;
        used_ -= entry.bytes;
        uncount(entry.caller, entry.bytes);
        serveWaiting(calls);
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
        serveWaiting(calls);
    }
    call(calls);
}

// The bodies waiting get the room in the order they asked; each is told once its bytes are counted.
void ByteBudget::serveWaiting(Calls& calls) {
    while (!waiting_.empty()) {
        Entry& first = *waiting_.front();
        if (first.owed > limit_ - used_) return;
        waiting_.pop_front();
        used_ += first.owed;
        owed_ -= first.owed;
        first.bytes += first.owed;
        first.owed = 0;
        first.order = order_.insert(order_.end(), &first);
        first.ordered = true;
        if (first.room) calls.push_back(first.room);
    }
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
