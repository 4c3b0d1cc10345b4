// The Ed25519 check of a threat-data manifest's signature, done by a short-lived helper program
// ("glintwatch-verify", beside the application) when the application has named one, and in this
// process otherwise.
//
// The check runs on every start, before the first link is decided. Verifying one signature is
// quick, but OpenSSL's first signature check loads its configuration and provider machinery and
// leaves about two megabytes of the library resident for the life of the process, which would
// otherwise use nothing of it until an online service is. The helper reads the public key, the
// signature and the message from its standard input and answers with its exit status alone. The
// answer is the same as this process's own check: a helper that cannot be started, is killed or
// answers anything but "valid" or "invalid" makes this process check the signature itself.
#pragma once

#include <filesystem>
#include <string_view>

namespace gw::SignatureCheck {

// Exit statuses of the helper.
inline constexpr int helperValid = 0;
inline constexpr int helperInvalid = 1;
inline constexpr int helperMalformedInput = 2;

// The most message bytes the helper takes (a manifest is at most 64 KiB).
inline constexpr std::size_t helperMaximumMessageBytes = 1 << 20;

// Names the helper program (an absolute path) for every later check in this process; an empty
// path checks in this process again.
void useHelper(const std::filesystem::path& program);

// True when signature is the Ed25519 signature of message under publicKey, which must be an
// acceptable key (see protocol/Ed25519.h).
bool verify(std::string_view publicKey, std::string_view signature, std::string_view message);

}  // namespace gw::SignatureCheck
