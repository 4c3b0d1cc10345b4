#include "threatdata/SignatureCheck.h"

#include "protocol/Ed25519.h"
#include "protocol/SHA256.h"
#include "stores/DigestService.h"

namespace gw::SignatureCheck {

namespace {

// Whether the key and signature have Ed25519's sizes and the key is acceptable: anything else is
// refused without asking anyone.
bool checkable(std::string_view publicKey, std::string_view signature) {
    return publicKey.size() == Ed25519::publicKeyBytes && signature.size() == Ed25519::signatureBytes &&
           Ed25519::isAcceptablePublicKey(publicKey);
}

}  // namespace

bool verify(std::string_view publicKey, std::string_view signature, std::string_view message) {
    if (!checkable(publicKey, signature)) return false;
    if (message.size() <= VerifyRequest::maximumMessageBytes) {
        const int status = DigestService::runHelper({publicKey, signature, message});
        if (status == VerifyRequest::helperValid) return true;
        if (status == VerifyRequest::helperInvalid) return false;
    }
    return Ed25519::verify(publicKey, signature, message);
}

CheckedPieces verifyWithDigests(std::string_view publicKey, std::string_view signature, std::string_view message,
                                const std::vector<std::string_view>& pieces) {
    if (!checkable(publicKey, signature)) return {};
    const VerifyRequest::Request request{VerifyRequest::SignatureToCheck{publicKey, signature, message}, pieces};
    if (auto answer = DigestService::askHelper(request)) {
        if (!*answer->valid) return {};
        return {true, std::move(answer->digests)};
    }
    if (!Ed25519::verify(publicKey, signature, message)) return {};
    std::vector<std::string> digests;
    digests.reserve(pieces.size());
    for (const std::string_view piece : pieces) digests.push_back(SHA256::hex(piece));
    return {true, std::move(digests)};
}

}  // namespace gw::SignatureCheck
