// Standard Base64 (RFC 4648 alphabet with "+" and "/", padded), read strictly: nothing but the
// alphabet, a length that is a multiple of four, "=" only as the last one or two characters and
// unused bits zero, so that every byte string has exactly one accepted text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw::Base64 {

// The decoded bytes, or nothing when the text is not strict standard Base64.
std::optional<std::string> decodeStrict(std::string_view text);

// The padded standard Base64 text of the bytes, without line breaks.
std::string encode(std::string_view bytes);

}  // namespace gw::Base64
