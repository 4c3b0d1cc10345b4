// The date texts of the Flight Check services: an internet date-time with seconds and a zone of
// "Z" or a signed hours-and-minutes offset ("2026-12-14T15:20:00Z", "2026-12-14T17:20:00+02:00"),
// no fractional seconds, at most 40 bytes. Read by a strict reader of its own: lenient ISO 8601
// readers take forms (24:00, lower-case separators, fractions) the services never write.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

#include "protocol/FlightCheckReport.h"

namespace gw::FlightCheckDate {

inline constexpr std::size_t maximumBytes = 40;
// The years whose every instant a Date can hold (nanoseconds since 1970 in 64 bits); a text naming
// another year is refused rather than wrapped around.
inline constexpr int firstRepresentableYear = 1678;
inline constexpr int lastRepresentableYear = 2261;

std::optional<FlightCheck::Date> parse(std::string_view text);
// The same for a decoded JSON value: nothing for anything but a string (null included).
std::optional<FlightCheck::Date> parseDate(const nlohmann::json* value);

}  // namespace gw::FlightCheckDate
