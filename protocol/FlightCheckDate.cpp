#include "protocol/FlightCheckDate.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace gw::FlightCheckDate {

namespace {

// The number of `count` digits at `at`, or -1 when any is not an ASCII digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// The one form: "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM" / "-HH:MM". Fixed positions,
// every field range-checked and the day checked against its month (leap years included); no
// fraction, no lower-case "t" or "z", no 24:00 and no leap second.
std::optional<FlightCheck::Date> parse(std::string_view text) {
    if (text.size() > maximumBytes) return std::nullopt;
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (year < firstRepresentableYear || year > lastRepresentableYear) return std::nullopt;
    int offsetMinutes = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        const char sign = text[19];
        if ((sign != '+' && sign != '-') || text[22] != ':') return std::nullopt;
        const int offsetHours = digits(text, 20, 2);
        const int offsetMinute = digits(text, 23, 2);
        if (offsetHours < 0 || offsetMinute < 0 || offsetHours > 23 || offsetMinute > 59) return std::nullopt;
        offsetMinutes = (offsetHours * 60 + offsetMinute) * (sign == '-' ? -1 : 1);
    }
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return std::nullopt;
    const auto local = std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                       std::chrono::seconds{second};
    return FlightCheck::Date(local - std::chrono::minutes{offsetMinutes});
}

std::optional<FlightCheck::Date> parseDate(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return parse(value->get_ref<const std::string&>());
}

}  // namespace gw::FlightCheckDate
