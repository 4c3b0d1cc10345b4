/*
 * Answers three requests about Flight Check: what is on offer to a caller, a signed grant for one
 * reservation, and the settling of a reservation by a receipt the scanner signed. A grant counts
 * one attempt and one visit, each against a day and a month limit, and stores the reservation with
 * the answer in the same transaction, so a repeated request gets the stored answer and counts
 * nothing more. A receipt settles that reservation once and gives the visit back unless navigation
 * was committed; the attempt stays counted. Refusals found inside a transaction are thrown, so
 * that they undo what it had already counted.
 */
#include "services/site/FlightCheckGrants.h"

#include <nlohmann/json.hpp>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckGrant.h"
#include "protocol/FlightCheckRequestProof.h"
#include "services/common/Digests.h"
#include "services/common/ReconciliationReceipt.h"
#include "services/site/AllowancePeriods.h"
#include "services/site/SiteRequests.h"

namespace gw::services::site {

namespace {

HttpAnswer refused(const SiteRefusal& refusal) { return HttpAnswer::json(refusal.status, errorBody(refusal)); }

// Thrown inside a store transaction to end it without a change and answer the refusal.
struct Refused {
    SiteRefusal refusal;
};

// Thrown inside a store transaction when another instance sharing the store wrote the row this
// one meant to write (same reservation, same receipt) after it looked: the transaction ends
// without a change and runs once more, now finding that row and answering as a replay.
struct LostRace {};

// The work may run twice, so it must change nothing outside the transaction that a second run does
// not set again. Refused is not caught here: it passes to the caller after ending the transaction.
void inTransactionRetryingLostRace(Database& database, const std::function<void()>& work) {
    for (int attempt = 1;; ++attempt) {
        try {
            database.transaction(work);
            return;
        } catch (const LostRace&) {
            // A second lost race is not a refusal: the DatabaseError passes through grant() and
            // reconcile(), which catch Refused alone.
            if (attempt == 2) throw DatabaseError("the store kept changing under one request");
        }
    }
}

// All four arguments have the same type, so the compiler does not notice a swap: the month's pair
// comes first, then the day's.
nlohmann::json window(std::int64_t remaining, std::int64_t monthEnds, std::int64_t remainingDay, std::int64_t dayEnds) {
    return nlohmann::json{{"month_remaining", remaining},
                          {"month_resets_at", internetDate(monthEnds)},
                          {"day_remaining", remainingDay},
                          {"day_resets_at", internetDate(dayEnds)}};
}

}  // namespace

// Without a grant key, availability() reports the service as disabled and grant() refuses, but
// reconcile() needs the scanner's configuration only, so grants already made can still be settled.
FlightCheckGrants::FlightCheckGrants(SiteStore& store, const SiteConfiguration& configuration,
                                     std::optional<FlightCheckCrypto::Ed25519PrivateKey> grantKey, SiteClock clock)
    : store_(store), configuration_(configuration), grantKey_(std::move(grantKey)), clock_(std::move(clock)) {}

HttpAnswer FlightCheckGrants::availability(const HttpRequest& request) {
    const auto reading = readAvailabilityRequest(request.body);
    if (const auto* refusal = std::get_if<SiteRefusal>(&reading)) return refused(*refusal);

    // Starts as the answer of a disabled service and is filled in as the checks below pass, so
    // every answer with status 200 has the same members, null where there is nothing to tell.
    nlohmann::json answer = {{"contract", contractVersion},
                             {"grants_enabled", false},
                             {"available", false},
                             {"reason", "service_disabled"},
                             {"scanner_origin", nullptr},
                             {"region", nullptr},
                             {"processor_manifest", nullptr},
                             {"profile", nullptr},
                             {"report_signing_key_id", nullptr},
                             {"allowance", nullptr}};
    if (!configuration_.scanner || !grantKey_) return HttpAnswer::json(200, answer.dump());
    const auto& scanner = *configuration_.scanner;
    const auto& limits = configuration_.allowances;
    const auto now = clock_();
    const std::string caller = store_.callerKey(request.caller);
    const AllowancePeriod day = dayOf(now);
    const AllowancePeriod month = monthOf(now);
    // Only reads the counts and holds nothing for the caller: with a limit of 5 and 3 used, 2 are
    // left now, but another request may take them before this caller asks for a grant. grant()
    // counts for itself.
    const std::int64_t visitsDay = limits.visitsPerDay - store_.used(caller, "visit", day.name);
    const std::int64_t visitsMonth = limits.visitsPerMonth - store_.used(caller, "visit", month.name);
    const std::int64_t attemptsDay = limits.attemptsPerDay - store_.used(caller, "attempt", day.name);
    const std::int64_t attemptsMonth = limits.attemptsPerMonth - store_.used(caller, "attempt", month.name);
    // Used-up visits are an error (429), used-up attempts a normal answer with a reason. Visits
    // are looked at first, so a caller out of both gets the 429.
    if (visitsDay < 1 || visitsMonth < 1) {
        return refused({429, "allowance_exhausted", "This caller's Flight Check visits are used up for now."});
    }
    answer["grants_enabled"] = true;
    if (attemptsDay < 1 || attemptsMonth < 1) {
        answer["reason"] = "attempt_allowance_exhausted";
        return HttpAnswer::json(200, answer.dump());
    }
    answer["available"] = true;
    answer["reason"] = "available";
    answer["scanner_origin"] = scanner.origin;
    answer["region"] = scanner.region;
    answer["processor_manifest"] = {{"version", scanner.manifestVersion}, {"digest", scanner.manifestDigest}};
    answer["profile"] = {{"version", scanner.profileVersion}, {"digest", scanner.profileDigest}};
    answer["report_signing_key_id"] = scanner.reportSigningKeyID;
    answer["allowance"] = {{"visits", window(visitsMonth, month.endsAt, visitsDay, day.endsAt)},
                           {"attempts", window(attemptsMonth, month.endsAt, attemptsDay, day.endsAt)},
                           {"outstanding", false}};
    return HttpAnswer::json(200, answer.dump());
}

HttpAnswer FlightCheckGrants::grant(const HttpRequest& request) {
    const auto reading = readGrantRequest(request.body);
    if (const auto* refusal = std::get_if<SiteRefusal>(&reading)) return refused(*refusal);
    if (!configuration_.scanner || !grantKey_) {
        return refused({503, "service_unavailable", "Flight Check is switched off on this site."});
    }
    const GrantRequest& grant = std::get<GrantRequest>(reading);
    const auto& scanner = *configuration_.scanner;
    const auto& limits = configuration_.allowances;
    const auto now = clock_();
    const std::int64_t seconds = now.time_since_epoch().count();
    const std::string caller = store_.callerKey(request.caller);
    // Taken over the raw body, so a retry counts as the same request only when it is sent byte for
    // byte: the same JSON with other spacing is a conflict.
    const std::string digest = sha256Hex(request.body);

    HttpAnswer answer;
    try {
        inTransactionRetryingLostRace(store_.database(), [&] {
            // Looked up before the offer and the allowances are checked, so a retry gets its first
            // answer even if the scanner's profile has changed since or the caller has no uses
            // left.
            if (const auto existing = store_.reservation(grant.reservationID)) {
                if (existing->requestDigest != digest || existing->caller != caller) {
                    throw Refused{{409, "reservation_conflict", "This reservation was made with another request."}};
                }
                // The second of expiry itself is already too late: a grant expiring at 1000 is
                // replayed at 999 and refused at 1000.
                if (existing->expiresAt <= seconds) {
                    throw Refused{{409, "reservation_expired", "This reservation's grant has expired."}};
                }
                answer = HttpAnswer::json(static_cast<int>(existing->status), existing->answer);
                return;
            }
            // The request must name exactly what availability() offers now. These checks come
            // before any use is taken.
            if (grant.region != scanner.region) throw Refused{{422, "region_mismatch", "The region is not offered."}};
            if (grant.processorManifestVersion != scanner.manifestVersion ||
                grant.processorManifestDigest != scanner.manifestDigest) {
                throw Refused{{422, "processor_manifest_mismatch", "The processor manifest is not the one offered."}};
            }
            if (grant.profileVersion != scanner.profileVersion || grant.launchProfileDigest != scanner.profileDigest) {
                throw Refused{{422, "profile_mismatch", "The profile is not the one offered."}};
            }
            const AllowancePeriod day = dayOf(now);
            const AllowancePeriod month = monthOf(now);
            // Each take counts at once, and a later refusal undoes it with the transaction. With
            // one attempt left today and none this month, the first take succeeds, the second
            // fails, and today's attempt is still there afterwards.
            if (!store_.take(caller, "attempt", day.name, day.endsAt, limits.attemptsPerDay) ||
                !store_.take(caller, "attempt", month.name, month.endsAt, limits.attemptsPerMonth)) {
                throw Refused{{429, "attempt_allowance_exhausted", "This caller's Flight Check attempts are used up for now."}};
            }
            // Refusing here also undoes the attempt taken above, so a caller without visits does
            // not use up attempts by asking.
            if (!store_.take(caller, "visit", day.name, day.endsAt, limits.visitsPerDay) ||
                !store_.take(caller, "visit", month.name, month.endsAt, limits.visitsPerMonth)) {
                throw Refused{{429, "allowance_exhausted", "This caller's Flight Check visits are used up for now."}};
            }

            const auto jtiBytes = FlightCheck::randomBytes(32);
            if (!jtiBytes) throw Refused{{503, "service_unavailable", "No grant can be made now."}};
            const std::string jti = FlightCheckBase64URL::encode(*jtiBytes);
            // The claims, the answer and the reservation share this one value. reconcile()
            // subtracts the same lifetime from the stored expiry to find the time of issue, so a
            // changed lifetime would shift that window for reservations already stored.
            const std::int64_t expires = seconds + grantLifetimeSeconds;
            FlightCheck::GrantClaims claims;
            claims.issuer = configuration_.siteOrigin;
            claims.audience = scanner.origin;
            claims.scope = "deep_inspection:submit";
            claims.jti = jti;
            claims.reservationID = grant.reservationID;
            claims.issuedAt = seconds;
            claims.notBefore = seconds;
            claims.expiresAt = expires;
            claims.contract = contractVersion;
            // The scanner's values equal the request's here, as the checks above require; the two
            // public keys below come from the request alone.
            claims.region = scanner.region;
            claims.processorManifestVersion = scanner.manifestVersion;
            claims.processorManifestDigest = scanner.manifestDigest;
            claims.profileVersion = scanner.profileVersion;
            claims.profileDigest = scanner.profileDigest;
            claims.maxEvidenceTTLSeconds = maximumEvidenceTTLSeconds;
            claims.proofPublicKey = grant.proofPublicKey;
            claims.reportEncryptionPublicKey = grant.reportEncryptionPublicKey;
            claims.reportSigningKeyID = scanner.reportSigningKeyID;
            // A failed signature ends the transaction too, so the caller loses no use for a grant
            // never received.
            const auto compact = FlightCheckGrant::sign(claims, configuration_.grantKeyID, *grantKey_);
            if (!compact) throw Refused{{503, "service_unavailable", "No grant can be made now."}};
            const nlohmann::json body = {{"contract", contractVersion},
                                         {"reservation_id", grant.reservationID},
                                         {"scanner_origin", scanner.origin},
                                         {"grant", *compact},
                                         {"expires_at", internetDate(expires)}};
            answer = HttpAnswer::json(201, body.dump());
            // Keeps the status and body as sent, for replays, and the names of the periods
            // charged, for giving the visit back. False means another instance stored this
            // reservation first; the uses taken here are undone and the second run answers from
            // that row.
            if (!store_.addReservation({grant.reservationID, digest, caller, answer.status, answer.body, expires,
                                        day.name, month.name, std::nullopt},
                                       jti)) {
                throw LostRace{};
            }
        });
    } catch (const Refused& refusal) {
        return refused(refusal.refusal);
    }
    return answer;
}

HttpAnswer FlightCheckGrants::reconcile(const HttpRequest& request) {
    const auto reading = readReconcileRequest(request.body);
    if (const auto* refusal = std::get_if<SiteRefusal>(&reading)) return refused(*refusal);
    if (!configuration_.scanner) return refused({503, "service_unavailable", "Flight Check is switched off on this site."});
    const std::string& receipt = std::get<std::string>(reading);
    // The roles are the reverse of a grant's: there the site is the issuer and the scanner the
    // audience, here the scanner must be the issuer.
    const auto claims = ReconciliationReceipt::verify(receipt, configuration_.scanner->receiptKeys);
    if (!claims || claims->issuer != configuration_.scanner->origin) {
        return refused({422, "invalid_receipt", "The receipt is not one of this site's scanner."});
    }
    const std::string digest = sha256Hex(receipt);
    const std::int64_t now = clock_().time_since_epoch().count();
    bool replayed = false;
    try {
        inTransactionRetryingLostRace(store_.database(), [&] {
            // Comes before the time window, so a receipt already recorded is answered as a replay
            // however late it is sent again.
            if (store_.receiptDisposition(digest)) {
                replayed = true;
                return;
            }
            const auto reservation = store_.reservation(claims->reservationID);
            if (!reservation) throw Refused{{404, "unknown_reservation", "This site made no such reservation."}};
            // When the scanner could have signed it: from the grant's issue to the grant's last
            // admission ("not_admitted"), or to the end of its job's evidence (the others).
            const std::int64_t lastAdmission = reservation->expiresAt + scannerClockAllowanceSeconds;
            // Supposing a lifetime of 600 and a clock allowance of 60, a grant expiring at 10000
            // was issued at 9400, so the earliest receipt is from 9340 and the last admission at
            // 10060.
            const std::int64_t earliest = reservation->expiresAt - grantLifetimeSeconds - scannerClockAllowanceSeconds;
            const std::int64_t latest =
                claims->disposition == "not_admitted" ? lastAdmission : lastAdmission + maximumEvidenceTTLSeconds;
            // Tests when the receipt was signed, not when it arrived: one signed in time may be
            // delivered later.
            if (claims->issuedAt < earliest || claims->issuedAt > latest) {
                throw Refused{{409, "reservation_closed", "This reservation can no longer be settled by this receipt."}};
            }
            if (reservation->disposition) {
                if (*reservation->disposition != claims->disposition) {
                    throw Refused{{409, "reservation_conflict", "This reservation was settled otherwise."}};
                }
                replayed = true;  // settled by another receipt saying the same: nothing more to give
            } else {
                // False means another request settled the reservation after it was read above. The
                // second run then finds its disposition and either agrees or reports the conflict.
                if (!store_.settle(claims->reservationID, claims->disposition, now)) throw LostRace{};
                // Only the run that settles the reservation gets here, so two receipts for one
                // reservation cannot give its visit back twice.
                if (claims->disposition != "navigation_committed") {
                    // Goes to the caller and periods stored with the grant, not to the sender of
                    // the receipt or today's date: a grant made just before midnight and settled
                    // after it gives back to the day it was counted in.
                    store_.giveBack(reservation->caller, "visit", reservation->dayPeriod);
                    store_.giveBack(reservation->caller, "visit", reservation->monthPeriod);
                }
            }
            // Also records a second receipt that agrees with the first, so its next arrival ends
            // at the lookup above. It shares the transaction with the settling, so neither is kept
            // without the other.
            if (!store_.recordReceipt(digest, claims->reservationID, claims->disposition, now)) throw LostRace{};
        });
    } catch (const Refused& refusal) {
        return refused(refusal.refusal);
    }
    const nlohmann::json body = {{"ok", true},
                                 {"reservation_id", claims->reservationID},
                                 {"disposition", claims->disposition},
                                 {"replayed", replayed}};
    return HttpAnswer::json(200, body.dump());
}

}  // namespace gw::services::site
