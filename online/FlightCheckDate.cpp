/*
 * Turns timestamp text, given directly or as a JSON string, into a system clock instant, and gives
 * nothing for any input it cannot accept.
 */
#include "online/FlightCheckDate.h"

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>

#include <regex>

namespace gw::FlightCheckDate {

std::optional<FlightCheck::Date> parse(std::string_view text) {
    if (text.size() > maximumBytes) return std::nullopt;
    // The shape first, so that the calendar reader below sees only the one form it may accept.
    static const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))",
                                  std::regex::ECMAScript | std::regex::optimize);
    if (!std::regex_match(text.begin(), text.end(), shape)) return std::nullopt;
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())),
                                                 Qt::ISODate);
    // The pattern checks only digits and separators, so 2025-02-30T10:00:00Z passes it and is
    // refused here. Offsets are resolved in the result: 2025-01-01T02:00:00+02:00 becomes midnight
    // UTC.
    if (!date.isValid()) return std::nullopt;
    return FlightCheck::Date(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

std::optional<FlightCheck::Date> parseDate(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return parse(value->get_ref<const std::string&>());
}

}  // namespace gw::FlightCheckDate
