/*
 * Gives the client's session values their behaviour. One table translates availability reasons to
 * and from their wire texts, so both directions agree. An availability answer counts as usable
 * only when its reason and all the terms checked with it hold, and session handles get a hash for
 * use as keys.
 */
#include "online/FlightCheckSession.h"

#include <QHashFunctions>

#include <array>
#include <utility>

namespace gw::FlightCheck {
namespace {

// A new reason needs a row and a higher count; without a row it converts to an empty text and
// cannot be read back.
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
    // An absent retention compares unequal too, so only a stated 3600 passes.
    if (retentionSeconds != protocolRetentionSeconds) return false;
    if (!reportSigningKeyID) return false;
    return !capturedFields.empty();
}

}  // namespace gw::FlightCheck

std::size_t std::hash<gw::FlightCheck::Session>::operator()(const gw::FlightCheck::Session& session) const noexcept {
    // Combined in field order, as Qt combines a range of hashes.
    std::size_t seed = qHash(session.localID);
    // Each step mixes in the seed so far, so swapping the two strings generally changes the
    // result. The hash uses just the fields that equality compares, so equal sessions hash alike.
    seed ^= std::hash<std::string>()(session.jobID) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
    seed ^= std::hash<std::string>()(session.targetDigest) + 0x9e3779b9 + (seed << 6) + (seed >> 2);
    return seed;
}
