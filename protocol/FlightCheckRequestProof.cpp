/*
 * Signs requests to the scanner and checks such signatures on arrival. makeProof and verifyProof
 * both build the signed text through proofMessage, so a change there alters both sides at once and
 * breaks peers still using the old layout. proofHeaders writes the timestamp in the one spelling
 * verifyProof accepts. The path functions extend one another, and their result goes into the
 * signature unchanged. Nothing is kept between calls; the clock reading and the random source come
 * from the caller.
 */
#include "protocol/FlightCheckRequestProof.h"

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckFieldMessage.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace gw::FlightCheck {
namespace {

bool isUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 scalar = 0;
        // U8_NEXT moves `at` past the sequence it reads and sets a negative scalar for an
        // ill-formed or truncated one, so the loop always advances.
        U8_NEXT(bytes, at, length, scalar);
        if (scalar < 0) return false;
    }
    return true;
}

// RFC 3986 pchar without escapes: unreserved, sub-delims, ":" and "@".
bool isSegmentCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // "/", "?", "#" and "%" are absent from this list, so scannerPathSegment escapes them and an
    // identifier cannot add a path level or start a query.
    return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty body still yields the digest of zero bytes, 43 characters long, so the body field is
// never blank.
std::string digestText(std::string_view bytes) {
    const auto digest = FlightCheckCrypto::sha256(bytes);
    return FlightCheckBase64URL::encode(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string upperCaseASCII(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The message both sides sign and verify.
std::string proofMessage(const ProofRequest& request, std::string_view nonce, std::string_view timestamp) {
    // The order of the fields is part of the signature. Nonce and timestamp go in as the text that
    // travels in the headers, not as raw bytes or a number.
    return fieldMessage(proofLabel, {request.jti, request.audience, upperCaseASCII(request.method), request.signedPath,
                                     digestText(request.body), nonce, timestamp});
}

// A signed decimal integer written as std::to_string writes it: no "+", no leading zero, "-"
// only before a non-zero value, in the 64-bit range.
std::optional<std::int64_t> canonicalTimestamp(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // Writing the value back catches what from_chars tolerates: "007" reads as 7 and "-0" as 0,
    // and neither matches its own text. `at != end` refuses a tail, as in "12x", and `error`
    // covers overflow.
    if (text.empty() || error != std::errc() || at != end || std::to_string(value) != text) return std::nullopt;
    return value;
}

}  // namespace

Outcome<std::string> randomBytes(int count) {
    if (count < 1 || count > maximumRandomBytes) return Failure::serviceUnavailable;
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        // Empties OpenSSL's per-thread error queue, so that a later call on this thread does not
        // find this failure and take it for its own.
        ERR_clear_error();
        return Failure::serviceUnavailable;
    }
    return bytes;
}

std::string scannerPathSegment(std::string_view identifier) {
    if (!isUTF8(identifier)) return "invalid";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string segment;
    segment.reserve(identifier.size());
    for (const char c : identifier) {
        // Plain char may be signed; without the cast, a byte from 0x80 up would give a negative
        // index into `hex`.
        const auto byte = static_cast<unsigned char>(c);
        if (isSegmentCharacter(byte)) {
            segment.push_back(c);
        } else {
            // "a/b" becomes "a%2Fb": byte 0x2F splits into 2 and 15, which pick "2" and "F". A
            // multi-byte letter is escaped byte by byte.
            segment.push_back('%');
            segment.push_back(hex[byte >> 4]);
            segment.push_back(hex[byte & 0x0F]);
        }
    }
    return segment;
}

std::string scannerJobsPath() { return "/v1/jobs"; }

std::string scannerJobPath(std::string_view jobID) { return scannerJobsPath() + "/" + scannerPathSegment(jobID); }

std::string scannerJobPath(std::string_view jobID, std::string_view action) {
    // The action is appended without escaping, so it must already be valid path text.
    return scannerJobPath(jobID) + "/" + std::string(action);
}

std::string scannerArtifactPath(std::string_view jobID, std::string_view artifactID) {
    return scannerJobPath(jobID, "artifacts") + "/" + scannerPathSegment(artifactID);
}

Outcome<Proof> makeProof(const ProofRequest& request, std::chrono::system_clock::time_point now,
                         const RandomSource& random, const FlightCheckCrypto::Ed25519PrivateKey& proofKey) {
    // Calling an empty std::function would throw instead of returning a failure.
    if (!random) return Failure::serviceUnavailable;
    const auto nonceBytes = random(proofNonceBytes);
    // The source is supplied by the caller, so its length is checked here; verifyProof refuses a
    // nonce of any other size.
    if (!nonceBytes || nonceBytes->size() != static_cast<std::size_t>(proofNonceBytes)) {
        return Failure::serviceUnavailable;
    }
    Proof proof;
    proof.nonce = FlightCheckBase64URL::encode(*nonceBytes);
    // duration_cast truncates toward zero, also before 1970.
    proof.timestamp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::string message = proofMessage(request, proof.nonce, std::to_string(proof.timestamp));
    const auto signature = proofKey.sign(message);
    if (!signature) return Failure::serviceUnavailable;
    proof.signature = FlightCheckBase64URL::encode(*signature);
    return proof;
}

std::map<std::string, std::string> proofHeaders(const Proof& proof) {
    return {
        {"X-Deep-Inspection-Proof-Nonce", proof.nonce},
        {"X-Deep-Inspection-Proof-Timestamp", std::to_string(proof.timestamp)},
        {"X-Deep-Inspection-Proof-Signature", proof.signature},
    };
}

Outcome<Proof> verifyProof(const ProofRequest& request, const ReceivedProof& received, std::string_view proofPublicKey,
                           std::chrono::system_clock::time_point now, std::chrono::seconds allowance) {
    // Every refusal gives the same failure, exceptions included, so the caller cannot tell which
    // check failed.
    constexpr Failure refused = Failure::proofRejected;
    try {
        const auto nonce = FlightCheckBase64URL::decode(received.nonce);
        if (!nonce || nonce->size() != static_cast<std::size_t>(proofNonceBytes)) return refused;
        const std::optional<std::int64_t> timestamp = canonicalTimestamp(received.timestamp);
        if (!timestamp) return refused;
        // The distance in whole seconds, taken unsigned so that no pair of readings overflows.
        const std::int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        const auto [low, high] = std::minmax(*timestamp, nowSeconds);
        // With low -5 and high 10 the wrapped subtraction gives 15; even the two ends of the
        // 64-bit range give a correct distance.
        const std::uint64_t distance = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
        // A negative allowance is refused before the cast, which would turn it into a huge one.
        // The window is inclusive both ways: at 1000 with an allowance of 60, 940 to 1060 pass.
        if (allowance.count() < 0 || distance > static_cast<std::uint64_t>(allowance.count())) return refused;
        const auto signature = FlightCheckBase64URL::decode(received.signature);
        if (!signature || signature->size() != FlightCheckCrypto::ed25519SignatureBytes) return refused;
        // The message is rebuilt from the received nonce and timestamp text, so the signature
        // covers exactly what arrived.
        if (!FlightCheckCrypto::isAcceptableEd25519PublicKey(proofPublicKey) ||
            !FlightCheckCrypto::ed25519Verify(proofPublicKey, *signature,
                                              proofMessage(request, received.nonce, received.timestamp))) {
            return refused;
        }
        return Proof{std::string(received.nonce), *timestamp, std::string(received.signature)};
    } catch (...) {
        return refused;
    }
}

}  // namespace gw::FlightCheck
