/*
 * Reduces a service's error body to a checked code and maps a scanner code to a
 * FlightCheck::Failure. Both parsers go through strictObject, which yields a JSON object only
 * after the size limit and the strict reader, and then demand an exact member set before they
 * touch a member. One broken rule gives nothing, not a partial result, and the catch-all blocks
 * turn an exception into that same answer.
 */
#include "online/flightcheck/ErrorBodies.h"

#include <nlohmann/json.hpp>

#include <initializer_list>

#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"

namespace gw::FlightCheckErrorBodies {

namespace {

using FlightCheckStrictJSON::hasExactMembers;

using nlohmann::json;

// The body as a JSON object once it is small enough and passes the strict reader; nothing else.
std::optional<json> strictObject(std::string_view body) {
    // The cheap size test comes first, so an oversized body is never scanned; 65,536 bytes still
    // pass.
    if (body.size() > maximumBodyBytes || !FlightCheckStrictJSON::isValid(body)) return std::nullopt;
    json value = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a failed parse comes back as a discarded value and must be tested for.
    // An array or a bare string is valid JSON but is refused here too.
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace

bool isReceiptForm(std::string_view text) {
    if (text.empty() || text.size() > maximumReceiptBytes) return false;
    int parts = 0;
    std::size_t start = 0;
    // With "x.y" the second pass finds no dot and leaves with parts at 2, which is refused below;
    // a fourth part is refused before its form is checked. After a final "." start equals the
    // text's size, which substr still accepts, so the last part comes out empty.
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (++parts > 3) return false;
        // Empty, padded, outside the alphabet or not the one text of its bytes: refused.
        if (!FlightCheckWireForms::strictBase64URL(part)) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

std::optional<ScannerError> parseScannerError(std::string_view body) {
    try {
        const std::optional<json> parsed = strictObject(body);
        if (!parsed || !hasExactMembers(*parsed, {"contract", "error"})) return std::nullopt;
        const json& contract = parsed->at("contract");
        if (!contract.is_string() || contract.get_ref<const std::string&>() != "deep_inspection.v1") return std::nullopt;
        const json& error = parsed->at("error");
        // Two exact shapes are tried, so a third member under another name fits neither and the
        // whole body is refused.
        const bool withReceipt = hasExactMembers(error, {"code", "message", "reconciliation_receipt"});
        if (!withReceipt && !hasExactMembers(error, {"code", "message"})) return std::nullopt;
        std::optional<std::string> code = FlightCheckWireForms::boundedToken(&error.at("code"));
        if (!code) return std::nullopt;
        if (!FlightCheckWireForms::boundedText(&error.at("message"), maximumMessageBytes)) return std::nullopt;
        ScannerError result{std::move(*code), std::nullopt};
        if (withReceipt) {
            const json& receipt = error.at("reconciliation_receipt");
            if (!receipt.is_string() || !isReceiptForm(receipt.get_ref<const std::string&>())) return std::nullopt;
            result.reconciliationReceipt = receipt.get<std::string>();
        }
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> parseSiteErrorCode(std::string_view body) {
    try {
        const std::optional<json> parsed = strictObject(body);
        if (!parsed || !hasExactMembers(*parsed, {"error", "message"})) return std::nullopt;
        std::optional<std::string> code = FlightCheckWireForms::boundedToken(&parsed->at("error"));
        if (!code) return std::nullopt;
        if (!FlightCheckWireForms::boundedText(&parsed->at("message"), maximumMessageBytes)) return std::nullopt;
        return code;
    } catch (...) {
        return std::nullopt;
    }
}

// Matching is exact and case-sensitive. Several codes share one failure, so the code cannot be
// recovered from the result.
std::optional<FlightCheck::Failure> failureForScannerCode(std::string_view code) {
    using FlightCheck::Failure;
    if (code == "invalid_proof") return Failure::proofRejected;
    if (code == "result_pending") return Failure::serviceUnavailable;
    if (code == "evidence_expired" || code == "artifact_not_found" || code == "not_found") {
        return Failure::reportCouldNotBeVerified;
    }
    if (code == "invalid_request") return Failure::responseNotUnderstood;
    if (code == "admission_blocked" || code == "capacity_unavailable" || code == "budget_unavailable") {
        return Failure::capacityUnavailable;
    }
    return std::nullopt;
}

}  // namespace gw::FlightCheckErrorBodies
