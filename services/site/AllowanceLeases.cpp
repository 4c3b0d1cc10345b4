#include "services/site/AllowanceLeases.h"

#include <algorithm>
#include <vector>

namespace gw::services::site {

AllowanceLeases::AllowanceLeases(SiteStore& store, std::string kind, std::int64_t limit)
    : store_(store), kind_(std::move(kind)), limit_(limit) {}

std::shared_ptr<AllowanceLeases::Lease> AllowanceLeases::leaseFor(const std::string& caller,
                                                                  const AllowancePeriod& period, std::int64_t now) {
    std::string key;
    key.reserve(period.name.size() + 1 + caller.size());
    key.append(period.name).append(" ").append(caller);
    std::lock_guard lock(mutex_);
    if (const auto found = leases_.find(key); found != leases_.end()) return found->second;
    if (leases_.size() >= entryLimit) {
        std::erase_if(leases_, [now](const auto& entry) { return entry.second->periodEnds <= now; });
        if (leases_.size() >= entryLimit) return nullptr;
    }
    auto lease = std::make_shared<Lease>();
    lease->caller = caller;
    lease->period = period.name;
    lease->periodEnds = period.endsAt;
    leases_.emplace(std::move(key), lease);
    return lease;
}

bool AllowanceLeases::take(const std::string& caller, const AllowancePeriod& period, std::int64_t now) {
    const auto lease = leaseFor(caller, period, now);
    if (!lease) return store_.take(caller, kind_, period.name, period.endsAt, limit_);
    std::lock_guard lock(lease->mutex);
    if (lease->held > 0) {
        --lease->held;
        return true;
    }
    if (lease->refusedAt >= 0 && now >= lease->refusedAt && now - lease->refusedAt < recheckSeconds) return false;
    const std::int64_t reserved = store_.reserve(caller, kind_, period.name, period.endsAt, limit_, lease->nextBlock);
    if (reserved == 0) {
        lease->refusedAt = now;
        return false;
    }
    lease->refusedAt = -1;
    lease->nextBlock = std::min(blockLimit, lease->nextBlock * 2);
    lease->held = reserved - 1;
    return true;
}

void AllowanceLeases::returnUnused() {
    std::vector<std::shared_ptr<Lease>> leases;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, lease] : leases_) leases.push_back(std::move(lease));
        leases_.clear();
    }
    for (const auto& lease : leases) {
        std::lock_guard lock(lease->mutex);
        if (lease->held == 0) continue;
        store_.giveBack(lease->caller, kind_, lease->period, lease->held);
        lease->held = 0;
    }
}

void AllowanceLeases::forgetEnded(std::int64_t now) {
    std::lock_guard lock(mutex_);
    std::erase_if(leases_, [now](const auto& entry) { return entry.second->periodEnds <= now; });
}

std::int64_t AllowanceLeases::held() {
    std::lock_guard lock(mutex_);
    std::int64_t total = 0;
    for (const auto& [key, lease] : leases_) {
        std::lock_guard leaseLock(lease->mutex);
        total += lease->held;
    }
    return total;
}

}  // namespace gw::services::site
