#include "services/site/AllowanceLeases.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace gw::services::site {

AllowanceLeases::AllowanceLeases(SiteStore& store, std::string kind, std::int64_t limit)
    : store_(store),
      kind_(std::move(kind)),
      limit_(limit),
      aheadLimit_(std::max(blockLimit, limit / aheadShare)),
      aheadRefillBelow_(std::max(refillBelow, aheadLimit_ / 4)) {}

AllowanceLeases::~AllowanceLeases() { stopRefilling(); }

std::shared_ptr<AllowanceLeases::Lease> AllowanceLeases::leaseFor(std::string_view callerAddress, const LeaseKey& key,
                                                                  const AllowancePeriod& period, std::int64_t now) {
    {
        std::shared_lock lock(mutex_);
        if (const auto found = leases_.find(key); found != leases_.end()) return found->second;
    }
    // The store's name of a caller costs an HMAC: made once per caller and period, outside the lock.
    auto lease = std::make_shared<Lease>();
    lease->caller = store_.callerKey(callerAddress);
    lease->period = period.name;
    lease->periodEnds = period.endsAt;
    std::lock_guard lock(mutex_);
    if (const auto found = leases_.find(key); found != leases_.end()) return found->second;
    if (leases_.size() >= entryLimit) {
        std::erase_if(leases_, [now](const auto& entry) { return entry.second->periodEnds <= now; });
        if (leases_.size() >= entryLimit) return nullptr;
    }
    leases_.emplace(key, lease);
    return lease;
}

void AllowanceLeases::refuseWhenClosed() const {
    if (closed_) throw DatabaseError("the site is stopping: no allowance is handed out any more");
}

bool AllowanceLeases::take(std::string_view callerAddress, const AllowancePeriod& period, std::int64_t now) {
    refuseWhenClosed();
    const auto lease = leaseFor(callerAddress, LeaseKey{fingerprints_.of(callerAddress), period.name}, period, now);
    if (!lease) return store_.take(store_.callerKey(callerAddress), kind_, period.name, period.endsAt, limit_);
    const auto deadline = StoreWaitBound::within(std::chrono::steady_clock::now() + waitLimit);
    constexpr const char* late = "the store did not answer in time: another request of this caller is waiting for it";
    std::unique_lock lock(lease->mutex, deadline);
    if (!lock.owns_lock()) throw DatabaseError(late);
    refuseWhenClosed();
    if (lease->held > 0) {
        --lease->held;
        refillIfLow(lease);
        return true;
    }
    if (lease->refilling) {
        // Nothing left while the next block is on its way: this use waits for that block, in
        // memory, rather than adding a write of its own behind it. The refiller always lands what
        // it was asked for, reserved or not, even while it stops (a block it has not begun when
        // the leases close lands as not reserved).
        if (!lease->refilled.wait_until(lock, deadline, [&lease] { return !lease->refilling; })) throw DatabaseError(late);
        refuseWhenClosed();
        if (lease->held > 0) {
            --lease->held;
            refillIfLow(lease);
            return true;
        }
        // The block did not fit (or the store failed): this use asks the store itself, below.
    }
    if (lease->refusedAt >= 0 && now >= lease->refusedAt && now - lease->refusedAt < recheckSeconds) return false;
    const std::int64_t reserved = store_.reserve(lease->caller, kind_, period.name, period.endsAt, limit_, lease->nextBlock);
    if (reserved == 0) {
        lease->refusedAt = now;
        return false;
    }
    lease->refusedAt = -1;
    lease->refillRefused = false;
    lease->nextBlock = std::min(blockLimit, lease->nextBlock * 2);
    lease->held = reserved - 1;
    refillIfLow(lease);
    return true;
}

std::optional<bool> AllowanceLeases::takeHeld(std::string_view callerAddress, const AllowancePeriod& period,
                                              std::int64_t now) {
    std::shared_ptr<Lease> lease;
    {
        std::shared_lock lock(mutex_);
        const auto found = leases_.find(LeaseKey{fingerprints_.of(callerAddress), period.name});
        if (found == leases_.end()) return std::nullopt;
        lease = found->second;
    }
    // A take() of this caller holds the lease while it asks the store, which may take up to the
    // store's deadline: this use goes that way too rather than wait here.
    std::unique_lock lock(lease->mutex, std::try_to_lock);
    if (!lock.owns_lock() || closed_) return std::nullopt;
    if (lease->held > 0) {
        --lease->held;
        refillIfLow(lease);
        return true;
    }
    if (lease->refilling) return std::nullopt;
    if (lease->refusedAt >= 0 && now >= lease->refusedAt && now - lease->refusedAt < recheckSeconds) return false;
    return std::nullopt;
}

void AllowanceLeases::refillIfLow(const std::shared_ptr<Lease>& lease) {
    if (lease->nextBlock < blockLimit || lease->held >= aheadRefillBelow_ || lease->refilling || lease->refillRefused) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(refillMutex_);
        if (refillStopping_) return;
        if (!refiller_.joinable()) refiller_ = std::thread([this] { refill(); });
        lease->refilling = true;
        refills_.push_back(lease);
        wake = std::exchange(refillerIdle_, false);
    }
    // Only an idle refiller is woken, once, and after the locks are let go: a busy one finds the
    // block when it looks next.
    if (wake) refillWake_.notify_one();
}

void AllowanceLeases::refill() {
    for (;;) {
        // The blocks asked for meanwhile are reserved in one transaction: one commit (and the log
        // pages it writes) for all of them rather than one each.
        std::vector<std::shared_ptr<Lease>> batch;
        {
            std::unique_lock lock(refillMutex_);
            if (refills_.empty() && !refillStopping_) {
                refillerIdle_ = true;
                refillWake_.wait(lock, [this] { return !refills_.empty() || refillStopping_; });
                refillerIdle_ = false;
            }
            if (refills_.empty()) return;
            while (!refills_.empty() && batch.size() < refillBatchLimit) {
                batch.push_back(std::move(refills_.front()));
                refills_.pop_front();
            }
        }
        // In one order, so that sites sharing a store take the rows' locks in the same order.
        std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) {
            return std::tie(a->period, a->caller) < std::tie(b->period, b->caller);
        });
        // Uses are only handed out while this runs, so each block keeps its caller under aheadLimit_.
        std::vector<std::int64_t> blocks;
        for (const auto& lease : batch) {
            std::lock_guard lock(lease->mutex);
            blocks.push_back(aheadLimit_ - 1 - lease->held);
        }
        std::vector<char> reserved(batch.size(), 0);
        try {
            store_.database().transaction([&] {
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    const Lease& lease = *batch[i];
                    reserved[i] = store_.reserveAll(lease.caller, kind_, lease.period, lease.periodEnds, limit_, blocks[i]);
                }
            });
        } catch (const std::exception&) {
            // Nothing was reserved; the callers' requests meet the store's failure themselves once
            // these blocks are missed.
            std::fill(reserved.begin(), reserved.end(), 0);
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Lease& lease = *batch[i];
            {
                std::lock_guard lock(lease.mutex);
                if (reserved[i]) lease.held += blocks[i];
                else lease.refillRefused = true;
                lease.refilling = false;
            }
            lease.refilled.notify_all();
        }
    }
}

void AllowanceLeases::stopRefilling() {
    std::thread refiller;
    {
        std::lock_guard lock(refillMutex_);
        refillStopping_ = true;
        refiller = std::move(refiller_);
    }
    refillWake_.notify_all();
    if (refiller.joinable()) refiller.join();
}

void AllowanceLeases::returnUnused() {
    // Half the bound for the reservations under way to land, so that a stalled one leaves the
    // give-back of the rest its time. The store's waits end by the deadline too (SQLite's;
    // PostgreSQL's are its own).
    const auto began = std::chrono::steady_clock::now();
    const auto landed = began + giveBackLimit / 2;
    const auto deadline = began + giveBackLimit;
    const StoreWaitBound bound(deadline);
    closed_ = true;
    // The refiller ends after the batch it is reserving; the blocks asked for after it are not
    // reserved now.
    std::deque<std::shared_ptr<Lease>> notBegun;
    {
        std::lock_guard lock(refillMutex_);
        refillStopping_ = true;
        notBegun.swap(refills_);
    }
    refillWake_.notify_all();
    for (const auto& lease : notBegun) {
        {
            std::unique_lock lock(lease->mutex, landed);
            if (!lock.owns_lock()) continue;  // counted late below
            lease->refilling = false;
        }
        lease->refilled.notify_all();
    }
    std::vector<std::shared_ptr<Lease>> leases;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, lease] : leases_) leases.push_back(std::move(lease));
        leases_.clear();
    }
    // What each caller holds once its reservation under way (a request's, or the block ahead) has
    // landed; a take() that comes to the lease after this hands out nothing.
    std::vector<SiteStore::Unused> unused;
    std::size_t late = 0;
    for (const auto& lease : leases) {
        std::unique_lock lock(lease->mutex, landed);
        if (!lock.owns_lock() || !lease->refilled.wait_until(lock, landed, [&lease] { return !lease->refilling; })) {
            ++late;
            continue;
        }
        if (lease->held > 0) unused.push_back({lease->caller, lease->period, lease->held});
        lease->held = 0;
    }
    if (!unused.empty()) store_.giveBackAll(kind_, std::move(unused), deadline);
    if (late > 0) {
        throw DatabaseError(std::to_string(late) + (late == 1 ? " reservation" : " reservations") +
                            " under way did not land within the give-back's bound");
    }
}

void AllowanceLeases::forgetEnded(std::int64_t now) {
    std::lock_guard lock(mutex_);
    std::erase_if(leases_, [now](const auto& entry) { return entry.second->periodEnds <= now; });
}

std::int64_t AllowanceLeases::held() {
    std::vector<std::shared_ptr<Lease>> leases;
    {
        std::shared_lock lock(mutex_);
        for (const auto& [key, lease] : leases_) leases.push_back(lease);
    }
    std::int64_t total = 0;
    for (const auto& lease : leases) {
        std::unique_lock lock(lease->mutex);
        lease->refilled.wait(lock, [&lease] { return !lease->refilling; });
        total += lease->held;
    }
    return total;
}

AllowanceLeases::LeaseState AllowanceLeases::stateNow(std::string_view callerAddress, const AllowancePeriod& period) {
    std::shared_ptr<Lease> lease;
    {
        std::shared_lock lock(mutex_);
        const auto found = leases_.find(LeaseKey{fingerprints_.of(callerAddress), period.name});
        if (found == leases_.end()) return {};
        lease = found->second;
    }
    std::lock_guard lock(lease->mutex);
    return {lease->held, lease->refilling};
}

}  // namespace gw::services::site
