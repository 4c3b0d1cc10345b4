#include "stores/VerifyRequest.h"

#include <cstdint>

#include "protocol/Ed25519.h"
#include "protocol/SHA256.h"

namespace gw::VerifyRequest {

namespace {

constexpr std::string_view kValid = "valid\n";
constexpr std::string_view kInvalid = "invalid\n";
constexpr std::size_t kDigestDigits = 64;

// A piece's length as the request spells it.
std::string lengthBytes(std::size_t length) {
    std::string bytes;
    for (const int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
    return bytes;
}

// Takes one piece of at most `maximum` bytes from the front of `rest`.
std::optional<std::string_view> takePiece(std::string_view& rest, std::size_t maximum) {
    if (rest.size() < 4) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(rest[i]);
    rest.remove_prefix(4);
    if (length > maximum || length > rest.size()) return std::nullopt;
    const std::string_view piece = rest.substr(0, length);
    rest.remove_prefix(length);
    return piece;
}

}  // namespace

bool encode(const Request& request, const std::function<bool(std::string_view)>& write) {
    if (request.pieces.size() > maximumPieces) return false;
    std::size_t total = 1;
    if (const auto& check = request.signature) {
        if (check->publicKey.size() != Ed25519::publicKeyBytes || check->signature.size() != Ed25519::signatureBytes ||
            check->message.size() > maximumMessageBytes) {
            return false;
        }
        total += check->publicKey.size() + check->signature.size() + 4 + check->message.size();
    }
    for (const std::string_view piece : request.pieces) {
        if (piece.size() > maximumPieceBytes) return false;
        total += 4 + piece.size();
    }
    if (total > maximumRequestBytes) return false;
    const auto writePiece = [&](std::string_view piece) { return write(lengthBytes(piece.size())) && write(piece); };
    if (!write(request.signature ? std::string_view("\1", 1) : std::string_view("\0", 1))) return false;
    if (const auto& check = request.signature) {
        if (!write(check->publicKey) || !write(check->signature) || !writePiece(check->message)) return false;
    }
    for (const std::string_view piece : request.pieces) {
        if (!writePiece(piece)) return false;
    }
    return true;
}

std::optional<std::string> encode(const Request& request) {
    std::string bytes;
    if (!encode(request, [&bytes](std::string_view part) {
            bytes.append(part);
            return true;
        })) {
        return std::nullopt;
    }
    return bytes;
}

std::string frameLength(std::size_t length) {
    return lengthBytes(length);
}

std::size_t frameLengthOf(const unsigned char (&bytes)[4]) {
    std::size_t length = 0;
    for (const unsigned char byte : bytes) length = (length << 8) | byte;
    return length;
}

std::optional<Request> decode(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > maximumRequestBytes) return std::nullopt;
    const char kind = bytes.front();
    if (kind != '\0' && kind != '\1') return std::nullopt;
    std::string_view rest = bytes.substr(1);
    Request request;
    if (kind == '\1') {
        constexpr std::size_t prefix = Ed25519::publicKeyBytes + Ed25519::signatureBytes;
        if (rest.size() < prefix) return std::nullopt;
        SignatureToCheck check;
        check.publicKey = rest.substr(0, Ed25519::publicKeyBytes);
        check.signature = rest.substr(Ed25519::publicKeyBytes, Ed25519::signatureBytes);
        rest.remove_prefix(prefix);
        const auto message = takePiece(rest, maximumMessageBytes);
        if (!message) return std::nullopt;
        check.message = *message;
        request.signature = check;
    }
    while (!rest.empty()) {
        if (request.pieces.size() == maximumPieces) return std::nullopt;
        const auto piece = takePiece(rest, maximumPieceBytes);
        if (!piece) return std::nullopt;
        request.pieces.push_back(*piece);
    }
    return request;
}

std::string encodeAnswer(const Answer& answer) {
    std::string bytes;
    if (answer.valid) bytes.append(*answer.valid ? kValid : kInvalid);
    for (const std::string& digest : answer.digests) bytes.append(digest).push_back('\n');
    return bytes;
}

std::optional<Answer> decodeAnswer(std::string_view bytes, bool checksSignature, std::size_t pieces) {
    Answer answer;
    if (checksSignature) {
        if (bytes.starts_with(kValid)) {
            answer.valid = true;
            bytes.remove_prefix(kValid.size());
        } else if (bytes.starts_with(kInvalid)) {
            answer.valid = false;
            bytes.remove_prefix(kInvalid.size());
        } else {
            return std::nullopt;
        }
    }
    if (bytes.size() != pieces * (kDigestDigits + 1)) return std::nullopt;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::string_view line = bytes.substr(i * (kDigestDigits + 1), kDigestDigits + 1);
        if (line.back() != '\n' || !SHA256::isHex(line.substr(0, kDigestDigits))) return std::nullopt;
        answer.digests.emplace_back(line.substr(0, kDigestDigits));
    }
    return answer;
}

}  // namespace gw::VerifyRequest
