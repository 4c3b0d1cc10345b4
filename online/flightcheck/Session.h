// The values the Flight Check client exchanges with the Flight Check window: the answer of an
// availability query (FlightCheckAvailability), the handle of an admitted job and the progress of a
// job. Plain values made by the client's parsers.
#pragma once

#include "protocol/FlightCheckAvailability.h"
#include "protocol/FlightCheckFailure.h"
#include "protocol/FlightCheckReport.h"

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
