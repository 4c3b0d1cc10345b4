// The SHA-256 digests the application takes while it starts and runs (the threat data's files, the
// history's snapshot), computed by a short-lived helper program ("glintwatch-verify", beside the
// application) when the application has named one, and in this process otherwise.
//
// They run on every start, before the first link is decided, and the snapshot's again whenever the
// history folds its journal into a new snapshot. Each is quick, but the application loads OpenSSL's
// libcrypto only when it first calls it (app/startup/LazyLibrary.h), and the library then stays
// resident for the life of the process, which otherwise uses nothing of it until an online service
// is. The answer is the same as this process's own: a helper that cannot be started, is killed or
// answers anything else makes this process compute it itself.
//
// The same helper checks the threat data's signatures (threatdata/SignatureCheck.h), in the same
// runs: the helper is named here, the run started early is kept here, and askHelper answers any of
// its requests (stores/VerifyRequest.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stores/VerifyRequest.h"

namespace gw::DigestService {

// Names the helper program (an absolute path) for every later digest and signature check in this
// process; an empty path computes in this process again. Helpers started early for another program
// are ended.
void useHelper(const std::filesystem::path& program);
// The helper named; empty when none is.
std::filesystem::path helper();

// Starts a helper run now, when a helper is named and none was started early, that answers every
// later request, from any thread and one at a time, until endEarlyHelpers: loading the helper
// (libcrypto among it) then overlaps what this process does meanwhile, and one run answers every
// check of a cold start (each installed bundle, the seed, the history's snapshot) instead of a run
// of its own for each. When it cannot answer a request, it is asked no more and that request gets a
// run of its own, as without it.
void startHelperEarly();
// Ends the run started early (it sees the end of its input and exits) without waiting for it on
// the calling thread; one started after this is ended at once, until another helper is named.
void endEarlyHelpers();

// The SHA-256 of each piece, 64 lower-case hexadecimal digits, in order.
std::vector<std::string> sha256(const std::vector<std::string_view>& pieces);

// The named helper's answer to a request: from the run started early, or from a run of the
// request's own. Nothing when no helper is named, the request is over the helper's bounds, or the
// helper could not be started, did not exit as it should or answered anything but an answer to it.
std::optional<VerifyRequest::Answer> askHelper(const VerifyRequest::Request& request);

// The named helper's exit status for a run without arguments (a signature check) given `input`,
// in order, on its standard input; -1 when no helper is named, it could not be started or it did
// not exit normally.
int runHelper(const std::vector<std::string_view>& input);

}  // namespace gw::DigestService
