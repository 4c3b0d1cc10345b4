// Ed25519 keys of the services (OpenSSL 3): a signing key read from or written to PKCS #8 PEM,
// its raw 32-byte public key, signatures, and verification with a raw public key. Private key
// material is never copied out of OpenSSL except as the PEM text a key file holds.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/common/KeyFile.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace gw::services {

class Ed25519Key {
public:
    // A new key from the system's secure random source; throws std::runtime_error.
    static Ed25519Key generate();
    // The key in a PKCS #8 PEM text; nothing when the text holds no Ed25519 private key.
    static std::optional<Ed25519Key> fromPEM(const SecretText& pem);

    SecretText toPEM() const;
    const std::string& publicKey() const { return publicKey_; }  // 32 raw bytes
    // The 64-byte signature of message; throws std::runtime_error.
    std::string sign(std::string_view message) const;

private:
    explicit Ed25519Key(EVP_PKEY* key);
    std::shared_ptr<EVP_PKEY> key_;
    std::string publicKey_;
};

// True when signature (64 bytes) is publicKey's (32 raw bytes) over message.
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

// Base64url without padding (RFC 4648), and its canonical reading: only the one text that encodes
// the bytes is accepted (no "=", no other alphabet, no non-zero unused bits).
std::string base64URL(std::string_view bytes);
std::optional<std::string> fromBase64URL(std::string_view text);

// SHA-256 of bytes, raw (32 bytes) and as lower-case hexadecimal.
std::string sha256(std::string_view bytes);
std::string hex(std::string_view bytes);

// Random bytes from the system's secure source; throws std::runtime_error.
std::string randomBytes(std::size_t count);

}  // namespace gw::services
