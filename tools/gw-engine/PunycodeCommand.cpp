// gw-engine punycode LABEL...: the Unicode text of each "xn--" label, "-" when it cannot be decoded.
#include <iostream>
#include <string>
#include <string_view>

#include "engine/Punycode.h"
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

int runPunycode(const std::vector<std::string>& args) {
    const auto inputs = inputsFrom(args);
    if (inputs.empty()) {
        std::cerr << "usage: gw-engine punycode LABEL...\n";
        return 2;
    }
    for (const auto& input : inputs) {
        const auto decoded = Punycode::decodeLabel(input);
        std::cout << printable(input) << '\t' << (decoded ? printable(*decoded) : std::string("-")) << '\n';
    }
    return 0;
}

}  // namespace

GW_ENGINE_COMMAND("punycode", "LABEL...   decoded xn-- label, or - when it cannot be decoded", runPunycode);

}  // namespace gw::tool
