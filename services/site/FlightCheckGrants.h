// Flight Check on the site: availability, grants and the reconciliation of reservations.
//
// Availability tells a caller whether a visit can be requested and under which terms: the
// scanner, its pinned manifest and profile, the report signing key, and the caller's remaining
// visits and attempts (per UTC day and month). A caller whose visits are used up gets 429.
//
// A grant request reserves one visit under the client's reservation ID. The grant is a compact
// text signed with the site's Ed25519 grant key, audience the scanner's origin, issuer the
// product site, for this reservation and the two public keys of the submission; it lives 120 s
// and its ID (jti) is never issued twice. The reservation keeps the first answer: the same
// request again (byte for byte, from the same caller) gets that answer while the grant is alive;
// another body under the same ID is a conflict, and a late repeat finds the reservation expired.
//
// Reconciliation settles a reservation by a receipt the scanner signed: "not_admitted" and
// "accepted_never_contacted" give the visit back to its caller, "navigation_committed" keeps it
// counted. A reservation is settled once, by its first honoured receipt: another receipt with
// the same disposition answers as a replay and gives nothing back again, one with another
// disposition is a conflict. A receipt is honoured only while it could be true: a scanner says
// "not_admitted" only while the grant can still be presented to it (until its expiry plus the
// scanner's clock allowance); after that the scanner may have admitted the grant and forgotten
// it, so a later one is refused. A job's receipts come at most the evidence lifetime later.
// The same receipt again answers the same, marked as replayed.
#pragma once

#include <optional>

#include "protocol/FlightCheckCrypto.h"
#include "services/common/HttpService.h"
#include "services/site/SiteClock.h"
#include "services/site/SiteConfiguration.h"
#include "services/site/SiteStore.h"

namespace gw::services::site {

class FlightCheckGrants {
public:
    static constexpr std::size_t bodyLimit = 16 * 1024;
    static constexpr std::size_t reconcileBodyLimit = 32 * 1024;
    static constexpr std::int64_t grantLifetimeSeconds = 120;
    static constexpr std::int64_t maximumEvidenceTTLSeconds = 3600;
    // How far the scanner's clock may be from the grant's times when it judges one current.
    static constexpr std::int64_t scannerClockAllowanceSeconds = 30;

    FlightCheckGrants(SiteStore& store, const SiteConfiguration& configuration, std::optional<FlightCheckCrypto::Ed25519PrivateKey> grantKey,
                      SiteClock clock);

    HttpAnswer availability(const HttpRequest& request);
    HttpAnswer grant(const HttpRequest& request);
    HttpAnswer reconcile(const HttpRequest& request);

private:
    SiteStore& store_;
    const SiteConfiguration& configuration_;
    std::optional<FlightCheckCrypto::Ed25519PrivateKey> grantKey_;
    SiteClock clock_;
};

}  // namespace gw::services::site
