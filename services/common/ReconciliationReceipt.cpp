#include "services/common/ReconciliationReceipt.h"

#include <nlohmann/json.hpp>

#include "services/common/StrictJSON.h"

namespace gw::services::ReconciliationReceipt {

bool isDisposition(std::string_view text) {
    return text == "not_admitted" || text == "accepted_never_contacted" || text == "navigation_committed";
}

bool isLowercaseUUIDv4(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

std::string issue(const Claims& claims, const Ed25519Key& key, std::string_view keyID) {
    nlohmann::ordered_json header = {{"alg", "EdDSA"}, {"kid", keyID}, {"typ", type}};
    nlohmann::ordered_json body = {{"iss", claims.issuer},
                                   {"reservation_id", claims.reservationID},
                                   {"disposition", claims.disposition},
                                   {"iat", claims.issuedAt}};
    const std::string signedPart = base64URL(header.dump()) + "." + base64URL(body.dump());
    return signedPart + "." + base64URL(key.sign(signedPart));
}

std::optional<Claims> verify(std::string_view receipt, const std::map<std::string, std::string>& publicKeys) {
    if (receipt.empty() || receipt.size() > maximumBytes) return std::nullopt;
    const auto first = receipt.find('.');
    const auto second = first == std::string_view::npos ? first : receipt.find('.', first + 1);
    if (second == std::string_view::npos || receipt.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    const auto headerText = fromBase64URL(receipt.substr(0, first));
    const auto claimsText = fromBase64URL(receipt.substr(first + 1, second - first - 1));
    const auto signature = fromBase64URL(receipt.substr(second + 1));
    if (!headerText || !claimsText || !signature || signature->size() != 64) return std::nullopt;

    const auto header = parseStrictJSON(*headerText);
    if (!header || !hasExactMembers(*header, {"alg", "kid", "typ"})) return std::nullopt;
    if ((*header)["alg"] != "EdDSA" || (*header)["typ"] != type || !(*header)["kid"].is_string()) return std::nullopt;
    const auto key = publicKeys.find((*header)["kid"].get<std::string>());
    if (key == publicKeys.end()) return std::nullopt;
    if (!verifyEd25519(key->second, receipt.substr(0, second), *signature)) return std::nullopt;

    const auto claims = parseStrictJSON(*claimsText);
    if (!claims || !hasExactMembers(*claims, {"iss", "reservation_id", "disposition", "iat"})) return std::nullopt;
    const auto& c = *claims;
    if (!c["iss"].is_string() || !c["reservation_id"].is_string() || !c["disposition"].is_string() ||
        !c["iat"].is_number_integer()) {
        return std::nullopt;
    }
    Claims read{c["iss"].get<std::string>(), c["reservation_id"].get<std::string>(), c["disposition"].get<std::string>(),
                c["iat"].get<std::int64_t>()};
    if (!isLowercaseUUIDv4(read.reservationID) || !isDisposition(read.disposition) || read.issuedAt < 1) {
        return std::nullopt;
    }
    return read;
}

}  // namespace gw::services::ReconciliationReceipt
