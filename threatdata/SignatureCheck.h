// The Ed25519 check of a threat-data manifest's signature and the SHA-256 digests the
// application checks while it starts (the threat data's files, the history's snapshot), done by a
// short-lived helper program ("glintwatch-verify", beside the application) when the application
// has named one, and in this process otherwise.
//
// These run on every start, before the first link is decided, and the digest again whenever the
// history folds its journal into a new snapshot. Each is quick, but the application loads OpenSSL's
// libcrypto only when it first calls it (app/startup/LazyLibrary.h), and the library then stays
// resident for the life of the process: one and a half megabytes, and two more once a signature
// check has loaded its configuration and provider machinery, for a process that otherwise uses
// nothing of it until an online service is. The helper reads its request from its standard input; a
// signature alone is answered with its exit status, digests (with a signature, for the threat
// data's load, in the same run) on its standard output (threatdata/VerifyRequest.h). The answer is
// the same as this process's own: a helper that cannot be started, is killed or answers anything
// else makes this process compute it itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gw::SignatureCheck {

// Exit statuses of the helper. A digest request answered exits with helperAnswered; one whose
// answer could not be written, with helperUnanswered.
inline constexpr int helperValid = 0;
inline constexpr int helperInvalid = 1;
inline constexpr int helperMalformedInput = 2;
inline constexpr int helperAnswered = 0;
inline constexpr int helperUnanswered = 3;

// The most message bytes the helper takes (a manifest is at most 64 KiB).
inline constexpr std::size_t helperMaximumMessageBytes = 1 << 20;

// Names the helper program (an absolute path) for every later check in this process; an empty
// path checks in this process again. Helpers started early for another program are ended.
void useHelper(const std::filesystem::path& program);

// Starts a helper run now, when a helper is named and none was started early, that answers every
// later digests and verifyWithDigests request, from any thread and one at a time, until
// endEarlyHelpers: loading the helper (libcrypto among it) then overlaps what this process does
// meanwhile, and one run answers every check of a cold start (each installed bundle, the seed, the
// history's snapshot) instead of a run of its own for each. When it cannot answer a request, it is
// asked no more and that request gets a run of its own, as without it.
void startHelperEarly();
// Ends the run started early (it sees the end of its input and exits) without waiting for it on
// the calling thread; one started after this is ended at once, until another helper is named.
void endEarlyHelpers();

// True when signature is the Ed25519 signature of message under publicKey, which must be an
// acceptable key (see protocol/Ed25519.h).
bool verify(std::string_view publicKey, std::string_view signature, std::string_view message);

// The SHA-256 of each piece, 64 lower-case hexadecimal digits, in order.
std::vector<std::string> digests(const std::vector<std::string_view>& pieces);

// verify, and when the signature is valid the digests of the pieces, in one helper run.
struct CheckedPieces {
    bool valid = false;
    std::vector<std::string> digests;  // one per piece when valid, none otherwise
};
CheckedPieces verifyWithDigests(std::string_view publicKey, std::string_view signature, std::string_view message,
                                const std::vector<std::string_view>& pieces);

}  // namespace gw::SignatureCheck
