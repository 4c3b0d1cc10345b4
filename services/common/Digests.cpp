#include "services/common/Digests.h"

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"

namespace gw::services {

namespace {

std::string sha256Bytes(std::string_view bytes) {
    const auto digest = FlightCheckCrypto::sha256(bytes);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string sha256Hex(std::string_view bytes) { return hex(sha256Bytes(bytes)); }

std::string sha256Base64URL(std::string_view bytes) { return FlightCheckBase64URL::encode(sha256Bytes(bytes)); }

}  // namespace gw::services
