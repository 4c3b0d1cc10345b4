/*
 * Wraps OpenSSL 3 so that keys, agreement, derivation, encryption and hashing come back as
 * optionals, plain values or move-only owners. The helpers at the top make or import a key into a
 * detail::PKey, which the two private-key classes hold and use; Ed25519 verification and PEM text
 * are passed on to the Ed25519 module. Secrets that are derived or exported come back in
 * SecretBytes, which cleanses itself when destroyed, so an early return needs no cleanup of its
 * own. SHA256Stream has a call order: any number of updates, then one finish.
 */
#include "protocol/FlightCheckCrypto.h"

#include "protocol/Ed25519.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace gw::FlightCheckCrypto {
namespace {

// This and the next four structs let std::unique_ptr own OpenSSL's C objects, so a return in the
// middle of a chain of checks still frees what was made.
struct MDContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PKeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KDFFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KDFContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// OpenSSL wants a valid pointer even for zero bytes.
const unsigned char* bytesOf(std::string_view text) {
    static const unsigned char none = 0;
    return text.empty() ? &none : reinterpret_cast<const unsigned char*>(text.data());
}

// Keeps OpenSSL's error queue empty whatever path a function leaves by.
struct ClearErrorsOnExit {
    // Each function that uses this declares it first, so it is destroyed last and also drops
    // errors raised while the other locals are freed. It empties the calling thread's whole queue,
    // including entries that were there before the call.
    ~ClearErrorsOnExit() { ERR_clear_error(); }
};

detail::PKey generateKey(const char* type) {
    ClearErrorsOnExit clear;
    return detail::PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
}

std::string rawPublicKey(EVP_PKEY* key, std::size_t expected) {
    ClearErrorsOnExit clear;
    std::string bytes(expected, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, so a key of another
    // size is refused.
    std::size_t length = bytes.size();
    if (!key || EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(bytes.data()), &length) != 1 ||
        length != expected) {
        return std::string();
    }
    return bytes;
}

detail::PKey keyFromPrivateBytes(int type, std::string_view bytes, std::size_t expected) {
    ClearErrorsOnExit clear;
    if (bytes.size() != expected) return nullptr;
    return detail::PKey(EVP_PKEY_new_raw_private_key(type, nullptr, bytesOf(bytes), bytes.size()));
}

std::optional<SecretBytes> rawPrivateKey(EVP_PKEY* key, std::size_t expected) {
    ClearErrorsOnExit clear;
    SecretBytes bytes(expected);
    std::size_t length = bytes.size();
    if (!key || EVP_PKEY_get_raw_private_key(key, bytes.data(), &length) != 1 || length != expected) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

void detail::PKeyFree::operator()(EVP_PKEY* key) const {
    // Freeing an Ed25519 or X25519 key clears its private bytes inside OpenSSL.
    EVP_PKEY_free(key);
}

SecretBytes::~SecretBytes() { wipe(); }

// The standard leaves a moved-from string in an unspecified state, so the wipe makes sure other
// ends up empty.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // The old bytes must be cleansed before the move, because the assignment may release their
        // buffer and they could not be reached afterwards.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.wipe();
    }
    return *this;
}

void SecretBytes::wipe() {
    // Cleansing has to come before clear(), which sets the size to 0 and would leave nothing to
    // overwrite. A plain memset could be dropped by the compiler.
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
}

bool isAcceptableEd25519PublicKey(std::string_view publicKey) { return Ed25519::isAcceptablePublicKey(publicKey); }

bool ed25519Verify(std::string_view publicKey, std::string_view signature, std::string_view message) {
    return Ed25519::verify(publicKey, signature, message);
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::generate() {
    auto key = generateKey("ED25519");
    if (!key) return std::nullopt;
    return Ed25519PrivateKey(std::move(key));
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::fromSeed(std::string_view seed) {
    // The public key's size constant serves here because an Ed25519 seed is 32 bytes as well.
    auto key = keyFromPrivateBytes(EVP_PKEY_ED25519, seed, ed25519PublicKeyBytes);
    if (!key) return std::nullopt;
    return Ed25519PrivateKey(std::move(key));
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::fromPEM(std::string_view pem) {
    detail::PKey key(Ed25519::detail::readPrivateKeyPEM(pem));
    if (!key) return std::nullopt;
    return Ed25519PrivateKey(std::move(key));
}

std::optional<SecretBytes> Ed25519PrivateKey::seed() const { return rawPrivateKey(key_.get(), ed25519PublicKeyBytes); }

std::optional<SecretBytes> Ed25519PrivateKey::pem() const {
    SecretBytes text;
    // The text is copied inside the callback into a buffer of its own size, so what leaves this
    // method cleanses itself.
    const bool written = Ed25519::detail::writePrivateKeyPEM(key_.get(), [&](std::string_view pem) {
        text = SecretBytes(pem.size());
        std::copy(pem.begin(), pem.end(), text.data());
    });
    if (!written) return std::nullopt;
    return text;
}

std::string Ed25519PrivateKey::publicKey() const { return rawPublicKey(key_.get(), ed25519PublicKeyBytes); }

std::optional<std::string> Ed25519PrivateKey::sign(std::string_view message) const {
    ClearErrorsOnExit clear;
    if (!key_) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, MDContextFree> context(EVP_MD_CTX_new());
    std::string signature(ed25519SignatureBytes, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes the message itself, so the digest type stays null and the whole message goes
    // into one EVP_DigestSign call. An empty message can be signed, since bytesOf gives it a valid
    // pointer.
    const bool ok = context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
                    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   bytesOf(message), message.size()) == 1 &&
                    length == ed25519SignatureBytes;
    if (!ok) return std::nullopt;
    return signature;
}

bool isAcceptableX25519PublicKey(std::string_view publicKey) {
    ClearErrorsOnExit clear;
    if (publicKey.size() != x25519KeyBytes) return false;
    detail::PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytesOf(publicKey), publicKey.size()));
    return key != nullptr;
}

std::optional<X25519PrivateKey> X25519PrivateKey::generate() {
    auto key = generateKey("X25519");
    if (!key) return std::nullopt;
    return X25519PrivateKey(std::move(key));
}

std::optional<X25519PrivateKey> X25519PrivateKey::fromPrivateBytes(std::string_view bytes) {
    auto key = keyFromPrivateBytes(EVP_PKEY_X25519, bytes, x25519KeyBytes);
    if (!key) return std::nullopt;
    return X25519PrivateKey(std::move(key));
}

std::optional<SecretBytes> X25519PrivateKey::privateBytes() const { return rawPrivateKey(key_.get(), x25519KeyBytes); }

std::string X25519PrivateKey::publicKey() const { return rawPublicKey(key_.get(), x25519KeyBytes); }

std::optional<SecretBytes> X25519PrivateKey::agree(std::string_view peerPublicKey) const {
    ClearErrorsOnExit clear;
    if (!key_ || peerPublicKey.size() != x25519KeyBytes) return std::nullopt;
    detail::PKey peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytesOf(peerPublicKey), peerPublicKey.size()));
    std::unique_ptr<EVP_PKEY_CTX, PKeyContextFree> context(EVP_PKEY_CTX_new(key_.get(), nullptr));
    // The peer key can only be set after EVP_PKEY_derive_init, so the order of these calls
    // matters.
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1) {
        return std::nullopt;
    }
    SecretBytes secret(x25519KeyBytes);
    std::size_t length = secret.size();
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != x25519KeyBytes) return std::nullopt;
    // OpenSSL refuses an all-zero result itself; the test here does not depend on that.
    static const unsigned char zeros[x25519KeyBytes] = {};
    // A peer point of small order gives all zeros whatever the private key is. CRYPTO_memcmp takes
    // the same time wherever the bytes differ, so its timing tells nothing about the secret.
    if (CRYPTO_memcmp(secret.data(), zeros, x25519KeyBytes) == 0) return std::nullopt;
    return secret;
}

std::optional<SecretBytes> hkdfSHA256(std::string_view secret, std::string_view salt, std::string_view info,
                                      std::size_t length) {
    ClearErrorsOnExit clear;
    // HKDF numbers its 32-byte output blocks in one byte, so it can give at most 255 * 32 = 8160
    // bytes: 8160 passes, 8161 and 0 are refused.
    if (length == 0 || length > 255 * 32) return std::nullopt;
    std::unique_ptr<EVP_KDF, KDFFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    std::unique_ptr<EVP_KDF_CTX, KDFContextFree> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context) return std::nullopt;
    char digest[] = "SHA256";
    // The parameters hold pointers, not copies, so digest and the three views must stay alive
    // until EVP_KDF_derive returns. No mode is set, which leaves HKDF at its default of extract,
    // then expand.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(bytesOf(secret)),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(bytesOf(salt)), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(bytesOf(info)), info.size()),
        OSSL_PARAM_construct_end(),
    };
    SecretBytes key(length);
    if (EVP_KDF_derive(context.get(), key.data(), key.size(), params) != 1) return std::nullopt;
    return key;
}

std::optional<std::string> aes256GCMOpen(const SecretBytes& key, std::string_view nonce, std::string_view ciphertext,
                                         std::string_view tag, std::string_view additionalData) {
    ClearErrorsOnExit clear;
    // OpenSSL takes these lengths as int, so larger inputs are refused before the casts below.
    if (key.size() != aesGCMKeyBytes || nonce.size() != aesGCMNonceBytes || tag.size() != aesGCMTagBytes ||
        ciphertext.size() > static_cast<std::size_t>(INT_MAX) - 16 ||
        additionalData.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // The order matters: the cipher first, then the nonce length, and only then the key and nonce,
    // because the nonce is read at the length already set.
    if (!context || EVP_DecryptInit_ex2(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex2(context.get(), nullptr, bytesOf(key.view()), bytesOf(nonce), nullptr) != 1) {
        return std::nullopt;
    }
    int written = 0;
    // A null output pointer marks the bytes as additional data, which must go in before the
    // ciphertext.
    if (!additionalData.empty() &&
        EVP_DecryptUpdate(context.get(), nullptr, &written, bytesOf(additionalData),
                          static_cast<int>(additionalData.size())) != 1) {
        return std::nullopt;
    }
    // GCM gives as many bytes as it takes; the 16 extra also keep the buffer non-empty for an
    // empty ciphertext.
    SecretBytes plaintext(ciphertext.size() + 16);
    int length = 0;
    if (!ciphertext.empty() && EVP_DecryptUpdate(context.get(), plaintext.data(), &length, bytesOf(ciphertext),
                                                 static_cast<int>(ciphertext.size())) != 1) {
        return std::nullopt;
    }
    // The tag is only read by OpenSSL; its interface takes a non-const pointer.
    std::string tagCopy(tag);
    // The expected tag has to be set before EVP_DecryptFinal_ex, which compares it with the
    // computed one and fails on a mismatch.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagCopy.size()), tagCopy.data()) != 1) {
        return std::nullopt;
    }
    int finalLength = 0;
    if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + length, &finalLength) != 1) return std::nullopt;
    // Unauthenticated plaintext never leaves: the buffer is wiped on every refusal above.
    return std::string(plaintext.view().substr(0, static_cast<std::size_t>(length + finalLength)));
}

std::optional<std::string> aes256GCMSeal(const SecretBytes& key, std::string_view nonce, std::string_view plaintext,
                                         std::string_view additionalData) {
    ClearErrorsOnExit clear;
    // GCM needs a nonce that has not been used with the same key before; keeping it unique is up
    // to the caller.
    if (key.size() != aesGCMKeyBytes || nonce.size() != aesGCMNonceBytes ||
        plaintext.size() > static_cast<std::size_t>(INT_MAX) - 16 ||
        additionalData.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex2(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex2(context.get(), nullptr, bytesOf(key.view()), bytesOf(nonce), nullptr) != 1) {
        return std::nullopt;
    }
    int written = 0;
    if (!additionalData.empty() &&
        EVP_EncryptUpdate(context.get(), nullptr, &written, bytesOf(additionalData),
                          static_cast<int>(additionalData.size())) != 1) {
        return std::nullopt;
    }
    // One buffer holds both parts: a plaintext of 100 bytes gives 116, with the ciphertext at 0 to
    // 99 and the tag at 100 to 115.
    std::string sealed(plaintext.size() + aesGCMTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int length = 0;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(context.get(), out, &length, bytesOf(plaintext), static_cast<int>(plaintext.size())) != 1) {
        return std::nullopt;
    }
    int finalLength = 0;
    // The tag exists only once EVP_EncryptFinal_ex has run, so it is fetched last, into the space
    // behind the ciphertext.
    if (EVP_EncryptFinal_ex(context.get(), out + length, &finalLength) != 1 ||
        static_cast<std::size_t>(length + finalLength) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(aesGCMTagBytes),
                            out + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return sealed;
}

SHA256Digest sha256(std::string_view bytes) {
    ClearErrorsOnExit clear;
    SHA256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytesOf(bytes), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

struct SHA256Stream::Context {
    // digest must stay declared before usable, whose initializer reads it. If either step fails,
    // the stream refuses from the start.
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    bool usable = digest && EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(digest); }
};

SHA256Stream::SHA256Stream() : context_(std::make_unique<Context>()) { ERR_clear_error(); }

// Defined here because the unique_ptr needs the complete Context to delete it, and the header only
// declares that type.
SHA256Stream::~SHA256Stream() = default;

bool SHA256Stream::update(std::string_view bytes) {
    ClearErrorsOnExit clear;
    // An empty piece skips OpenSSL but still reports the state. usable is not set back to true
    // after a failure, so no digest can leave out a failed piece.
    if (context_->usable && !bytes.empty()) {
        context_->usable = EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size()) == 1;
    }
    return context_->usable;
}

std::optional<SHA256Digest> SHA256Stream::finish() {
    ClearErrorsOnExit clear;
    SHA256Digest digest{};
    unsigned int length = 0;
    const bool done = context_->usable && EVP_DigestFinal_ex(context_->digest, digest.data(), &length) == 1 &&
                      length == digest.size();
    // Set whatever the outcome, because a finalized context takes no more data: a later update
    // gives false and a second finish gives nothing.
    context_->usable = false;
    if (!done) return std::nullopt;
    return digest;
}

}  // namespace gw::FlightCheckCrypto
