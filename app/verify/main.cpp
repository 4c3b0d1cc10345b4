// glintwatch-verify: checks one Ed25519 signature for the application (threatdata/SignatureCheck.h
// says why this runs in a process of its own). Standard input holds the 32-byte public key, the
// 64-byte signature and then the message, to the end of input. The exit status is the answer:
// 0 valid, 1 invalid, 2 malformed input (a short key or signature, or a message over 1 MiB).
// Nothing is written anywhere.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "protocol/Ed25519.h"
#include "threatdata/SignatureCheck.h"

int main() {
    constexpr std::size_t prefix = gw::Ed25519::publicKeyBytes + gw::Ed25519::signatureBytes;
    constexpr std::size_t limit = prefix + gw::SignatureCheck::helperMaximumMessageBytes;
    std::string input;
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return gw::SignatureCheck::helperMalformedInput;
        if (got == 0) break;
        input.append(buffer, static_cast<std::size_t>(got));
        if (input.size() > limit) return gw::SignatureCheck::helperMalformedInput;
    }
    if (input.size() < prefix) return gw::SignatureCheck::helperMalformedInput;
    const std::string_view all(input);
    const bool valid = gw::Ed25519::verify(all.substr(0, gw::Ed25519::publicKeyBytes),
                                           all.substr(gw::Ed25519::publicKeyBytes, gw::Ed25519::signatureBytes),
                                           all.substr(prefix));
    return valid ? gw::SignatureCheck::helperValid : gw::SignatureCheck::helperInvalid;
}
