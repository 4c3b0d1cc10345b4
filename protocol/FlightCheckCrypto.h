// The cryptographic primitives of Flight Check over OpenSSL 3: Ed25519 keys, signatures and
// verification; X25519 keys and agreement; HKDF-SHA256; AES-256-GCM sealing and opening; SHA-256.
//
// Private keys and derived secrets are move-only, give their bytes out only as SecretBytes (for a
// service's key file), and are wiped when they go: the keys live inside OpenSSL, which clears their material when it frees
// them, and SecretBytes cleanses its own buffer. Every function answers nothing on failure and
// leaves no error on OpenSSL's queue; none throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace gw::FlightCheckCrypto {

inline constexpr std::size_t ed25519PublicKeyBytes = 32;
inline constexpr std::size_t ed25519SignatureBytes = 64;
inline constexpr std::size_t x25519KeyBytes = 32;
inline constexpr std::size_t aesGCMKeyBytes = 32;
inline constexpr std::size_t aesGCMNonceBytes = 12;
inline constexpr std::size_t aesGCMTagBytes = 16;

using SHA256Digest = std::array<std::uint8_t, 32>;

// Bytes that must not outlive their use: a shared secret, a derived key.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size, '\0') {}
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    std::size_t size() const { return bytes_.size(); }
    // For handing to a primitive; never for display, storage or comparison.
    std::string_view view() const { return bytes_; }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }

private:
    void wipe();
    std::string bytes_;
};

namespace detail {
struct PKeyFree {
    void operator()(EVP_PKEY* key) const;
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
}  // namespace detail

// True when the 32 bytes may serve as an Ed25519 verifying key: canonical and not of small
// order (the same screening as threat-data verification).
bool isAcceptableEd25519PublicKey(std::string_view publicKey);

// True when the 64-byte signature of message verifies under an acceptable public key.
bool ed25519Verify(std::string_view publicKey, std::string_view signature, std::string_view message);

class Ed25519PrivateKey {
public:
    // A fresh key from the system's secure generator.
    static std::optional<Ed25519PrivateKey> generate();
    // The key of a 32-byte private seed (RFC 8032); nothing for any other size.
    static std::optional<Ed25519PrivateKey> fromSeed(std::string_view seed);
    // The key of an unencrypted PKCS #8 PEM text (a service's key file); nothing for any other
    // text or another kind of key.
    static std::optional<Ed25519PrivateKey> fromPEM(std::string_view pem);

    Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
    Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept = default;
    Ed25519PrivateKey(const Ed25519PrivateKey&) = delete;
    Ed25519PrivateKey& operator=(const Ed25519PrivateKey&) = delete;

    // The 32 raw bytes of the public key.
    std::string publicKey() const;
    // The 64-byte signature of message.
    std::optional<std::string> sign(std::string_view message) const;
    // The 32-byte private seed, for writing a key file; never for display or logging.
    std::optional<SecretBytes> seed() const;
    // The unencrypted PKCS #8 PEM text, for writing a key file; never for display or logging.
    std::optional<SecretBytes> pem() const;

private:
    explicit Ed25519PrivateKey(detail::PKey key) : key_(std::move(key)) {}
    detail::PKey key_;
};

// True when the bytes are an X25519 public key (any 32 bytes are; a small-order point is caught
// by the agreement instead).
bool isAcceptableX25519PublicKey(std::string_view publicKey);

class X25519PrivateKey {
public:
    static std::optional<X25519PrivateKey> generate();
    // The key of 32 private bytes (RFC 7748; clamped by the agreement); nothing for any other size.
    static std::optional<X25519PrivateKey> fromPrivateBytes(std::string_view bytes);

    X25519PrivateKey(X25519PrivateKey&&) noexcept = default;
    X25519PrivateKey& operator=(X25519PrivateKey&&) noexcept = default;
    X25519PrivateKey(const X25519PrivateKey&) = delete;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;

    // The 32 raw bytes of the public key.
    std::string publicKey() const;
    // The 32-byte shared secret with a peer's public key. Nothing when the peer key is not 32
    // bytes or the agreement gives all zeros (a peer key of small order).
    std::optional<SecretBytes> agree(std::string_view peerPublicKey) const;
    // The 32 private bytes, for writing a key file; never for display or logging.
    std::optional<SecretBytes> privateBytes() const;

private:
    explicit X25519PrivateKey(detail::PKey key) : key_(std::move(key)) {}
    detail::PKey key_;
};

// HKDF (RFC 5869) with SHA-256, giving `length` bytes (1 to 8160).
std::optional<SecretBytes> hkdfSHA256(std::string_view secret, std::string_view salt, std::string_view info,
                                      std::size_t length);

// Opens AES-256-GCM: a 32-byte key, a 12-byte nonce, the ciphertext, its 16-byte tag and the
// additional authenticated data. Nothing when any size is wrong or authentication fails.
std::optional<std::string> aes256GCMOpen(const SecretBytes& key, std::string_view nonce, std::string_view ciphertext,
                                         std::string_view tag, std::string_view additionalData);

// Seals with AES-256-GCM: a 32-byte key, a 12-byte nonce, the plaintext and the additional
// authenticated data; the ciphertext with its 16-byte tag appended, as aes256GCMOpen splits it.
std::optional<std::string> aes256GCMSeal(const SecretBytes& key, std::string_view nonce, std::string_view plaintext,
                                         std::string_view additionalData);

SHA256Digest sha256(std::string_view bytes);

// SHA-256 over bytes given a piece at a time (a file read a block at a time).
class SHA256Stream {
public:
    SHA256Stream();
    ~SHA256Stream();
    SHA256Stream(const SHA256Stream&) = delete;
    SHA256Stream& operator=(const SHA256Stream&) = delete;

    // False once anything has failed; later calls then do nothing.
    bool update(std::string_view bytes);
    // The digest of everything given, or nothing after a failure. Ends the stream.
    std::optional<SHA256Digest> finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace gw::FlightCheckCrypto
