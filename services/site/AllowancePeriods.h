// The windows allowances are counted in, all in UTC: the day (ends at the next midnight, as the
// app tells its user), the month, and the hour (problem reports).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace gw::services::site {

struct AllowancePeriod {
    std::string name;        // "day:2026-12-14", "month:2026-12", "hour:2026-12-14T21"
    std::int64_t endsAt = 0;  // seconds since 1970
};

AllowancePeriod dayOf(std::chrono::sys_seconds now);
AllowancePeriod monthOf(std::chrono::sys_seconds now);
AllowancePeriod hourOf(std::chrono::sys_seconds now);

// "2026-12-15T00:00:00Z"
std::string internetDate(std::int64_t secondsSince1970);

}  // namespace gw::services::site
