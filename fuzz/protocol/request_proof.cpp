// Fuzz target for the receiving side of a request proof. The input is split at line breaks into
// the three header values, the method, the signed path and the body. Beyond not crashing it
// checks that nothing verifies under the fixed proof key unless the client would have made that
// very proof: the same nonce and timestamp give the same signature (Ed25519 signs
// deterministically).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckRequestProof.h"

namespace {

namespace FC = gw::FlightCheck;
namespace Crypto = gw::FlightCheckCrypto;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "request_proof: %s\n", what);
    std::abort();
}

std::string_view nextLine(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Crypto::Ed25519PrivateKey key = *Crypto::Ed25519PrivateKey::fromSeed(std::string(32, '\x2a'));
    static const std::string publicKey = key.publicKey();
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'797'235'200));

    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const FC::ReceivedProof received{nextLine(rest), nextLine(rest), nextLine(rest)};
    const std::string_view method = nextLine(rest);
    const std::string_view path = nextLine(rest);
    const FC::ProofRequest request{"jti", "https://scanner.example", method, path, rest};
    const auto verified = FC::verifyProof(request, received, publicKey, now, std::chrono::seconds(300));
    if (!verified) {
        if (verified.failure() != FC::Failure::proofRejected) fail("refused with another failure");
        return 0;
    }
    const std::string nonce = *gw::FlightCheckBase64URL::decode(received.nonce);
    const FC::RandomSource same = [&](int) -> FC::Outcome<std::string> { return nonce; };
    const auto remade = FC::makeProof(request, std::chrono::system_clock::time_point(std::chrono::seconds(verified->timestamp)),
                                      same, key);
    if (!remade || remade->signature != received.signature || remade->nonce != received.nonce ||
        std::to_string(remade->timestamp) != received.timestamp) {
        fail("a proof the client would not make was accepted");
    }
    return 0;
}
