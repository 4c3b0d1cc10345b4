// Small text helpers the scanner's parts share.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace gw::scanner {

// ASCII letters in lower case; every other byte as it is.
std::string lowered(std::string text);

// Whole seconds since 1970.
std::int64_t epochOf(std::chrono::system_clock::time_point time);

// `bytes` secure random bytes as unpadded base64url (or lower-case hexadecimal, for names that
// must be identifiers); nothing when the generator fails.
enum class RandomForm { base64url, hex };
std::optional<std::string> randomText(int bytes, RandomForm form = RandomForm::base64url);

}  // namespace gw::scanner
