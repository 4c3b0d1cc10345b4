/*
 * Codes unpadded base64url through OpenSSL's block coder by swapping the two characters in which
 * the alphabets differ, and signs whole messages with Ed25519, with no state kept between calls.
 */
#include "tests/support/PeerEncoding.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace gw::test {

std::string peerBase64URL(std::string_view bytes) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
    // hence the + 1. Four bytes need 4 * 2 + 1 = 9; written is 8, so the resize drops the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::optional<std::string> peerFromBase64URL(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        else if (c == '+' || c == '/' || c == '=') return std::nullopt;
    }
    // Six characters need two '=' and eight need none; five would need three, a length base64
    // cannot produce.
    const std::size_t padding = (4 - standard.size() % 4) % 4;
    if (padding == 3) return std::nullopt;
    standard.append(padding, '=');
    std::string bytes(standard.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(standard.data()), static_cast<int>(standard.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives written = 3, and taking off the
    // padding of 2 leaves the one real byte.
    bytes.resize(static_cast<std::size_t>(written) - padding);
    return bytes;
}

std::string peerSignEd25519(EVP_PKEY* key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Ed25519 hashes the message itself, so the digest type stays null and the message goes in one
    // call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw std::runtime_error("test peer: cannot sign");
    }
    return signature;
}

}  // namespace gw::test
