// How the site follows a caller in memory without keeping its address: a keyed digest of the
// address (SipHash-2-4 with a 128-bit output, OpenSSL's) under a key made at random when this
// object is made, so it names the same caller within one process only and is never stored. The
// store names callers by its own HMAC (SiteStore::callerKey), which costs several times more; a
// fingerprint lets the site make that name once per caller it follows instead of once per request.
//
// Two addresses share a fingerprint only by a chance of 2^-128, which a caller cannot improve
// without the key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace gw::services::site {

class KeyedDigest;

class CallerFingerprints {
public:
    using Fingerprint = std::array<unsigned char, 16>;

    // Throws std::runtime_error when no random key or no SipHash can be had.
    CallerFingerprints();
    ~CallerFingerprints();
    CallerFingerprints(const CallerFingerprints&) = delete;
    CallerFingerprints& operator=(const CallerFingerprints&) = delete;

    // Safe on any thread. Throws std::runtime_error when the digest fails.
    Fingerprint of(std::string_view callerAddress) const;

    // A hash for unordered containers: the fingerprint's first bytes, already uniform.
    static std::size_t hash(const Fingerprint& fingerprint) {
        std::size_t value;
        std::memcpy(&value, fingerprint.data(), sizeof value);
        return value;
    }

private:
    std::unique_ptr<KeyedDigest> keyed_;
};

}  // namespace gw::services::site
