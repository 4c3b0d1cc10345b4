// The requests of the helper program glintwatch-verify (stores/DigestService.h), as the application
// writes them and the helper reads them, and its exit statuses.
//
// Run without arguments, the helper checks one Ed25519 signature: its standard input holds the
// 32-byte public key, the 64-byte signature and then the message (at most maximumMessageBytes), to
// the end of input, and its exit status is the answer.
//
// Run as `glintwatch-verify --digests`, the helper reads the request from its standard input to
// the end of input and answers on its standard output. The request is one byte, 1 when an Ed25519
// signature is to be checked first and 0 when not; with a check, the 32-byte public key, the
// 64-byte signature and the message as a piece; then each piece to digest, to the end of input. A
// piece is its length as four bytes, most significant first, and then its bytes. The answer is a
// line "valid" or "invalid" when a signature was checked, then one line per digested piece, in
// order: its SHA-256 as 64 lower-case hexadecimal digits. Every line ends with a line feed. A
// request that breaks any rule or bound below is refused with exit status 2 and no answer.
//
// Run as `glintwatch-verify --digest-session`, it answers one request after another in the same
// run: each request is preceded by its length (four bytes, most significant first) and answered
// as soon as it has been read. The end of input between two requests ends the run with status 0;
// a request that breaks a rule or bound, or is cut short, ends it with status 2 and no answer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::VerifyRequest {

inline constexpr std::string_view digestsArgument = "--digests";
inline constexpr std::string_view sessionArgument = "--digest-session";

// Exit statuses of the helper. A signature alone is answered with helperValid or helperInvalid; a
// digest request answered exits with helperAnswered, one whose answer could not be written with
// helperUnanswered.
inline constexpr int helperValid = 0;
inline constexpr int helperInvalid = 1;
inline constexpr int helperMalformedInput = 2;
inline constexpr int helperAnswered = 0;
inline constexpr int helperUnanswered = 3;

// The most pieces one request digests, the most bytes of one (the history's snapshot bound) and of
// the signed message (a manifest is at most 64 KiB), and the most bytes of a whole request.
inline constexpr std::size_t maximumPieces = 8;
inline constexpr std::size_t maximumPieceBytes = std::size_t{32} << 20;
inline constexpr std::size_t maximumMessageBytes = std::size_t{1} << 20;
inline constexpr std::size_t maximumRequestBytes = std::size_t{40} << 20;

struct SignatureToCheck {
    std::string_view publicKey;  // 32 bytes
    std::string_view signature;  // 64 bytes
    std::string_view message;
};

struct Request {
    std::optional<SignatureToCheck> signature;
    std::vector<std::string_view> pieces;  // to digest
};

// Hands the request's bytes to `write` in order, a few parts for each piece (the pieces' own
// bytes are not copied), until `write` answers false. False when it breaks a rule or bound (then
// nothing is written) or when `write` did.
bool encode(const Request& request, const std::function<bool(std::string_view)>& write);
// The request's bytes; nothing when it breaks a rule or bound.
std::optional<std::string> encode(const Request& request);
// The four bytes that precede a request of `length` bytes in a session (length is at most
// maximumRequestBytes), and the length they give.
std::string frameLength(std::size_t length);
std::size_t frameLengthOf(const unsigned char (&bytes)[4]);
// The request the bytes hold (its views point into them); nothing when they break a rule or bound.
std::optional<Request> decode(std::string_view bytes);

struct Answer {
    std::optional<bool> valid;         // when a signature was checked
    std::vector<std::string> digests;  // one per piece
};

// The answer's bytes.
std::string encodeAnswer(const Answer& answer);
// The answer to a request with or without a signature and with `pieces` pieces; nothing unless the
// bytes are exactly such an answer.
std::optional<Answer> decodeAnswer(std::string_view bytes, bool checksSignature, std::size_t pieces);

}  // namespace gw::VerifyRequest
