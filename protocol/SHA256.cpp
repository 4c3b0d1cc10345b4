// The one-call SHA-256 functions are marked deprecated since OpenSSL 3.0 in favour of EVP; they
// remain part of its interface and compute the same digest without the provider set-up.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "protocol/SHA256.h"

#include <openssl/sha.h>

#include <algorithm>

#include "protocol/Hex.h"

namespace gw::SHA256 {

std::array<std::uint8_t, 32> digest(std::string_view bytes) {
    static_assert(SHA256_DIGEST_LENGTH == 32);
    std::array<std::uint8_t, 32> result{};
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, bytes.data(), bytes.size());
    SHA256_Final(result.data(), &context);
    return result;
}

std::string hex(std::string_view bytes) {
    const auto value = digest(bytes);
    return Hex::lower(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
}

bool isHex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace gw::SHA256
