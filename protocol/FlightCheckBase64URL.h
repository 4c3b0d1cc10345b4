// Base64url as Flight Check writes bytes on the wire: the RFC 4648 URL alphabet ("-" and "_"),
// never padded, and read back only in the one canonical text of each byte string.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gw::FlightCheckBase64URL {

// The unpadded base64url text of the bytes.
std::string encode(std::string_view bytes);

// The bytes of a canonical unpadded base64url text; nothing for the empty text, any "=", a
// character outside the alphabet, a length of 4k + 1, or a last character with unused bits set.
std::optional<std::string> decode(std::string_view text);

// The number of bytes `decode` would answer, found without decoding; nothing where it answers
// nothing.
std::optional<std::size_t> canonicalDecodedSize(std::string_view text);

}  // namespace gw::FlightCheckBase64URL
