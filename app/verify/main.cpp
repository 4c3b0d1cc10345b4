// glintwatch-verify: the checks the application leaves to a process of its own
// (stores/DigestService.h says why). Nothing is written anywhere but standard output.
//
// Run without arguments, it checks one Ed25519 signature: standard input holds the 32-byte public
// key, the 64-byte signature and then the message, to the end of input. The exit status is the
// answer: 0 valid, 1 invalid, 2 malformed input (a short key or signature, or a message over 1 MiB).
//
// Run as `glintwatch-verify --digests`, it answers the request stores/VerifyRequest.h
// describes (a signature to check, if any, and the pieces to digest) on standard output and exits
// with status 0; a malformed request gets status 2 and no answer. Run as
// `glintwatch-verify --digest-session`, it answers such requests one after another, each preceded
// by its length, until the end of its input.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Ed25519.h"
#include "protocol/SHA256.h"
#include "stores/VerifyRequest.h"

namespace {

// Standard input to its end, or nothing when it cannot be read or holds more than `limit` bytes.
// It is read straight into one buffer of the largest size allowed: only the pages the input fills
// are ever touched, and nothing is copied as it grows.
std::optional<std::string_view> readInput(std::unique_ptr<char[]>& buffer, std::size_t limit) {
    buffer.reset(new char[limit + 1]);
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer.get() + size, limit + 1 - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return std::string_view(buffer.get(), size);
        size += static_cast<std::size_t>(got);
        if (size > limit) return std::nullopt;
    }
}

bool writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

int checkSignature() {
    constexpr std::size_t prefix = gw::Ed25519::publicKeyBytes + gw::Ed25519::signatureBytes;
    std::unique_ptr<char[]> buffer;
    const auto input = readInput(buffer, prefix + gw::VerifyRequest::maximumMessageBytes);
    if (!input || input->size() < prefix) return gw::VerifyRequest::helperMalformedInput;
    const std::string_view all = *input;
    const bool valid = gw::Ed25519::verify(all.substr(0, gw::Ed25519::publicKeyBytes),
                                           all.substr(gw::Ed25519::publicKeyBytes, gw::Ed25519::signatureBytes),
                                           all.substr(prefix));
    return valid ? gw::VerifyRequest::helperValid : gw::VerifyRequest::helperInvalid;
}

// Reads exactly `size` bytes: how many were read before the end of input (or an error).
std::size_t readExactly(char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(STDIN_FILENO, into + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The answer's bytes for the request bytes, or nothing when they are malformed.
std::optional<std::string> answerTo(std::string_view input) {
    const auto request = gw::VerifyRequest::decode(input);
    if (!request) return std::nullopt;
    gw::VerifyRequest::Answer answer;
    if (const auto& check = request->signature) {
        answer.valid = gw::Ed25519::isAcceptablePublicKey(check->publicKey) &&
                       gw::Ed25519::verify(check->publicKey, check->signature, check->message);
    }
    for (const std::string_view piece : request->pieces) answer.digests.push_back(gw::SHA256::hex(piece));
    return gw::VerifyRequest::encodeAnswer(answer);
}

int answerDigests() {
    std::unique_ptr<char[]> buffer;
    const auto input = readInput(buffer, gw::VerifyRequest::maximumRequestBytes);
    if (!input) return gw::VerifyRequest::helperMalformedInput;
    const auto answer = answerTo(*input);
    if (!answer) return gw::VerifyRequest::helperMalformedInput;
    return writeAll(*answer) ? gw::VerifyRequest::helperAnswered : gw::VerifyRequest::helperUnanswered;
}

int answerSession() {
    // A session is started ahead of its first request, which checks a signature: what that check
    // loads is loaded while the request is on its way.
    gw::Ed25519::prepareVerify();
    // One buffer of the largest size allowed for every request: only the pages used are touched.
    const std::unique_ptr<char[]> buffer(new char[gw::VerifyRequest::maximumRequestBytes]);
    for (;;) {
        unsigned char length[4];
        const std::size_t got = readExactly(reinterpret_cast<char*>(length), sizeof length);
        if (got == 0) return gw::VerifyRequest::helperAnswered;  // the end, between two requests
        if (got != sizeof length) return gw::VerifyRequest::helperMalformedInput;
        const std::size_t size = gw::VerifyRequest::frameLengthOf(length);
        if (size > gw::VerifyRequest::maximumRequestBytes || readExactly(buffer.get(), size) != size) {
            return gw::VerifyRequest::helperMalformedInput;
        }
        const auto answer = answerTo(std::string_view(buffer.get(), size));
        if (!answer) return gw::VerifyRequest::helperMalformedInput;
        if (!writeAll(*answer)) return gw::VerifyRequest::helperUnanswered;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return checkSignature();
    if (argc == 2 && argv[1] == gw::VerifyRequest::digestsArgument) return answerDigests();
    if (argc == 2 && argv[1] == gw::VerifyRequest::sessionArgument) return answerSession();
    return gw::VerifyRequest::helperMalformedInput;
}
