/*
 * Works out the UTC day, month or hour a moment lies in. The name is built from the start of that
 * window, and the end is the start of the next one, so windows of a kind meet without gap or
 * overlap. The prefix in the name keeps a day, a month and an hour apart. A separate function
 * writes a count of seconds as a UTC date and time.
 */
#include "services/site/AllowancePeriods.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace gw::services::site {

using namespace std::chrono;

AllowancePeriod dayOf(sys_seconds now) {
    const auto day = floor<days>(now);
    // Every Cloud Check asks for its day: each thread keeps the last one it named.
    thread_local std::optional<std::pair<sys_days, AllowancePeriod>> last;
    // Tested for equality, so a clock set back past midnight names its day afresh too.
    if (last && last->first == day) return last->second;
    const year_month_day date{day};
    char name[32];
    std::snprintf(name, sizeof name, "day:%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    last.emplace(day, AllowancePeriod{name, duration_cast<seconds>((day + days(1)).time_since_epoch()).count()});
    return last->second;
}

AllowancePeriod monthOf(sys_seconds now) {
    const year_month_day date{floor<days>(now)};
    // Adding to the year_month carries the year: 2026-12 becomes 2027-01.
    const year_month next = year_month(date.year(), date.month()) + months(1);
    char name[32];
    std::snprintf(name, sizeof name, "month:%04d-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()));
    return {name, duration_cast<seconds>(sys_days(next / 1).time_since_epoch()).count()};
}

AllowancePeriod hourOf(sys_seconds now) {
    const auto hour = floor<hours>(now);
    const auto day = floor<days>(hour);
    const year_month_day date{day};
    char name[40];
    std::snprintf(name, sizeof name, "hour:%04d-%02u-%02uT%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>((hour - day).count()));
    // Added to the time point, so hour 23 ends at 00:00 of the next day.
    return {name, duration_cast<seconds>((hour + hours(1)).time_since_epoch()).count()};
}

std::string internetDate(std::int64_t secondsSince1970) {
    const sys_seconds time{seconds(secondsSince1970)};
    // Unlike a cast, floor rounds down before 1970 too: -1 gives 1969-12-31T23:59:59Z.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace gw::services::site
