/*
 * Translates availability reasons to and from their wire texts and decides whether an answer's
 * terms are complete enough to request a visit. One table serves both directions, so a reason
 * added to the enum needs its row there. An answer built from a reason alone never counts as
 * available, because its terms are missing.
 */
#include "protocol/FlightCheckAvailability.h"

#include <array>
#include <utility>

namespace gw::FlightCheck {
namespace {

constexpr std::array<std::pair<AvailabilityReason, std::string_view>, 7> reasons = {{
    {AvailabilityReason::available, "available"},
    {AvailabilityReason::serviceDisabled, "service_disabled"},
    {AvailabilityReason::allowanceExhausted, "allowance_exhausted"},
    {AvailabilityReason::attemptAllowanceExhausted, "attempt_allowance_exhausted"},
    {AvailabilityReason::configurationUnavailable, "configuration_unavailable"},
    {AvailabilityReason::outstandingReservation, "outstanding_reservation"},
    {AvailabilityReason::admissionBlocked, "admission_blocked"},
}};

}  // namespace

std::string_view rawValue(AvailabilityReason reason) {
    for (const auto& [candidate, raw] : reasons) {
        if (candidate == reason) return raw;
    }
    // A reason without a row in the table gives an empty text.
    return {};
}

template <>
std::optional<AvailabilityReason> fromRawValue<AvailabilityReason>(std::string_view text) {
    for (const auto& [candidate, raw] : reasons) {
        if (raw == text) return candidate;
    }
    return std::nullopt;
}

Availability Availability::unavailable(AvailabilityReason reason) {
    Availability availability;
    availability.reason = reason;
    return availability;
}

bool Availability::isAvailable() const {
    if (reason != AvailabilityReason::available) return false;
    if (!allowance || !scannerOrigin) return false;
    if (!region || !processorName || !processorManifestVersion || !processorManifestDigest || !profileVersion ||
        !launchProfileDigest) {
        return false;
    }
    // An absent retention compares unequal to the constant, so it is refused just like a different
    // period.
    if (retentionSeconds != protocolRetentionSeconds) return false;
    if (!reportSigningKeyID) return false;
    return !capturedFields.empty();
}

}  // namespace gw::FlightCheck
