// The two gates a decrypted Flight Check report must pass before it is believed: the exact member
// names of every object, checked on the JSON before decoding, and the rules of the decoded report
// (counts, forms, mandatory stages, the assessment, artifacts, evidence and every reference a
// finding or observation makes). Also the forms of a code and of the report's timestamps.
// Pure functions; nothing is logged.
#pragma once

#include "protocol/FlightCheckReport.h"
#include "protocol/FlightCheckReport.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace gw {
struct FlightCheckTrust;
}

namespace gw::FlightCheck {

// 1 to 96 bytes; a lowercase ASCII letter or digit, then lowercase letters, digits, ".", "-", "_".
bool validCode(std::string_view text);

// An RFC 3339 date-time of at most 40 bytes with a full date, a time to the second, optional
// fractional seconds and a zone ("Z" or a numeric offset).
std::optional<Date> parseReportDate(std::string_view text);

// An RFC 3339 date-time to the second with a zone and no fractional seconds, as the scanner writes
// the times of a binding and of an admission.
std::optional<Date> parseInternetDate(std::string_view text);

// Whether the report object and every object in it carry exactly their member names, and each
// container member is of its kind (an object, or an array of objects).
bool reportJSONHasExactShape(const nlohmann::json& report);

// Whether the decoded report keeps every rule; the configuration is not consulted.
bool validateReport(const Report& report, const FlightCheckTrust& configuration);

}  // namespace gw::FlightCheck
