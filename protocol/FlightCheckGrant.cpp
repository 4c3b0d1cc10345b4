/*
 * Builds the body that asks for a grant, reads the answer, checks the signed compact text inside
 * it, and can also write such a text. parseResponse only checks the envelope around the grant; its
 * compact text and expiry then go to verify, which tests the signature, the claims, the key
 * bindings and the times. verify and readSigned share signedClaims, so both accept the same signed
 * form, and sign has to write exactly that form. Refusals while reading or verifying are all
 * grantRejected, without saying which rule failed, while requestBody and sign answer nothing on
 * failure. Exceptions are caught at the public functions, and no state is kept between calls.
 */
#include "protocol/FlightCheckGrant.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckDate.h"
#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"

namespace gw::FlightCheckGrant {

namespace {

using FlightCheckStrictJSON::hasExactMembers;

using nlohmann::json;
using FlightCheck::Failure;
namespace Forms = FlightCheckWireForms;

// The same text goes into the request and must come back in both the answer and the signed claims,
// so a change here affects all three.
constexpr std::string_view contract = "deep_inspection.v1";
constexpr std::size_t maximumBodyBytes = 65536;

// Both lists serve twice: as the exact key order of the raw text and as the exact member set of
// the parsed object. sign writes its members in this order by hand, so a claim added here must
// also be added there and in decodeClaims.
const std::vector<std::string> headerOrder = {"alg", "kid", "typ"};
const std::vector<std::string> claimOrder = {
    "iss", "aud", "scope", "jti", "reservation_id", "iat", "nbf", "exp", "contract", "region",
    "processor_manifest_version", "processor_manifest_digest", "profile_version", "profile_digest",
    "max_evidence_ttl_seconds", "proof_public_key", "report_encryption_public_key", "report_signing_key_id"};

// Gives a pointer into the object, not a copy, so it is valid only while that object lives
// unchanged. A missing member and one that is not a string both give null.
const std::string* text(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

bool textEquals(const json& object, const char* key, std::string_view expected) {
    const std::string* value = text(object, key);
    return value && *value == expected;
}

// Seconds since the clock's epoch with the fraction kept, so that dates can be compared with the
// whole-second integers of the claims.
double seconds(FlightCheck::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// Copies the claims out of the parsed object. The chain stops at the first member that is missing
// or of the wrong type, and the half-filled claims are then dropped. Only types are tested here;
// what the values must say is left to verifyGrant.
std::optional<FlightCheck::GrantClaims> decodeClaims(const json& object) {
    FlightCheck::GrantClaims claims;
    const auto readText = [&](const char* key, std::string& field) {
        const std::string* value = text(object, key);
        if (value) field = *value;
        return value != nullptr;
    };
    const auto readInteger = [&](const char* key, std::int64_t& field) {
        const auto found = object.find(key);
        // A missing member is passed on as a null pointer, because dereferencing the end iterator
        // would be undefined.
        const std::optional<std::int64_t> value = Forms::jsonInteger(found == object.end() ? nullptr : &*found);
        if (value) field = *value;
        return value.has_value();
    };
    if (!readText("iss", claims.issuer) || !readText("aud", claims.audience) || !readText("scope", claims.scope) ||
        !readText("jti", claims.jti) || !readText("reservation_id", claims.reservationID) ||
        !readInteger("iat", claims.issuedAt) || !readInteger("nbf", claims.notBefore) ||
        !readInteger("exp", claims.expiresAt) || !readText("contract", claims.contract) ||
        !readText("region", claims.region) ||
        !readText("processor_manifest_version", claims.processorManifestVersion) ||
        !readText("processor_manifest_digest", claims.processorManifestDigest) ||
        !readText("profile_version", claims.profileVersion) || !readText("profile_digest", claims.profileDigest) ||
        !readText("report_signing_key_id", claims.reportSigningKeyID) ||
        !readInteger("max_evidence_ttl_seconds", claims.maxEvidenceTTLSeconds) ||
        !readText("proof_public_key", claims.proofPublicKey) ||
        !readText("report_encryption_public_key", claims.reportEncryptionPublicKey)) {
        return std::nullopt;
    }
    return claims;
}

// A value the availability does not carry matches nothing, not even an empty claim, so an
// incomplete availability refuses the grant.
bool equalsPresent(const std::optional<std::string>& expected, const std::string& value) {
    return expected && *expected == value;
}

// Proves that a configured key signed the text and that the claims have their types, and no more:
// issuer, times and reservation are not looked at. The typed claims are read only after the
// signature has been verified.
FlightCheck::Outcome<FlightCheck::GrantClaims> signedClaims(std::string_view compact,
                                                            const FlightCheckTrust::KeyMap& grantPublicKeys) {
    // 1.-5. Three canonical parts; header and claims strict JSON with their keys in the fixed order.
    std::vector<std::string_view> parts;
    // Splits at every dot and keeps empty parts, so the count is exact: "a.b.c" gives three parts,
    // "a.b." also three with an empty last one, and "a.b.c.d" gives four and is refused.
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = compact.find('.', start);
        parts.push_back(compact.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 3) return Failure::grantRejected;
    const std::optional<std::string> header = Forms::strictBase64URL(parts[0]);
    const std::optional<std::string> claimsText = Forms::strictBase64URL(parts[1]);
    if (!header || !claimsText) return Failure::grantRejected;
    if (!FlightCheckStrictJSON::isValid(*header) || !FlightCheckStrictJSON::isValid(*claimsText)) {
        return Failure::grantRejected;
    }
    // The order is taken from the raw text because the json objects parsed below sort their keys
    // and lose it. The vector comparison refuses a missing, additional or swapped key alike.
    if (FlightCheckStrictJSON::topLevelKeyOrder(*header) != headerOrder ||
        FlightCheckStrictJSON::topLevelKeyOrder(*claimsText) != claimOrder) {
        return Failure::grantRejected;
    }
    const std::optional<std::string> signature =
        Forms::strictBase64URL(parts[2], FlightCheckCrypto::ed25519SignatureBytes);
    if (!signature) return Failure::grantRejected;

    // 6.-8. The header names a configured key, whose signature covers the two texts as received.
    const json headerObject = json::parse(*header, nullptr, /*allow_exceptions=*/false);
    // With exceptions turned off, a parse failure yields a discarded value, which has to be ruled
    // out before members are read. The member check also comes ahead of at("kid"), which throws
    // when the key is absent.
    if (headerObject.is_discarded() || !hasExactMembers(headerObject, headerOrder)) return Failure::grantRejected;
    if (!textEquals(headerObject, "alg", "EdDSA") || !textEquals(headerObject, "typ", "deep-inspection-grant+jwt")) {
        return Failure::grantRejected;
    }
    const std::optional<std::string> kid = Forms::boundedToken(&headerObject.at("kid"));
    if (!kid) return Failure::grantRejected;
    // The header only selects among keys the caller already holds; it never supplies one. The
    // stored key's length is checked before it reaches the verification.
    const auto key = grantPublicKeys.find(*kid);
    if (key == grantPublicKeys.end() || key->second.size() != FlightCheckCrypto::ed25519PublicKeyBytes) {
        return Failure::grantRejected;
    }
    // The signature covers the encoded texts and the dot between them, not the decoded JSON. For
    // "ab.cd.ef" the length is 2 + 1 + 2, which gives "ab.cd". Taking the slice from the input
    // avoids any difference that encoding again could bring.
    const std::string_view signedText = compact.substr(0, parts[0].size() + 1 + parts[1].size());
    if (!FlightCheckCrypto::ed25519Verify(key->second, *signature, signedText)) return Failure::grantRejected;

    // 9. The claims, each of its type.
    const json claimsObject = json::parse(*claimsText, nullptr, /*allow_exceptions=*/false);
    if (claimsObject.is_discarded() || !hasExactMembers(claimsObject, claimOrder)) return Failure::grantRejected;
    std::optional<FlightCheck::GrantClaims> decoded = decodeClaims(claimsObject);
    if (!decoded) return Failure::grantRejected;
    return std::move(*decoded);
}

// Compares the signed claims with everything this visit already knows: configuration, reservation,
// availability, its two key pairs and the clock. The first mismatch ends the check, and claims are
// handed out only when all rules hold.
FlightCheck::Outcome<FlightCheck::GrantClaims> verifyGrant(std::string_view compact,
                                                           const FlightCheckCrypto::Ed25519PrivateKey& proofKey,
                                                           const FlightCheckCrypto::X25519PrivateKey& reportKey,
                                                           std::string_view reservationID, FlightCheck::Date responseExpiry,
                                                           const FlightCheck::Availability& availability,
                                                           const FlightCheckTrust& configuration,
                                                           FlightCheck::Date now) {
    // 1.-9. The signed claims, each of its type.
    FlightCheck::Outcome<FlightCheck::GrantClaims> read = signedClaims(compact, configuration.grantPublicKeys);
    if (!read) return Failure::grantRejected;
    // A reference into the outcome above, which must therefore stay alive and unmoved until the
    // return copies the claims.
    const FlightCheck::GrantClaims& claims = *read;

    // 10. What the claims must say.
    if (claims.issuer != configuration.expectedIssuer || claims.audience != configuration.expectedAudience ||
        claims.scope != "deep_inspection:submit" || claims.contract != contract) {
        return Failure::grantRejected;
    }
    // Only the form of the identifier is tested; the decoded bytes are dropped and the claim stays
    // as text.
    if (!Forms::strictBase64URL(claims.jti, 32)) return Failure::grantRejected;
    // Since the two must be equal, the form check on the claim also covers the reservation ID the
    // caller passed in.
    if (claims.reservationID != reservationID || !Forms::isLowercaseUUIDv4(claims.reservationID)) {
        return Failure::grantRejected;
    }
    // Ties the grant to the region, manifest and profile of this availability. The names differ
    // for one pair: launchProfileDigest is compared with the claim profile_digest.
    if (!equalsPresent(availability.region, claims.region) ||
        !equalsPresent(availability.processorManifestVersion, claims.processorManifestVersion) ||
        !equalsPresent(availability.processorManifestDigest, claims.processorManifestDigest) ||
        !equalsPresent(availability.profileVersion, claims.profileVersion) ||
        !equalsPresent(availability.launchProfileDigest, claims.profileDigest)) {
        return Failure::grantRejected;
    }
    // The claim must name a report key that is already configured, so a grant pointing to an
    // unknown signing key is refused here, before any report is involved.
    const auto reportKeyID = configuration.reportPublicKeys.find(claims.reportSigningKeyID);
    if (reportKeyID == configuration.reportPublicKeys.end() || reportKeyID->second.size() != 32) {
        return Failure::grantRejected;
    }
    // Equality, not an upper limit: a shorter retention time is refused as well.
    if (claims.maxEvidenceTTLSeconds != FlightCheck::protocolRetentionSeconds) return Failure::grantRejected;
    // Binds the grant to the key pairs held by the caller, so one issued for other keys fails even
    // with a valid signature. The encoded texts are compared, so a different spelling of the same
    // key bytes does not match.
    if (claims.proofPublicKey != FlightCheckBase64URL::encode(proofKey.publicKey()) ||
        claims.reportEncryptionPublicKey != FlightCheckBase64URL::encode(reportKey.publicKey())) {
        return Failure::grantRejected;
    }

    // 11. Time rules (overflow-safe: every integer is at least 1 before differences are taken).
    const std::int64_t iat = claims.issuedAt;
    const std::int64_t nbf = claims.notBefore;
    const std::int64_t exp = claims.expiresAt;
    // Has to come before the subtraction below: with iat at least 1 and exp above it, exp - iat is
    // positive and cannot overflow. nbf may equal iat.
    if (iat < 1 || nbf < iat || exp <= iat) return Failure::grantRejected;
    if (exp - iat > maximumLifetimeSeconds || exp < nbf) return Failure::grantRejected;
    // The answer's expiry may carry a fraction but must lie less than one second from exp. For exp
    // = 1300, 1300.9 passes and 1301.0 does not. The negated form also refuses a NaN, for which
    // each comparison is false.
    if (!(std::fabs(seconds(responseExpiry) - static_cast<double>(exp)) < 1.0)) return Failure::grantRejected;
    const double nowSeconds = seconds(now);
    const auto allowance = static_cast<double>(clockAllowanceSeconds);
    // The allowance widens the window at both ends, bounds included. With iat = nbf = 1000, exp =
    // 1300 and an allowance of a seconds, now may run from 1000 - a to 1300 + a.
    if (!(nowSeconds + allowance >= static_cast<double>(iat))) return Failure::grantRejected;
    if (!(nowSeconds >= static_cast<double>(nbf) - allowance)) return Failure::grantRejected;
    if (!(nowSeconds <= static_cast<double>(exp) + allowance)) return Failure::grantRejected;
    return claims;
}

}  // namespace

std::optional<std::string> requestBody(const FlightCheck::Availability& availability, std::string_view proofPublicKey,
                                       std::string_view reportPublicKey, std::string_view reservationID) {
    // All five values are dereferenced below, and reading an empty optional is undefined, so one
    // absent value means no request at all.
    if (!availability.launchProfileDigest || !availability.processorManifestDigest ||
        !availability.processorManifestVersion || !availability.profileVersion || !availability.region) {
        return std::nullopt;
    }
    try {
        // nlohmann's object keeps its keys sorted, and dump() writes no whitespace.
        const json body = {
            {"contract", contract},
            {"launch_profile_digest", *availability.launchProfileDigest},
            {"processor_manifest_digest", *availability.processorManifestDigest},
            {"processor_manifest_version", *availability.processorManifestVersion},
            {"profile_version", *availability.profileVersion},
            {"proof_public_key", proofPublicKey},
            {"region", *availability.region},
            {"report_encryption_public_key", reportPublicKey},
            {"reservation_id", reservationID},
        };
        // dump() throws on a string that is not valid UTF-8; the handler below turns that into no
        // body.
        return body.dump();
    } catch (...) {
        return std::nullopt;
    }
}

// Checks the answer's shape, its echo of the contract, reservation and scanner origin, and its
// expiry. The grant itself is only measured here, so the result must not be relied on until verify
// has accepted it.
FlightCheck::Outcome<Response> parseResponse(std::string_view body, std::string_view reservationID,
                                             const FlightCheckTrust& configuration, FlightCheck::Date now) {
    try {
        // The size is tested first, so an oversized body is refused without being scanned or
        // parsed.
        if (body.size() > maximumBodyBytes || !FlightCheckStrictJSON::isValid(body)) return Failure::grantRejected;
        const json answer = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
        if (answer.is_discarded() ||
            !hasExactMembers(answer, {"contract", "reservation_id", "grant", "scanner_origin", "expires_at"})) {
            return Failure::grantRejected;
        }
        if (!textEquals(answer, "contract", contract) || !textEquals(answer, "reservation_id", reservationID) ||
            !textEquals(answer, "scanner_origin", configuration.scannerOrigin)) {
            return Failure::grantRejected;
        }
        const std::string* grant = text(answer, "grant");
        if (!grant || grant->empty() || grant->size() > maximumCompactBytes) return Failure::grantRejected;
        const std::optional<FlightCheck::Date> expiresAt = FlightCheckDate::parseDate(&answer.at("expires_at"));
        if (!expiresAt) return Failure::grantRejected;
        const double expiry = seconds(*expiresAt);
        const double nowSeconds = seconds(now);
        // The lower bound is exclusive and the upper one inclusive. With now = 1000, an expiry of
        // 970 is refused, 970.5 and 1330 pass, and 1330.5 is refused.
        if (!(expiry > nowSeconds - 30.0) || !(expiry <= nowSeconds + 330.0)) return Failure::grantRejected;
        return Response{*grant, *expiresAt};
    } catch (...) {
        return Failure::grantRejected;
    }
}

FlightCheck::Outcome<FlightCheck::GrantClaims> verify(std::string_view compact,
                                                      const FlightCheckCrypto::Ed25519PrivateKey& proofKey,
                                                      const FlightCheckCrypto::X25519PrivateKey& reportKey,
                                                      std::string_view reservationID, FlightCheck::Date responseExpiry,
                                                      const FlightCheck::Availability& availability,
                                                      const FlightCheckTrust& configuration, FlightCheck::Date now) {
    // Any exception, a failed allocation included, becomes a refusal, so an error can never pass
    // for an accepted grant.
    try {
        return verifyGrant(compact, proofKey, reportKey, reservationID, responseExpiry, availability, configuration, now);
    } catch (...) {
        return Failure::grantRejected;
    }
}

// Answers claims that are signed and typed but not matched to a visit or a clock: an expired
// grant, or one for another reservation, still succeeds here. Use verify before acting on a grant.
FlightCheck::Outcome<FlightCheck::GrantClaims> readSigned(std::string_view compact,
                                                          const FlightCheckTrust::KeyMap& grantPublicKeys) {
    try {
        return signedClaims(compact, grantPublicKeys);
    } catch (...) {
        return Failure::grantRejected;
    }
}

// Writes the claims as given, without checking their values, so a success here does not mean
// verify would accept the result.
std::optional<std::string> sign(const FlightCheck::GrantClaims& claims, std::string_view keyID,
                                const FlightCheckCrypto::Ed25519PrivateKey& grantKey) {
    try {
        // Written in the fixed key order, without whitespace.
        const nlohmann::ordered_json header = {{"alg", "EdDSA"}, {"kid", keyID}, {"typ", "deep-inspection-grant+jwt"}};
        // ordered_json keeps the order of insertion, which signedClaims demands. The plain json
        // type would sort the claims and put "aud" ahead of "iss", and the text would be refused.
        const nlohmann::ordered_json body = {
            {"iss", claims.issuer},
            {"aud", claims.audience},
            {"scope", claims.scope},
            {"jti", claims.jti},
            {"reservation_id", claims.reservationID},
            {"iat", claims.issuedAt},
            {"nbf", claims.notBefore},
            {"exp", claims.expiresAt},
            {"contract", claims.contract},
            {"region", claims.region},
            {"processor_manifest_version", claims.processorManifestVersion},
            {"processor_manifest_digest", claims.processorManifestDigest},
            {"profile_version", claims.profileVersion},
            {"profile_digest", claims.profileDigest},
            {"max_evidence_ttl_seconds", claims.maxEvidenceTTLSeconds},
            {"proof_public_key", claims.proofPublicKey},
            {"report_encryption_public_key", claims.reportEncryptionPublicKey},
            {"report_signing_key_id", claims.reportSigningKeyID},
        };
        const std::string signedText =
            FlightCheckBase64URL::encode(header.dump()) + "." + FlightCheckBase64URL::encode(body.dump());
        // Signs the two encoded parts with their dot, the same bytes that signedClaims cuts out of
        // the compact text. A failed signature gives nothing rather than a text with two parts.
        const std::optional<std::string> signature = grantKey.sign(signedText);
        if (!signature) return std::nullopt;
        return signedText + "." + FlightCheckBase64URL::encode(*signature);
    } catch (...) {
        // A text that is not UTF-8 cannot be written as JSON.
        return std::nullopt;
    }
}

}  // namespace gw::FlightCheckGrant
