// The Ed25519 check of a threat-data manifest's signature, done by the helper program that computes
// the application's digests (stores/DigestService.h) when the application has named one, and in
// this process otherwise. A signature alone is answered with the helper's exit status; with the
// digests of the bundle's files, in one request and one answer (stores/VerifyRequest.h), by the run
// started early when there is one. The answer is the same as this process's own: a helper that
// cannot be started, is killed or answers anything else makes this process check it itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gw::SignatureCheck {

// True when signature is the Ed25519 signature of message under publicKey, which must be an
// acceptable key (see protocol/Ed25519.h).
bool verify(std::string_view publicKey, std::string_view signature, std::string_view message);

// verify, and when the signature is valid the SHA-256 digests of the pieces (as
// DigestService::sha256 gives them), in one helper request.
struct CheckedPieces {
    bool valid = false;
    std::vector<std::string> digests;  // one per piece when valid, none otherwise
};
CheckedPieces verifyWithDigests(std::string_view publicKey, std::string_view signature, std::string_view message,
                                const std::vector<std::string_view>& pieces);

}  // namespace gw::SignatureCheck
