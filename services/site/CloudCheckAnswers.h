// Cloud Check on the site: the answer for one registrable domain and one caller. The age comes
// from the store's cache or, when it has none, from RDAP (cached one day when a date was found,
// one hour otherwise); the notes are, in this order:
//   "known_bad_domain"          the published threat data lists the domain;
//   "recent_domain"             registered at most 30 days ago (metadata: the age in days);
//   "domain_only_check"         the answer rests on public registration data of the domain only;
//   "daily_allowance_exhausted" the caller's checks for this UTC day are used up: no lookup is
//                               made and the age is null (the note replaces the two above it).
// A domain nobody has dated still gets a valid answer, with "domain_age_days" null.
#pragma once

#include <string>

#include "services/common/HttpService.h"
#include "services/site/RDAPLookup.h"
#include "services/site/SiteClock.h"
#include "services/site/SiteStore.h"
#include "services/site/ThreatDataShelf.h"

namespace gw::services::site {

class CloudCheckAnswers {
public:
    static constexpr std::size_t bodyLimit = 4096;

    CloudCheckAnswers(SiteStore& store, const RDAPLookup& rdap, ThreatDataShelf& threatData, std::int64_t dailyAllowance,
                      SiteClock clock);

    HttpAnswer answer(const HttpRequest& request);

private:
    SiteStore& store_;
    const RDAPLookup& rdap_;
    ThreatDataShelf& threatData_;
    std::int64_t dailyAllowance_;
    SiteClock clock_;
};

}  // namespace gw::services::site
