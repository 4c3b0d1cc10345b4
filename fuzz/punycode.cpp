// Punycode decoding and host canonicalisation on arbitrary bytes: neither may crash, and a
// canonical host must keep its promises (ASCII, lower case, no outer dots, an IP address or a
// valid DNS name, unchanged by a second canonicalisation).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/DissectedURL.h"
#include "engine/PublicSuffixList.h"
#include "engine/Punycode.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool isDNSCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Labels without the "xn--" prefix (in any letter case) come back unchanged.
    const bool prefixed = text.size() >= 4 && (text[0] | 0x20) == 'x' && (text[1] | 0x20) == 'n' &&
                          text[2] == '-' && text[3] == '-';
    const auto decoded = gw::Punycode::decodeLabel(text);
    if (!prefixed) require(decoded && *decoded == text);
    gw::Punycode::decodeLabel(std::string("xn--") + std::string(text));

    gw::DissectedURL::isIPAddress(text);
    const auto host = gw::DissectedURL::canonicalASCIIHost(text);
    if (host) {
        require(!host->empty());
        require(host->front() != '.' && host->back() != '.');
        for (const char c : *host) {
            require(static_cast<unsigned char>(c) < 0x80);
            require(!(c >= 'A' && c <= 'Z'));
        }
        const bool ip = gw::DissectedURL::isIPAddress(*host);
        if (!ip) {
            require(host->size() <= 253);
            for (const char c : *host) require(isDNSCharacter(c));
        }
        require(gw::DissectedURL::canonicalASCIIHost(*host) == host);
        const auto domain = gw::PublicSuffixList::fallback().registrableDomain(*host, false);
        if (domain) require(host->ends_with(*domain));
    }
    return 0;
}
