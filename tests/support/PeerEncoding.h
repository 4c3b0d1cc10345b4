// The encodings the test peers write and read on their own, apart from the client's library:
// unpadded base64url through OpenSSL's base64 with the URL alphabet, and Ed25519 signatures made
// with direct OpenSSL calls.
#pragma once

#include <openssl/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace gw::test {

// Unpadded base64url of the bytes.
std::string peerBase64URL(std::string_view bytes);
// The bytes of an unpadded base64url text; nothing for a text that is not one (padding, the
// standard alphabet's '+' and '/', or a length no encoding has).
std::optional<std::string> peerFromBase64URL(std::string_view text);
// The 64-byte Ed25519 signature of the message; throws when OpenSSL cannot sign.
std::string peerSignEd25519(EVP_PKEY* key, std::string_view message);

}  // namespace gw::test
