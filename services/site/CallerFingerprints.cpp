/*
 * Turns a caller's address into a fixed-size fingerprint with a keyed hash. The key is drawn at
 * random when an object is constructed and of() hashes under it, so equal addresses match within
 * one object but fingerprints cannot be compared across objects or restarts.
 */
#include "services/site/CallerFingerprints.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "protocol/FlightCheckRequestProof.h"
#include "services/site/KeyedDigest.h"

namespace gw::services::site {

namespace {

// SipHash under a random key, which is wiped from this side once OpenSSL holds it.
std::unique_ptr<KeyedDigest> randomlyKeyed() {
    auto random = FlightCheck::randomBytes(16);
    if (!random) throw std::runtime_error("no random bytes for the caller fingerprints");
    struct Wiped {
        std::string key;
        // Runs on the throwing path too, should the digest's construction fail.
        ~Wiped() { OPENSSL_cleanse(key.data(), key.size()); }
    } wiped{std::move(random).value()};
    // Asks for as many bytes as of() passes room for, so the fingerprint is filled exactly.
    std::size_t size = sizeof(CallerFingerprints::Fingerprint);
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    return std::make_unique<KeyedDigest>("SIPHASH", wiped.key, parameters);
}

}  // namespace

CallerFingerprints::CallerFingerprints() : keyed_(randomlyKeyed()) {}

CallerFingerprints::~CallerFingerprints() = default;

CallerFingerprints::Fingerprint CallerFingerprints::of(std::string_view callerAddress) const {
    Fingerprint fingerprint;
    keyed_->digest(callerAddress, fingerprint.data(), fingerprint.size());
    return fingerprint;
}

}  // namespace gw::services::site
