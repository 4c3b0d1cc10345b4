// Ed25519 through OpenSSL: verification with a screened public key, and the signing key the
// bundle tool and the tests use.
//
// OpenSSL takes any 32 bytes as a public key. Before a key is used it must be acceptable: its
// y coordinate canonical (below 2^255 - 19) and the point not one of the eight points of small
// order (under either sign bit). A key that is not on the curve at all is refused by OpenSSL's
// own decoding inside every verification, so no signature ever verifies under it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace gw::Ed25519 {

inline constexpr std::size_t publicKeyBytes = 32;
inline constexpr std::size_t signatureBytes = 64;

// True when the 32 bytes may serve as a verifying key (see above).
bool isAcceptablePublicKey(std::string_view publicKey);

// True when signature (64 bytes) is the Ed25519 signature of message under publicKey, which must
// be acceptable.
bool verify(std::string_view publicKey, std::string_view signature, std::string_view message);

// Readies what the first verify loads (OpenSSL's configuration and its Ed25519 implementation),
// for a process that can do so while it waits for its first message.
void prepareVerify();

// The PEM form of a private key, for every key class of this library that holds an EVP_PKEY:
// the Ed25519 key of an unencrypted PKCS #8 text (null for anything else, the caller frees it),
// and the unencrypted PKCS #8 text of a key, lent to `sink` and wiped when it returns.
namespace detail {
EVP_PKEY* readPrivateKeyPEM(std::string_view pem);
bool writePrivateKeyPEM(EVP_PKEY* key, const std::function<void(std::string_view)>& sink);
}  // namespace detail

class SigningKey {
public:
    static std::optional<SigningKey> generate();
    // An unencrypted PKCS #8 PEM text of an Ed25519 private key.
    static std::optional<SigningKey> fromPEM(std::string_view pem);
    // The key of a 32-byte seed (deterministic keys for tests and fuzzing).
    static std::optional<SigningKey> fromSeed(std::string_view seed);

    // Unencrypted PKCS #8 PEM text.
    std::optional<std::string> pem() const;
    // The 32-byte public key.
    std::string publicKey() const;
    // The 64-byte signature of message.
    std::optional<std::string> sign(std::string_view message) const;

private:
    explicit SigningKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace gw::Ed25519
