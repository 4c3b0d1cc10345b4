// The values the Flight Check client exchanges with the Flight Check window: the answer of an
// availability query, the handle of an admitted job and the progress of a job. Plain values made
// by the client's parsers.
#pragma once

#include "online/FlightCheckFailure.h"
#include "online/FlightCheckReport.h"

#include <QUuid>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::FlightCheck {

using Date = std::chrono::system_clock::time_point;

// The only evidence retention the protocol offers, in seconds.
inline constexpr std::int64_t protocolRetentionSeconds = 3600;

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

// The handle of one admitted job.
struct Session {
    QUuid localID;            // the client's key for the job
    std::string jobID;        // the scanner's job ID (base64url of 16 bytes)
    std::string targetDigest; // digest of the exact address
    bool operator==(const Session&) const = default;
};

struct Progress {
    RunStatus runStatus = RunStatus::queued;
    ContactState contactState = ContactState::notCommitted;
    std::optional<std::string> currentStage;  // always absent from this client
    std::optional<Date> acceptedAt;
    std::optional<Report> report;             // once terminal and verified
    std::vector<Artifact> artifacts;
    std::vector<std::string> artifactFailures;
    std::optional<Provenance> provenance;     // with the report
    bool operator==(const Progress&) const = default;
};

}  // namespace gw::FlightCheck

template <>
struct std::hash<gw::FlightCheck::Session> {
    std::size_t operator()(const gw::FlightCheck::Session& session) const noexcept;
};
