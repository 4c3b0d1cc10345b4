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
// holds a caller's unused reservation, that caller may be refused here up to aheadLimit() - 1 uses
// early.
//
// returnUnused() closes the leases first: from then on no use is handed out and nothing more is
// reserved (a take() fails as a store that does not answer does, and the thread that reserves
// ahead ends for good), so that no request still running on a pool after the service's stop can
// reserve a block after the give-back. It waits for the reservations under way (a request's, or a
// block ahead) to land, for at most half of giveBackLimit, then gives back every caller's unused
// uses in one transaction, all within giveBackLimit of its call; a reservation that has not landed
// by then, or a give-back the store does not take in time, stays counted for the day.
//
// A refusal is remembered for the period but asked again of the store after recheckSeconds (a
// site that stopped may have given uses back). At most entryLimit callers are followed at once;
// beyond that a caller's use is counted in the store directly.
//
// A caller is followed by the fingerprint of its name (HttpRequest::caller: its address, an IPv6
// caller's /64, so every address of one /64 shares one allowance; CallerFingerprints), never by
// the name; its store caller key is made once, when it is first followed in a period.
//
// A busy caller (one whose reservations have grown to blockLimit) does not wait for the store:
// when fewer than aheadRefillBelow() of its uses are left, a thread of this object's own reserves
// the next block, as large as keeps the caller under aheadLimit() held, while its requests go on
// using what is left. That limit is blockLimit, or a 1/aheadShare part of the caller's limit where
// that is more: a caller allowed millions of uses costs a store write per thousands of them, and
// its requests keep a long lead over a store that stalls (a disk busy syncing, say). The lead is a
// quarter of the ahead limit, and at least refillBelow. That reservation is all or nothing, so
// near the limit the caller goes back to the reservations above. The blocks asked for at about
// the same time are reserved in one transaction. A request that finds nothing left while the
// block is on its way waits for that block in memory (only a caller faster than the store can
// reserve for meets that), and counts its use in the store itself only when the block did not
// fit: past a caller's first few requests in a period, its requests neither write to the store nor
// wait behind a write of their own. A request waits for another of its caller's at the store (a
// reservation, or the block on its way) at most waitLimit; past it, it fails as a store that does
// not answer does (DatabaseError), so that a stalled store never makes a caller's requests queue
// one behind the other. That wait and the store's own for the use that follows share one bound
// (a StoreWaitBound the request holds, or waitLimit from the call).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "services/site/AllowancePeriods.h"
#include "services/site/CallerFingerprints.h"
#include "services/site/SiteStore.h"

namespace gw::services::site {

class AllowanceLeases {
public:
    static constexpr std::int64_t blockLimit = 64;
    static constexpr std::int64_t recheckSeconds = 60;
    static constexpr std::size_t entryLimit = 65'536;
    static constexpr std::int64_t refillBelow = 16;
    static constexpr std::int64_t aheadShare = 1024;
    static constexpr std::size_t refillBatchLimit = 64;  // blocks reserved in one transaction
    static constexpr std::chrono::seconds waitLimit{5};
    static constexpr std::chrono::seconds giveBackLimit{2};

    AllowanceLeases(SiteStore& store, std::string kind, std::int64_t limit);
    ~AllowanceLeases();
    AllowanceLeases(const AllowanceLeases&) = delete;
    AllowanceLeases& operator=(const AllowanceLeases&) = delete;

    // Counts one use of the caller (its address as the request names it) in the period; false
    // when its allowance for the period is used up. `now` is seconds since 1970. Throws
    // DatabaseError.
    bool take(std::string_view callerAddress, const AllowancePeriod& period, std::int64_t now);
    // The same from what the caller holds in memory, never waiting for the store nor for a take()
    // of this caller that waits for it: true when a use was handed out, false when the store
    // refused the caller lately, nothing when only take() can tell.
    std::optional<bool> takeHeld(std::string_view callerAddress, const AllowancePeriod& period, std::int64_t now);

    // Closes the leases, then gives every reserved, unused use back to the store and forgets every
    // caller (once the reservations under way have landed), within giveBackLimit. Throws
    // DatabaseError when some uses could not be given back in time (they stay counted); idempotent.
    void returnUnused();
    // Forgets callers whose period has ended by `now` (their store rows go at the store's sweep).
    void forgetEnded(std::int64_t now);

    // The most a busy caller holds at once, and the uses left at which its next block is asked for.
    std::int64_t aheadLimit() const { return aheadLimit_; }
    std::int64_t aheadRefillBelow() const { return aheadRefillBelow_; }

    // Uses reserved in the store and not yet handed out, once the reservations under way have
    // landed (tests).
    std::int64_t held();
    // What the caller holds now, without waiting for a reservation under way (tests).
    struct LeaseState {
        std::int64_t held = 0;
        bool reservingAhead = false;
    };
    LeaseState stateNow(std::string_view callerAddress, const AllowancePeriod& period);

private:
    struct Lease {
        std::timed_mutex mutex;
        std::condition_variable_any refilled;
        std::string caller;  // the store caller key
        std::string period;
        std::int64_t periodEnds = 0;
        std::int64_t held = 0;          // reserved, not yet handed out
        std::int64_t nextBlock = 1;     // the size of the next reservation
        std::int64_t refusedAt = -1;    // when the store last refused, or -1
        bool refilling = false;         // a block is being reserved ahead
        bool refillRefused = false;     // the last block ahead did not fit; none until a reservation
    };

    // A caller in a period: the fingerprint of its address and the period's name.
    struct LeaseKey {
        CallerFingerprints::Fingerprint caller;
        std::string period;
        bool operator==(const LeaseKey&) const = default;
    };
    struct LeaseKeyHash {
        std::size_t operator()(const LeaseKey& key) const { return CallerFingerprints::hash(key.caller); }
    };

    std::shared_ptr<Lease> leaseFor(std::string_view callerAddress, const LeaseKey& key, const AllowancePeriod& period,
                                    std::int64_t now);
    // With the lease's mutex held, after a use was handed out: asks the refiller for the next
    // block when a busy caller runs low.
    void refillIfLow(const std::shared_ptr<Lease>& lease);
    void refill();
    // Ends the refiller for good after the reservations under way.
    void stopRefilling();
    // Throws DatabaseError once the leases are closed.
    void refuseWhenClosed() const;

    SiteStore& store_;
    const std::string kind_;
    const std::int64_t limit_;
    const std::int64_t aheadLimit_;
    const std::int64_t aheadRefillBelow_;
    const CallerFingerprints fingerprints_;
    std::shared_mutex mutex_;  // read by every use, written when a caller or period is new
    std::unordered_map<LeaseKey, std::shared_ptr<Lease>, LeaseKeyHash> leases_;
    // Set once, by returnUnused(): looked at with each lease's mutex held, so a take() either ends
    // before the give-back looks at its lease or hands out nothing.
    std::atomic<bool> closed_{false};

    std::mutex refillMutex_;
    std::condition_variable refillWake_;
    std::deque<std::shared_ptr<Lease>> refills_;
    bool refillerIdle_ = false;  // the refiller waits for a block to reserve
    bool refillStopping_ = false;
    std::thread refiller_;  // started at the first block reserved ahead
};

}  // namespace gw::services::site
