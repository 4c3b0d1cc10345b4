// One kind of per-caller allowance (Cloud Check's daily one) counted in memory against uses
// reserved in the store ahead of time, so that a busy caller costs a store write per block of
// uses rather than one per request.
//
// The store stays what bounds a caller: a use is counted there before it is handed out here, so
// however many sites share the store, no caller gets more than its limit in a period. A caller's
// first reservation in a period is one use; each further one doubles, up to blockLimit, and only
// while the block fits under the limit (near it, one use at a time). Uses reserved and not handed
// out go back to the store at returnUnused() (the site's stop); a site that dies keeps them
// counted, so a restart never hands out a fresh allowance. While another site sharing the store
// holds a caller's unused reservation, that caller may be refused here up to blockLimit - 1 uses
// early.
//
// A refusal is remembered for the period but asked again of the store after recheckSeconds (a
// site that stopped may have given uses back). At most entryLimit callers are followed at once;
// beyond that a caller's use is counted in the store directly.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "services/site/AllowancePeriods.h"
#include "services/site/SiteStore.h"

namespace gw::services::site {

class AllowanceLeases {
public:
    static constexpr std::int64_t blockLimit = 64;
    static constexpr std::int64_t recheckSeconds = 60;
    static constexpr std::size_t entryLimit = 65'536;

    AllowanceLeases(SiteStore& store, std::string kind, std::int64_t limit);

    // Counts one use of the caller (a store caller key) in the period; false when its allowance
    // for the period is used up. `now` is seconds since 1970. Throws DatabaseError.
    bool take(const std::string& caller, const AllowancePeriod& period, std::int64_t now);

    // Gives every reserved, unused use back to the store and forgets every caller.
    void returnUnused();
    // Forgets callers whose period has ended by `now` (their store rows go at the store's sweep).
    void forgetEnded(std::int64_t now);

    // Uses reserved in the store and not yet handed out (tests).
    std::int64_t held();

private:
    struct Lease {
        std::mutex mutex;
        std::string caller;
        std::string period;
        std::int64_t periodEnds = 0;
        std::int64_t held = 0;          // reserved, not yet handed out
        std::int64_t nextBlock = 1;     // the size of the next reservation
        std::int64_t refusedAt = -1;    // when the store last refused, or -1
    };

    std::shared_ptr<Lease> leaseFor(const std::string& caller, const AllowancePeriod& period, std::int64_t now);

    SiteStore& store_;
    const std::string kind_;
    const std::int64_t limit_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Lease>> leases_;  // by period and caller
};

}  // namespace gw::services::site
