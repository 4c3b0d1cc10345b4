// gw-engine canon HOST...: the canonical ASCII form of each host, "-" when it is refused.
#include <iostream>
#include <string>
#include <string_view>

#include "engine/DissectedURL.h"
#include "tools/gw-engine/Command.h"

namespace gw::tool {
namespace {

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
