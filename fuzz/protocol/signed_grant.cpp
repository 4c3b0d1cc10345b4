// Fuzz target for reading a signed grant on the receiving side. Beyond not crashing it checks that
// a grant is read under the fixed grant key only when signing its claims again gives exactly the
// input (Ed25519 signs deterministically and the signer writes one form), and that every refusal
// is grantRejected.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/FlightCheckGrant.h"

namespace {

namespace FC = gw::FlightCheck;
namespace Crypto = gw::FlightCheckCrypto;

constexpr char keyID[] = "site-grant";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "signed_grant: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Crypto::Ed25519PrivateKey key = *Crypto::Ed25519PrivateKey::fromSeed(std::string(32, '\x17'));
    static const gw::FlightCheckTrust::KeyMap keys = {{keyID, key.publicKey()}};
    static const bool selfChecked = [] {
        // The signer's own grant is read back to the same claims.
        FC::GrantClaims claims;
        claims.issuer = "https://glintwatch.example";
        claims.audience = "https://scanner.example";
        claims.issuedAt = 1;
        const auto compact = gw::FlightCheckGrant::sign(claims, keyID, key);
        const auto read = compact ? gw::FlightCheckGrant::readSigned(*compact, keys) : FC::Failure::grantRejected;
        return read && *read == claims;
    }();
    if (!selfChecked) fail("the signer's own grant was not read back");

    const std::string_view compact(reinterpret_cast<const char*>(data), size);
    const auto read = gw::FlightCheckGrant::readSigned(compact, keys);
    if (!read) {
        if (read.failure() != FC::Failure::grantRejected) fail("refused with another failure");
        return 0;
    }
    const auto again = gw::FlightCheckGrant::sign(*read, keyID, key);
    if (!again || *again != compact) fail("a grant the signer would not write was read");
    return 0;
}
