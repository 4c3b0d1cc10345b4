/*
 * Builds encrypted, signed JSON envelopes as a sending peer would: a fresh X25519 key agrees on a
 * secret with the recipient's public key, HKDF-SHA256 turns it into an AES-256-GCM key, and
 * Ed25519 signs the result. The public fields go into a SealedEnvelope first, and outerMessage()
 * frames them into one byte string that feeds the key derivation, the associated data and the
 * signature. Those fields must therefore be set before outerMessage() runs, and the ciphertext
 * before resign(). A Recipe varies single steps, and a finished envelope can be altered and signed
 * again.
 */
#include "tests/support/ReportSealer.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace gw::test {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Callers join OpenSSL calls with && inside the argument, so the first failing call stops the rest
// and `what` names the step in the exception.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("ReportSealer: ") + what);
}

PKey generate(int type) {
    PKeyContext context(EVP_PKEY_CTX_new_id(type, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    require(context && EVP_PKEY_keygen_init(context.get()) == 1 && EVP_PKEY_keygen(context.get(), &key) == 1,
            "key generation");
    return PKey(key, &EVP_PKEY_free);
}

// X25519 and Ed25519 public keys are both 32 bytes long, so one buffer size serves either type.
std::string rawPublic(EVP_PKEY* key) {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    require(EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) == 1, "public key");
    return raw;
}

std::string bigEndian64(std::uint64_t value) {
    std::string out(8, '\0');
    // The first byte takes the top eight bits (shift 56) and the last the lowest (shift 0): 258
    // becomes six zero bytes, then 1 and 2.
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (56 - 8 * i));
    return out;
}

// The length before each field keeps the boundaries unambiguous: "ab", "c" and "a", "bc" give
// different bytes. Label "L" with the zero byte and one field "ab" gives 1 + 1 + 8 + 2 = 12 bytes.
std::string framed(std::string label, bool withZero, const std::vector<std::string>& fields) {
    if (withZero) label.push_back('\0');
    for (const std::string& field : fields) label += bigEndian64(field.size()) + field;
    return label;
}

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    require(RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) == 1, "random bytes");
    return out;
}

// Extracts and expands in one derive call. The 32 bytes asked for are the key size of AES-256,
// which gcmSeal() takes without checking the length. The init call must come first, as the setters
// work on a context prepared for derivation.
std::string hkdf(std::string_view secret, std::string_view salt, std::string_view info) {
    PKeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    std::string key(32, '\0');
    std::size_t length = key.size();
    require(context && EVP_PKEY_derive_init(context.get()) == 1 &&
                EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_salt(context.get(), bytes(salt), static_cast<int>(salt.size())) == 1 &&
                EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes(secret), static_cast<int>(secret.size())) == 1 &&
                EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytes(info), static_cast<int>(info.size())) == 1 &&
                EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(key.data()), &length) == 1,
            "HKDF");
    return key;
}

// Ciphertext with the 16-byte tag appended.
std::string gcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext, std::string_view aad) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string out(plaintext.size() + 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int length = 0;
    int total = 0;
    // The cipher is chosen first, then the nonce length, and only then are key and nonce loaded:
    // GCM assumes 12 bytes unless told otherwise, and a recipe can ask for another size.
    require(context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
                EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1,
            "GCM init");
    if (!aad.empty()) {
        // A null output buffer marks the input as associated data. It yields no ciphertext, so the
        // length is not added to total.
        require(EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) == 1, "AAD");
    }
    if (!plaintext.empty()) {
        require(EVP_EncryptUpdate(context.get(), o, &length, bytes(plaintext), static_cast<int>(plaintext.size())) == 1,
                "GCM update");
        total = length;
    }
    // GCM has no padding, so this adds no bytes, but the tag can be read only after it. An empty
    // plaintext leaves total at 0 and the result is the 16-byte tag alone.
    require(EVP_EncryptFinal_ex(context.get(), o + total, &length) == 1, "GCM final");
    total += length;
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, o + total) == 1, "GCM tag");
    out.resize(static_cast<std::size_t>(total) + 16);
    return out;
}

}  // namespace

std::string sealerJSONString(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
        // escaped as control characters. They pass through unchanged, so UTF-8 text stays as it
        // is.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Takes off the quotes without undoing escapes, so a value holding a quote or backslash comes back
// in escaped form. A missing member and one that is not a string both give empty text, and
// outerMessage() frames them as such.
std::string SealedEnvelope::text(std::string_view key) const {
    for (const auto& [name, value] : members) {
        if (name == key && value.size() >= 2 && value.front() == '"') return value.substr(1, value.size() - 2);
    }
    return {};
}

void SealedEnvelope::setText(std::string_view key, std::string_view value) { setRaw(key, sealerJSONString(value)); }

// The value must already be JSON text: body() writes it out unchecked, which also lets a test
// place a number or malformed text. An existing member keeps its position; a new one goes to the
// end.
void SealedEnvelope::setRaw(std::string_view key, std::string value) {
    for (auto& [name, existing] : members) {
        if (name == key) {
            existing = std::move(value);
            return;
        }
    }
    members.emplace_back(std::string(key), std::move(value));
}

void SealedEnvelope::remove(std::string_view key) {
    std::erase_if(members, [&](const auto& member) { return member.first == key; });
}

std::string SealedEnvelope::body() const {
    std::string out = "{";
    for (const auto& [name, value] : members) {
        // Past the first member out is longer than the opening brace, so the comma comes only
        // between members.
        if (out.size() > 1) out += ",";
        out += sealerJSONString(name) + ":" + value;
    }
    return out + "}";
}

struct ReportSealer::Key {
    PKey signing{nullptr, &EVP_PKEY_free};
};

ReportSealer::ReportSealer() : key_(new Key) { key_->signing = generate(EVP_PKEY_ED25519); }

ReportSealer::ReportSealer(std::string_view signingPrivateKey) : key_(new Key) {
    // The raw key must be the 32-byte Ed25519 private key; another length gives null and ends in
    // the exception below.
    key_->signing = PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(signingPrivateKey),
                                                      signingPrivateKey.size()),
                         &EVP_PKEY_free);
    if (!key_->signing) {
        // The destructor does not run for an object whose constructor throws, so the key holder is
        // freed here.
        delete key_;
        throw std::runtime_error("report sealer: not an Ed25519 key");
    }
}

ReportSealer::~ReportSealer() { delete key_; }

std::string ReportSealer::signingPublicKey() const { return rawPublic(key_->signing.get()); }

// Reads the members as they stand now, so a field changed after sealing changes these bytes. The
// order of the fields is part of the format, and the ciphertext and signature are not among them.
std::string ReportSealer::outerMessage(const SealedEnvelope& envelope, const Recipe& recipe) const {
    // An artifact envelope names its artifact and nonce where a report names its nonce.
    if (!envelope.text("artifact_id").empty()) {
        return framed(recipe.outerLabel, !recipe.labelsWithoutZeroByte,
                      {envelope.text("contract"), envelope.text("key_id"), envelope.text("job_id"),
                       envelope.text("artifact_id"), envelope.text("artifact_nonce"),
                       envelope.text("ephemeral_public_key"), envelope.text("cipher_nonce")});
    }
    return framed(recipe.outerLabel, !recipe.labelsWithoutZeroByte,
                  {envelope.text("contract"), envelope.text("key_id"), envelope.text("job_id"),
                   envelope.text("report_nonce"), envelope.text("ephemeral_public_key"), envelope.text("cipher_nonce")});
}

// Signs the envelope's present contents and leaves the ciphertext alone. After a change to a
// framed field the signature fits again, but decryption fails, because the key was derived from
// the old outer message. Pass the recipe used for sealing, or the labels will differ.
void ReportSealer::resign(SealedEnvelope& envelope, const Recipe& recipe) const {
    const std::string outer = outerMessage(envelope, recipe);
    // value() throws when the ciphertext member is no longer base64url, so this recipe cannot sign
    // an envelope whose ciphertext was made unreadable.
    const std::string ciphertext = recipe.signDecodedCiphertext ? peerFromBase64URL(envelope.text("ciphertext")).value()
                                                                : envelope.text("ciphertext");
    // The outer message, itself framed, goes in as a single length-prefixed field before the
    // ciphertext.
    const std::string message =
        framed(recipe.envelopeLabel, !recipe.labelsWithoutZeroByte, {outer, ciphertext});
    envelope.setText("signature", peerBase64URL(peerSignEd25519(key_->signing.get(), message)));
}

SealedEnvelope ReportSealer::sealArtifact(std::string_view plaintext, std::string_view recipientPublicKey,
                                          std::string_view keyID, std::string_view jobID, std::string_view artifactID,
                                          std::string_view artifactNonce, const Recipe& recipe) const {
    SealedEnvelope envelope;
    envelope.setText("contract", "deep_inspection.v1");
    envelope.setText("key_id", keyID);
    envelope.setText("job_id", jobID);
    // Must not be empty: outerMessage() picks the artifact framing by this member.
    envelope.setText("artifact_id", artifactID);
    envelope.setText("artifact_nonce", artifactNonce);
    return sealInto(envelope, plaintext, recipientPublicKey, recipe);
}

SealedEnvelope ReportSealer::seal(std::string_view plaintext, std::string_view recipientPublicKey,
                                  std::string_view keyID, std::string_view jobID, std::string_view reportNonce,
                                  const Recipe& recipe) const {
    SealedEnvelope envelope;
    envelope.setText("contract", "deep_inspection.v1");
    envelope.setText("key_id", keyID);
    envelope.setText("job_id", jobID);
    envelope.setText("report_nonce", reportNonce);
    return sealInto(envelope, plaintext, recipientPublicKey, recipe);
}

// Takes the envelope by value with its identifying fields already set, and adds the key, nonce,
// ciphertext and signature. The ephemeral key is new on each call, so sealing the same plaintext
// twice gives different envelopes.
SealedEnvelope ReportSealer::sealInto(SealedEnvelope envelope, std::string_view plaintext,
                                      std::string_view recipientPublicKey, const Recipe& recipe) const {
    const PKey ephemeral = generate(EVP_PKEY_X25519);
    // A public key that is not 32 bytes long gives null here, which the check below reports as
    // "X25519".
    PKey recipient(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(recipientPublicKey),
                                               recipientPublicKey.size()),
                   &EVP_PKEY_free);
    PKeyContext agreement(EVP_PKEY_CTX_new(ephemeral.get(), nullptr), &EVP_PKEY_CTX_free);
    std::string secret(32, '\0');
    std::size_t secretLength = secret.size();
    require(recipient && agreement && EVP_PKEY_derive_init(agreement.get()) == 1 &&
                EVP_PKEY_derive_set_peer(agreement.get(), recipient.get()) == 1 &&
                EVP_PKEY_derive(agreement.get(), reinterpret_cast<unsigned char*>(secret.data()), &secretLength) == 1,
            "X25519");

    // This member and the nonce are both part of the outer message, so they are set before it is
    // computed.
    envelope.setText("ephemeral_public_key", peerBase64URL(rawPublic(ephemeral.get())));
    const std::string nonce = randomBytes(recipe.cipherNonceBytes);
    envelope.setText("cipher_nonce", peerBase64URL(nonce));

    const std::string outer = outerMessage(envelope, recipe);
    unsigned char salt[SHA256_DIGEST_LENGTH];
    // With the hash of the outer message as salt, a receiver that sees any framed field changed
    // derives another key.
    SHA256(bytes(outer), outer.size(), salt);
    const std::string key =
        hkdf(secret, std::string_view(reinterpret_cast<const char*>(salt), sizeof salt), recipe.kdfInfo);
    // Even with the associated data left out, the key still depends on the outer message through
    // the salt. The conditional makes a temporary string that lives until the whole call ends, so
    // the view passed to gcmSeal() stays valid.
    envelope.setText("ciphertext",
                     peerBase64URL(gcmSeal(key, nonce, plaintext, recipe.omitAssociatedData ? "" : outer)));
    envelope.setText("signature", "");
    resign(envelope, recipe);
    return envelope;
}

// Skips the key agreement: the caller's point goes into the envelope as given, with no private key
// behind it, and no recipient key takes part. Framing and signing follow the default recipe, while
// the nonce size and derivation label are written out here, so a change to sealInto() has to be
// carried over by hand.
SealedEnvelope ReportSealer::sealWithEphemeralPoint(std::string_view plaintext, std::string_view ephemeralPoint,
                                                    std::string_view keyID, std::string_view jobID,
                                                    std::string_view reportNonce) const {
    SealedEnvelope envelope;
    envelope.setText("contract", "deep_inspection.v1");
    envelope.setText("key_id", keyID);
    envelope.setText("job_id", jobID);
    envelope.setText("report_nonce", reportNonce);
    envelope.setText("ephemeral_public_key", peerBase64URL(ephemeralPoint));
    const std::string nonce = randomBytes(12);
    envelope.setText("cipher_nonce", peerBase64URL(nonce));
    const std::string outer = outerMessage(envelope, Recipe{});
    // What a sender would derive from an all-zero agreement.
    unsigned char salt[SHA256_DIGEST_LENGTH];
    SHA256(bytes(outer), outer.size(), salt);
    const std::string key = hkdf(std::string(32, '\0'), std::string_view(reinterpret_cast<const char*>(salt), sizeof salt),
                                 "deep_inspection.report-aead.v1");
    envelope.setText("ciphertext", peerBase64URL(gcmSeal(key, nonce, plaintext, outer)));
    envelope.setText("signature", "");
    resign(envelope);
    return envelope;
}

}  // namespace gw::test
