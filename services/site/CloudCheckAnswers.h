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
// to RDAP (RDAPServers), answered later (HttpReply::later): the lookup waits on its server's
// socket on the lookups' event loop, holding no thread, and the age it brings is kept in the
// store's cache on the store pool. Each RDAP server has its own bounds on lookups running and
// queued, and one whose lookup timed out is held down a while: so any number of servers that
// never answer delay only the fresh domains of their own TLDs. A check of a domain whose server
// is held down, or whose queue is full or did not give it its turn in time, is answered 503
// ("service_unavailable", which the app tells its user as a check it cannot make now), counts
// no use of the caller's allowance when that was known before the use was counted, and leaves
// no cache row.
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
#include <string_view>
#include <unordered_map>

#include "services/common/HttpService.h"
#include "services/site/AllowanceLeases.h"
#include "services/site/RDAPServers.h"
#include "services/site/SiteClock.h"
#include "services/site/SiteStore.h"
#include "services/site/ThreatDataShelf.h"

namespace gw::services::site {

class CloudCheckAnswers {
public:
    static constexpr std::size_t bodyLimit = 4096;
    static constexpr std::size_t knownAgeLimit = 16'384;

    CloudCheckAnswers(SiteStore& store, RDAPServers& rdap, ThreatDataShelf& threatData, std::int64_t dailyAllowance,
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
    // dates it, the caller's use and then the lookup, whose answer comes later (lookedUp).
    HttpReply fromStore(const HttpRequest& request);
    // As a lookup ends: 503 when it was not made, or the work for the store pool that keeps the age
    // it found (none, when it failed) in the store's cache and answers with it.
    HttpReply lookedUp(const std::string& domain, const RDAPLookup::Outcome& outcome);
    static HttpAnswer unavailable(std::string_view why);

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
    RDAPServers& rdap_;
    ThreatDataShelf& threatData_;
    AllowanceLeases allowances_;
    SiteClock clock_;
    std::shared_mutex agesMutex_;  // read by every request, written on a miss
    std::unordered_map<std::string, KnownAge> ages_;
};

}  // namespace gw::services::site
