/*
 * Turns claims into a signed text and back, keeping no state between calls. Issuing signs the
 * encoded header and claims and appends the signature. Verifying works inwards: it splits the
 * text, finds the key the header names, checks the signature, and only then parses the claims.
 * Issuing signs the claims as given; their forms are judged in verify alone.
 */
#include "services/common/ReconciliationReceipt.h"

#include <nlohmann/json.hpp>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"

namespace gw::services::ReconciliationReceipt {

bool isDisposition(std::string_view text) {
    return text == "not_admitted" || text == "accepted_never_contacted" || text == "navigation_committed";
}

std::optional<std::string> issue(const Claims& claims, const FlightCheckCrypto::Ed25519PrivateKey& key,
                                 std::string_view keyID) {
    try {
        const nlohmann::ordered_json header = {{"alg", "EdDSA"}, {"kid", keyID}, {"typ", type}};
        const nlohmann::ordered_json body = {{"iss", claims.issuer},
                                             {"reservation_id", claims.reservationID},
                                             {"disposition", claims.disposition},
                                             {"iat", claims.issuedAt}};
        const std::string signedPart =
            FlightCheckBase64URL::encode(header.dump()) + "." + FlightCheckBase64URL::encode(body.dump());
        const auto signature = key.sign(signedPart);
        if (!signature) return std::nullopt;
        return signedPart + "." + FlightCheckBase64URL::encode(*signature);
    } catch (const nlohmann::json::exception&) {
        // A text that is not UTF-8 cannot be written as JSON.
        return std::nullopt;
    }
}

std::optional<Claims> verify(std::string_view receipt, const std::map<std::string, std::string>& publicKeys) {
    if (receipt.empty() || receipt.size() > maximumBytes) return std::nullopt;
    const auto first = receipt.find('.');
    // With no first dot, second becomes npos too, so the next check covers both. Exactly two dots
    // pass: "a.b" leaves second at npos, and "a.b.c.d" has a third.
    const auto second = first == std::string_view::npos ? first : receipt.find('.', first + 1);
    if (second == std::string_view::npos || receipt.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    const auto headerText = FlightCheckBase64URL::decode(receipt.substr(0, first));
    // For "aa.bbb.cc", first is 2 and second is 6, so the middle part starts at 3 and is 6 - 2 - 1
    // = 3 characters long.
    const auto claimsText = FlightCheckBase64URL::decode(receipt.substr(first + 1, second - first - 1));
    const auto signature = FlightCheckBase64URL::decode(receipt.substr(second + 1));
    if (!headerText || !claimsText || !signature || signature->size() != 64) return std::nullopt;

    const auto header = FlightCheckStrictJSON::decode(*headerText);
    if (!header || !FlightCheckStrictJSON::hasExactMembers(*header, {"alg", "kid", "typ"})) return std::nullopt;
    // The key ID must be known to be a string before get, which would throw on another type;
    // nothing in this function catches that.
    if ((*header)["alg"] != "EdDSA" || (*header)["typ"] != type || !(*header)["kid"].is_string()) return std::nullopt;
    const auto key = publicKeys.find((*header)["kid"].get<std::string>());
    if (key == publicKeys.end()) return std::nullopt;
    // The signature is checked over the characters as received, so verifying never depends on
    // writing the JSON again in the same way.
    if (!FlightCheckCrypto::ed25519Verify(key->second, *signature, receipt.substr(0, second))) return std::nullopt;

    const auto claims = FlightCheckStrictJSON::decode(*claimsText);
    if (!claims || !FlightCheckStrictJSON::hasExactMembers(*claims, {"iss", "reservation_id", "disposition", "iat"})) return std::nullopt;
    const auto& c = *claims;
    // The member check above must come first, because [] on a const object needs the key to exist.
    if (!c["iss"].is_string() || !c["reservation_id"].is_string() || !c["disposition"].is_string() ||
        !c["iat"].is_number_integer()) {
        return std::nullopt;
    }
    Claims read{c["iss"].get<std::string>(), c["reservation_id"].get<std::string>(), c["disposition"].get<std::string>(),
                c["iat"].get<std::int64_t>()};
    // The issuer may be any string and the time any value from 1 up; comparing them is left to the
    // caller.
    if (!FlightCheckWireForms::isLowercaseUUIDv4(read.reservationID) || !isDisposition(read.disposition) || read.issuedAt < 1) {
        return std::nullopt;
    }
    return read;
}

}  // namespace gw::services::ReconciliationReceipt
