// gw-engine ip HOST...: whether each host is an IP address (yes or no).
#include <iostream>
#include <string>
#include <string_view>

#include "engine/DissectedURL.h"
#include "tools/gw-engine/Command.h"

namespace gw::tool {
namespace {

int runIp(const std::vector<std::string>& args) {
    const auto inputs = inputsFrom(args);
    if (inputs.empty()) {
        std::cerr << "usage: gw-engine ip HOST...\n";
        return 2;
    }
    for (const auto& input : inputs) {
        std::cout << printable(input) << '\t' << (DissectedURL::isIPAddress(input) ? "yes" : "no") << '\n';
    }
    return 0;
}

}  // namespace

GW_ENGINE_COMMAND("ip", "HOST...   whether the host is an IP address (yes/no)", runIp);

}  // namespace gw::tool
