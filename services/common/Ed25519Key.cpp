/*
 * Wraps OpenSSL for Ed25519 keys and signatures, with the base64url, hash and random helpers
 * beside them. Keys come in through generate or fromPEM, and both end in the private constructor,
 * which takes over the OpenSSL handle and keeps the raw public key at hand. Making, writing and
 * signing throw on failure, while reading a key, verifying and decoding answer unusable input with
 * an empty result or false.
 */
#include "services/common/Ed25519Key.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace gw::services {

// Takes ownership of key. key_ is set before the body runs, so a throw from here still frees the
// handle; copies of the object share it.
Ed25519Key::Ed25519Key(EVP_PKEY* key) : key_(key, &EVP_PKEY_free) {
    publicKey_.resize(32);
    std::size_t length = publicKey_.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(publicKey_.data()), &length) != 1 ||
        length != 32) {
        throw std::runtime_error("no Ed25519 public key");
    }
}

Ed25519Key Ed25519Key::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key) throw std::runtime_error("no Ed25519 key could be made");
    return Ed25519Key(key);
}

std::optional<Ed25519Key> Ed25519Key::fromPEM(const SecretText& pem) {
    BIO* bio = BIO_new_mem_buf(pem.text().data(), static_cast<int>(pem.text().size()));
    if (!bio) return std::nullopt;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return std::nullopt;
    // A PEM text can hold another kind of private key, such as RSA, and still parse. No Ed25519Key
    // owns the handle yet, so it is freed by hand.
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    return Ed25519Key(key);
}

SecretText Ed25519Key::toPEM() const {
    // The private key's text is gathered in OpenSSL's secure memory, where the process has set
    // that up, rather than in an ordinary memory BIO.
    BIO* bio = BIO_new(BIO_s_secmem());
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        BIO_free(bio);
        throw std::runtime_error("the key could not be written");
    }
    BUF_MEM* memory = nullptr;
    // memory points into the BIO's own buffer, so the text has to be copied out before BIO_free.
    BIO_get_mem_ptr(bio, &memory);
    SecretText text(std::string(memory->data, memory->length));
    BIO_free(bio);
    return text;
}

std::string Ed25519Key::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 does its own hashing, so no digest is named and the message goes in whole, in one
    // call. length goes in as the room available and comes back as the size written.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != 64) {
        throw std::runtime_error("signing failed");
    }
    return signature;
}

bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
    // Wrong sizes are refused before OpenSSL sees them; a key or context that cannot be made also
    // answers false below.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                    publicKey.size()),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string base64URL(std::string_view bytes) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // writes. 32 bytes take 4 * 11 + 1 = 45; the resize leaves 44, and dropping one "=" leaves 43.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

std::optional<std::string> fromBase64URL(std::string_view text) {
    // A remainder of one character carries six bits, too few for a byte. Empty text is refused
    // too, so the empty string base64URL gives for no bytes does not read back.
    if (text.empty() || text.size() % 4 == 1) return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        // "+", "/" and "=" are not plain, so the standard alphabet and padded text are refused
        // here.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        else if (!plain) return std::nullopt;
    }
    // 43 characters need one "=" and 42 need two; the outer remainder turns 4 into 0 when the
    // length is already a multiple of four.
    const std::size_t padding = (4 - standard.size() % 4) % 4;
    standard.append(padding, '=');
    std::string bytes(standard.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as decoded zero bytes: 44 characters give 33, and taking
    // off one for the "=" leaves 32.
    bytes.resize(static_cast<std::size_t>(length) - padding);
    // Only the canonical text of these bytes is accepted.
    if (base64URL(bytes) != text) return std::nullopt;
    return bytes;
}

std::string sha256(std::string_view bytes) {
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Read as unsigned, so that a byte of 128 or more cannot become a negative index into digits.
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return bytes;
}

}  // namespace gw::services
