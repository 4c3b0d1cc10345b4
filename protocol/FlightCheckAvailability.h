// The site's answer to an availability query: whether a visit can be requested now, the quota
// counters and the terms (scanner, region, processor, profile, report key, retention, captured
// fields) that the disclosure shows and the grant must repeat. Plain values.
#pragma once

#include "protocol/FlightCheckReport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::FlightCheck {

enum class AvailabilityReason {
    available,
    serviceDisabled,
    allowanceExhausted,
    attemptAllowanceExhausted,
    configurationUnavailable,
    outstandingReservation,
    admissionBlocked,
};

std::string_view rawValue(AvailabilityReason reason);
template <>
std::optional<AvailabilityReason> fromRawValue<AvailabilityReason>(std::string_view text);

// The quota counters of an available answer.
struct Allowance {
    std::int64_t visitsMonthRemaining = 0;
    Date visitsMonthResetsAt;
    std::int64_t visitsDayRemaining = 0;
    Date visitsDayResetsAt;
    std::int64_t attemptsMonthRemaining = 0;
    Date attemptsMonthResetsAt;
    std::int64_t attemptsDayRemaining = 0;
    Date attemptsDayResetsAt;
    bool outstanding = false;
    bool operator==(const Allowance&) const = default;
};

struct Availability {
    AvailabilityReason reason = AvailabilityReason::serviceDisabled;
    std::optional<Allowance> allowance;
    std::optional<std::string> scannerOrigin;
    std::optional<std::string> region;
    std::optional<std::string> processorName;
    std::optional<std::string> processorManifestVersion;
    std::optional<std::string> processorManifestDigest;
    std::optional<std::string> profileVersion;
    std::optional<std::string> launchProfileDigest;
    std::optional<std::string> reportSigningKeyID;
    std::optional<std::int64_t> retentionSeconds;
    std::vector<std::string> capturedFields;
    std::optional<std::int64_t> estimatedSecondsLower;
    std::optional<std::int64_t> estimatedSecondsUpper;

    // An answer that carries only why Flight Check is not available.
    static Availability unavailable(AvailabilityReason reason);

    // Whether a visit can be requested under these terms: the reason is `available` and every
    // term the disclosure and the submission rely on is present.
    bool isAvailable() const;

    bool operator==(const Availability&) const = default;
};

}  // namespace gw::FlightCheck
