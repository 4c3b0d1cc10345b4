#include "online/FlightCheckBase64URL.h"

#include "threatdata/Base64.h"

namespace gw::FlightCheckBase64URL {
namespace {

bool isURLAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string text = Base64::encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string standard;
    standard.reserve(text.size() + 3);
    for (const char c : text) {
        // Also refuses "=" and every byte above 0x7F.
        if (!isURLAlphabet(c)) return std::nullopt;
        standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    auto bytes = Base64::decodeStrict(standard);
    // The strict decoder already refuses unused bits; encoding again keeps the one-text rule
    // whatever the decoder tolerates.
    if (!bytes || encode(*bytes) != text) return std::nullopt;
    return bytes;
}

}  // namespace gw::FlightCheckBase64URL
