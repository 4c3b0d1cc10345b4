// Cloud Check on the site: the answer for one registrable domain and one caller. The age comes
// from the store's cache or, when it has none, from RDAP. The cache keeps the registration date
// (30 days when one was found, one hour otherwise) and the age is counted from it at each answer,
// so a cached age is never stale; the notes are, in this order:
//   "known_bad_domain"          the published threat data lists the domain;
//   "recent_domain"             registered at most 30 days ago (metadata: the age in days);
//   "domain_only_check"         the answer rests on public registration data of the domain only;
//   "daily_allowance_exhausted" the caller's checks for this UTC day are used up: no lookup is
//                               made and the age is null (the note replaces the two above it).
// A domain nobody has dated still gets a valid answer, with "domain_age_days" null.
//
// A check whose domain's age and caller's allowance are both in memory is answered at once (on the
// request's lane). One whose age is in memory but whose caller's allowance needs the store is
// answered on the store pool. Any other looks for the domain's row in the store's cache, on the
// waiting pool, and is answered there when it finds one; only a domain that no row dates goes on
// to RDAP, on the remote pool (HttpReply::waitingForRemote). So a lookup holds no thread that
// cached answers, or any other work waiting only on the store, need; and as each lookup names its
// RDAP server (by origin), one server holds only its own share of the remote pool: a server that
// never answers delays the fresh domains of its own TLDs, and no other.
//
// The answer is made without a store write in the common case: the caller's allowance is counted
// against uses reserved ahead (AllowanceLeases, which makes the caller's store key once a day, not
// once a request), and cache rows read from the store are kept in memory until they expire, never
// longer. A row changes in the store before it expires only when two sites sharing it looked the
// domain up at the same time; each then answers from its own lookup of that moment until its
// row expires.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "services/common/HttpService.h"
#include "services/site/AllowanceLeases.h"
#include "services/site/RDAPLookup.h"
#include "services/site/SiteClock.h"
#include "services/site/SiteStore.h"
#include "services/site/ThreatDataShelf.h"

namespace gw::services::site {

class CloudCheckAnswers {
public:
    static constexpr std::size_t bodyLimit = 4096;
    static constexpr std::size_t knownAgeLimit = 16'384;

    CloudCheckAnswers(SiteStore& store, const RDAPLookup& rdap, ThreatDataShelf& threatData, std::int64_t dailyAllowance,
                      SiteClock clock);

    // On the lane, never waiting: the answer when memory alone makes it (a request out of form, or
    // a domain whose age is kept in memory for a caller whose allowance is too); the work on the
    // store pool when only the allowance needs the store; fromStore() on the waiting pool
    // otherwise.
    HttpReply reply(const HttpRequest& request);

    // At the site's stop: reserved, unused allowance goes back to the store.
    void returnUnusedAllowances() { allowances_.returnUnused(); }
    // At the site's sweep: forgets ended allowance periods and expired ages.
    void forgetExpired(std::int64_t now);

private:
    // On the waiting pool: the answer from the domain's row in the store's cache, or, when none
    // dates it, lookedUp() as work for the remote pool.
    HttpReply fromStore(const HttpRequest& request);
    // On the remote pool: the caller's use, then the domain's age from RDAP (unless a lookup of
    // another request dated it meanwhile), kept in the store's cache.
    HttpAnswer lookedUp(const std::string& domain, const std::string& caller);

    struct KnownAge {
        std::optional<std::int64_t> registeredAt;
        std::int64_t expiresAt = 0;
    };
    // The cache row of the domain valid at `now`, from memory or the store, or nothing.
    std::optional<KnownAge> knownAge(const std::string& domain, std::int64_t now);
    std::optional<KnownAge> knownAgeInMemory(const std::string& domain, std::int64_t now);
    // The answer for a caller whose use was counted (with the registration date on record, if
    // any), or whose allowance is used up (`allowed` false).
    HttpAnswer answerFor(const std::string& domain, std::int64_t now, bool allowed,
                         std::optional<std::int64_t> registeredAt);
    void remember(const std::string& domain, KnownAge age, std::int64_t now);

    SiteStore& store_;
    const RDAPLookup& rdap_;
    ThreatDataShelf& threatData_;
    AllowanceLeases allowances_;
    SiteClock clock_;
    std::shared_mutex agesMutex_;  // read by every request, written on a miss
    std::unordered_map<std::string, KnownAge> ages_;
};

}  // namespace gw::services::site
