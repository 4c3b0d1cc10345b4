/*
 * Creates, loads, writes and uses Ed25519 keys through OpenSSL's EVP interface. Verification first
 * screens the public key by its bytes alone and hands only acceptable ones to OpenSSL. Signing
 * keys come from generation, PEM text or a seed, and each route ends in a shared pointer that
 * frees the key with OpenSSL's own function. Failures come back as empty results, false or null,
 * and OpenSSL's error queue is cleared after its calls so that old entries do not confuse later
 * users of the same thread.
 */
#include "protocol/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace gw::Ed25519 {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

// The y coordinates (little-endian, sign bit clear) of the eight points of small order: the
// identity (y = 1), the point of order 2 (y = p - 1), the two of order 4 (y = 0) and the four of
// order 8 (two values of y, each with both signs of x).
constexpr std::array<Bytes32, 5> smallOrderY = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
}};

// y (the low 255 bits) is at least p = 2^255 - 19: a non-canonical encoding.
bool hasNonCanonicalY(const std::uint8_t* key) {
    // In little-endian order p is ED, thirty bytes of FF, then 7F, so y can reach p only when all
    // bytes above the lowest are at their maximum. A lowest byte of EC is p - 1 and still
    // canonical; ED is p itself. The mask drops the sign bit of x, which is not part of y.
    if ((key[31] & 0x7F) != 0x7F) return false;
    for (int i = 30; i >= 1; --i) {
        if (key[i] != 0xFF) return false;
    }
    return key[0] >= 0xED;
}

struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MDContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BIOFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// An empty view may hold a null pointer; this gives OpenSSL a valid address instead, and the
// length of zero passed beside it means the byte is not read.
const unsigned char* bytesOf(std::string_view text) {
    static const unsigned char none = 0;
    return text.empty() ? &none : reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// The caller owns the returned key and must free it. Null means the text could not be read or
// holds a private key of another type, which is freed here.
EVP_PKEY* detail::readPrivateKeyPEM(std::string_view pem) {
    std::unique_ptr<BIO, BIOFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* raw = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    ERR_clear_error();
    if (raw && EVP_PKEY_get_id(raw) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(raw);
        return nullptr;
    }
    return raw;
}

// The sink receives a view of the BIO's own buffer, wiped as soon as it returns, so it must copy
// whatever it wants to keep. It is not called when writing fails.
bool detail::writePrivateKeyPEM(EVP_PKEY* key, const std::function<void(std::string_view)>& sink) {
    // Secure-heap memory, cleared when the BIO goes.
    std::unique_ptr<BIO, BIOFree> bio(BIO_new(BIO_s_secmem()));
    // No cipher is passed, so the PEM text is not encrypted.
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || !data) return false;
    sink(std::string_view(data, static_cast<std::size_t>(length)));
    OPENSSL_cleanse(data, static_cast<std::size_t>(length));
    return true;
}

bool isAcceptablePublicKey(std::string_view publicKey) {
    if (publicKey.size() != publicKeyBytes) return false;
    const auto* key = reinterpret_cast<const std::uint8_t*>(publicKey.data());
    // This has to accompany the table check: y = p and y = p + 1 are other spellings of 0 and 1,
    // whose bytes would not match the table.
    if (hasNonCanonicalY(key)) return false;
    for (const auto& y : smallOrderY) {
        // The last byte is compared without its sign bit, so one table entry covers both signs of
        // x.
        if (std::memcmp(key, y.data(), 31) == 0 && (key[31] & 0x7F) == y[31]) return false;
    }
    return true;
}

bool verify(std::string_view publicKey, std::string_view signature, std::string_view message) {
    if (signature.size() != signatureBytes || !isAcceptablePublicKey(publicKey)) return false;
    std::unique_ptr<EVP_PKEY, PKeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, MDContextFree> context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing, and the message must be
    // given whole in a single call. The null checks come first, so a failed allocation counts as a
    // failed verification.
    const bool ok = key && context &&
                    EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                                     message.size()) == 1;
    ERR_clear_error();
    return ok;
}

void prepareVerify() {
    // The base point's encoding: an acceptable key. The answer does not matter; the work does.
    const std::string basePoint = "\x58" + std::string(31, '\x66');
    // The signature has the full length because verify returns before reaching OpenSSL when the
    // size is wrong.
    static_cast<void>(verify(basePoint, std::string(signatureBytes, '\0'), {}));
}

std::optional<SigningKey> SigningKey::generate() {
    EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ERR_clear_error();
    if (!raw) return std::nullopt;
    // The deleter is given explicitly, since an EVP_PKEY must be released by EVP_PKEY_free and not
    // by delete.
    return SigningKey(std::shared_ptr<EVP_PKEY>(raw, PKeyFree()));
}

std::optional<SigningKey> SigningKey::fromPEM(std::string_view pem) {
    EVP_PKEY* raw = detail::readPrivateKeyPEM(pem);
    if (!raw) return std::nullopt;
    return SigningKey(std::shared_ptr<EVP_PKEY>(raw, PKeyFree()));
}

// The seed is the 32-byte private key itself, so the same seed gives the same key pair each time;
// any other length is refused.
std::optional<SigningKey> SigningKey::fromSeed(std::string_view seed) {
    if (seed.size() != 32) return std::nullopt;
    EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(seed), seed.size());
    ERR_clear_error();
    if (!raw) return std::nullopt;
    return SigningKey(std::shared_ptr<EVP_PKEY>(raw, PKeyFree()));
}

std::optional<std::string> SigningKey::pem() const {
    std::string text;
    // The assignment copies the text inside the sink, while the view is still valid.
    if (!detail::writePrivateKeyPEM(key_.get(), [&](std::string_view pem) { text = pem; })) return std::nullopt;
    return text;
}

std::string SigningKey::publicKey() const {
    std::string key(publicKeyBytes, '\0');
    // OpenSSL reads the buffer's capacity from length and writes back the number of bytes stored,
    // hence the second check. On failure the result is an empty string, which
    // isAcceptablePublicKey refuses for its size.
    std::size_t length = key.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(key.data()), &length) != 1 ||
        length != publicKeyBytes) {
        ERR_clear_error();
        return std::string();
    }
    return key;
}

// Ed25519 signatures are deterministic: the same key and message give the same bytes. An empty
// message can be signed too. A result of any length but signatureBytes counts as failure.
std::optional<std::string> SigningKey::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, MDContextFree> context(EVP_MD_CTX_new());
    std::string signature(signatureBytes, '\0');
    std::size_t length = signature.size();
    const bool ok = context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
                    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   bytesOf(message), message.size()) == 1 &&
                    length == signatureBytes;
    ERR_clear_error();
    if (!ok) return std::nullopt;
    return signature;
}

}  // namespace gw::Ed25519
