// The scanner's admission of a job: the request body and the strict reading of its answer with the
// job's lifecycle clocks. Pure functions; never throw.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "protocol/FlightCheckFailure.h"
#include "protocol/FlightCheckLiveSession.h"

namespace gw::FlightCheckAdmission {

inline constexpr std::size_t maximumBodyBytes = 65536;
inline constexpr std::int64_t maximumQueueSeconds = 60;
inline constexpr std::int64_t maximumEvidenceSeconds = 3600;

struct Admission {
    std::string jobID;
    FlightCheck::LifecycleClocks lifecycle;
};

// The five-member body (sorted keys, no whitespace), or nothing when it cannot be written.
std::optional<std::string> requestBody(std::string_view compactGrant, std::string_view idempotencyKey,
                                       std::string_view targetDigest, std::string_view exactURL);

// A 200 (finished) or 202 (queued or running) answer; `responseNotUnderstood` otherwise.
FlightCheck::Outcome<Admission> parseAdmission(std::string_view body, long httpStatus);

// The three clocks of an admission or status object: the queue expiry within 60 s of the
// acceptance, the evidence expiry after it and within 3,600 s.
std::optional<FlightCheck::LifecycleClocks> parseLifecycleClocks(const nlohmann::json& object);

}  // namespace gw::FlightCheckAdmission
