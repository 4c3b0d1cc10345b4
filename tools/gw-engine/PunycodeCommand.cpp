// gw-engine punycode LABEL...: the Unicode text of each "xn--" label, "-" when it cannot be decoded.
#include <iostream>
#include <string>
#include <string_view>

#include "engine/Punycode.h"
#include "tools/gw-engine/Command.h"

namespace gw::tool {
namespace {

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
