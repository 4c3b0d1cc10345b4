// gw-engine canon HOST...: the canonical ASCII form of each host, "-" when it is refused.
#include <iostream>
#include <string>
#include <string_view>

#include "engine/DissectedURL.h"
#include "tools/gw-engine/Command.h"

namespace gw::tool {
namespace {

// Control bytes and the backslash are escaped so that each answer stays one line.
std::string printable(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

int runCanon(const std::vector<std::string>& args) {
    const auto inputs = inputsFrom(args);
    if (inputs.empty()) {
        std::cerr << "usage: gw-engine canon HOST...\n";
        return 2;
    }
    for (const auto& input : inputs) {
        const auto host = DissectedURL::canonicalASCIIHost(input);
        std::cout << printable(input) << '\t' << (host ? *host : std::string("-")) << '\n';
    }
    return 0;
}

}  // namespace

GW_ENGINE_COMMAND("canon", "HOST...   canonical ASCII host, or - when refused", runCanon);

}  // namespace gw::tool
