// The digests the services write as text: lower-case hexadecimal (store keys, caller keys, pinned
// digests) and unpadded base64url (pinned digests, artifact digests). The hashing and the
// base64url alphabet are the wire library's; this only spells the bytes.
#pragma once

#include <string>
#include <string_view>

namespace gw::services {

// Two lower-case hexadecimal digits a byte.
std::string hex(std::string_view bytes);

// SHA-256 of the bytes, in hexadecimal (64 digits) and in base64url (43 characters).
std::string sha256Hex(std::string_view bytes);
std::string sha256Base64URL(std::string_view bytes);

}  // namespace gw::services
