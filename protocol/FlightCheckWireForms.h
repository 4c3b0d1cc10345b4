// The forms a field of a Flight Check answer may take. Each answer is accepted by the strict JSON
// reader, decoded by nlohmann/json, and every field then passes one of these validators, which
// answer the value in its Flight Check form or nothing. None of them trims, normalises, lowercases
// or repairs. A value pointer is the value found under a key; nullptr stands for an absent key,
// which every value validator refuses.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gw::FlightCheckWireForms {

inline constexpr std::size_t maximumTokenBytes = 160;

// A string of 1 to 160 bytes of ASCII letters, digits and "._:/+-".
std::optional<std::string> boundedToken(const nlohmann::json* value);

// A string of 1 to `maximum` UTF-8 bytes without control or format characters (Cc, Cf).
std::optional<std::string> boundedText(const nlohmann::json* value, std::size_t maximum);

// A JSON true or false (not a number, not a text).
std::optional<bool> jsonBoolean(const nlohmann::json* value);

// A JSON number (not a boolean) that is finite, integral and within the signed 64-bit range:
// 2, 2.0 and 2e0 answer 2.
std::optional<std::int64_t> jsonInteger(const nlohmann::json* value);

// A string of exactly 64 lowercase hexadecimal digits.
std::optional<std::string> hexDigestText(const nlohmann::json* value);

// A string that is the canonical unpadded base64url text of 32 bytes (43 characters).
std::optional<std::string> digestText(const nlohmann::json* value);

// A lowercase version-4 UUID in the 8-4-4-4-12 form with the RFC 4122 variant.
bool isLowercaseUUIDv4(std::string_view text);

// The bytes of a canonical unpadded base64url text, of exactly `expectedBytes` when given.
std::optional<std::string> strictBase64URL(std::string_view text, std::optional<std::size_t> expectedBytes = std::nullopt);

}  // namespace gw::FlightCheckWireForms
