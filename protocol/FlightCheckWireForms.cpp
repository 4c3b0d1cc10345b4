/*
 * Checks one JSON field at a time and answers with a copy of the value, or with nothing when its
 * type, length or content is off. The string validators start at stringValue, which makes an
 * absent key and a value of another type look alike, then measure the bytes, and only then look at
 * what they hold. No state is kept between calls, so fields may be checked in any order.
 */
#include "protocol/FlightCheckWireForms.h"

#include "protocol/FlightCheckBase64URL.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

namespace gw::FlightCheckWireForms {
namespace {

// The pointer leads into the caller's JSON value and is good only while that value lives
// unchanged, so the validators hand out copies.
const std::string* stringValue(const nlohmann::json* value) {
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool isTokenCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("._:/+-").find(c) != std::string_view::npos;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Cc and Cf scalars; text that is not UTF-8 counts as containing one.
bool hasControlOrFormatCharacter(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // The length is narrowed to 32 bits, so a caller's maximum must stay below 2^31.
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 scalar = 0;
        // Moves `at` past the whole sequence and gives a negative scalar for ill-formed bytes. The
        // bytes E2 80 8B take `at` from 0 to 3 and give U+200B, a format character, so the text is
        // refused.
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) return true;
        const auto type = u_charType(scalar);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> boundedToken(const nlohmann::json* value) {
    const std::string* text = stringValue(value);
    if (!text || text->empty() || text->size() > maximumTokenBytes) return std::nullopt;
    for (const char c : *text) {
        if (!isTokenCharacter(c)) return std::nullopt;
    }
    return *text;
}

std::optional<std::string> boundedText(const nlohmann::json* value, std::size_t maximum) {
    const std::string* text = stringValue(value);
    if (!text || text->empty() || text->size() > maximum) return std::nullopt;
    if (hasControlOrFormatCharacter(*text)) return std::nullopt;
    return *text;
}

std::optional<bool> jsonBoolean(const nlohmann::json* value) {
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::int64_t> jsonInteger(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    // The parser stores a negative integer as signed, one without a sign as unsigned, and a number
    // with a fraction, an exponent or too many digits as a double, hence three cases for one JSON
    // type.
    switch (value->type()) {
    case nlohmann::json::value_t::number_integer:
        return value->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
        const auto unsignedValue = value->get<std::uint64_t>();
        // 2^63 fits the unsigned form but would turn negative in the cast below.
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    case nlohmann::json::value_t::number_float: {
        const double number = value->get<double>();
        // Infinity equals its own truncation, so it needs the finite test; 2.5 truncates to 2 and
        // is refused.
        if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
        // Both bounds are powers of two and exact as doubles. The upper one is exclusive: the
        // nearest double to 9223372036854775807 is 2^63 itself, which no int64 holds, and
        // converting it would be undefined.
        constexpr double lowest = -9223372036854775808.0;
        constexpr double beyondHighest = 9223372036854775808.0;
        if (number < lowest || number >= beyondHighest) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::string> hexDigestText(const nlohmann::json* value) {
    const std::string* text = stringValue(value);
    if (!text || text->size() != 64) return std::nullopt;
    for (const char c : *text) {
        if (!isLowerHex(c)) return std::nullopt;
    }
    return *text;
}

std::optional<std::string> digestText(const nlohmann::json* value) {
    const std::string* text = stringValue(value);
    // Decoding serves only as the check; the answer is the text, not the 32 bytes.
    if (!text || !strictBase64URL(*text, 32)) return std::nullopt;
    return *text;
}

bool isLowercaseUUIDv4(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The hyphens sit at 8, 13, 18 and 23; 14 opens the third group with the version, 19 the
        // fourth with the variant.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (i == 14) {
            if (c != '4') return false;
        } else if (i == 19) {
            if (c != '8' && c != '9' && c != 'a' && c != 'b') return false;
        } else if (!isLowerHex(c)) {
            return false;
        }
    }
    // A text of this exact shape is a UUID whose canonical lowercase text is the text itself, and
    // its version digit keeps it from being the nil UUID.
    return true;
}

std::optional<std::string> strictBase64URL(std::string_view text, std::optional<std::size_t> expectedBytes) {
    auto bytes = FlightCheckBase64URL::decode(text);
    if (!bytes || (expectedBytes && bytes->size() != *expectedBytes)) return std::nullopt;
    return bytes;
}

}  // namespace gw::FlightCheckWireForms
