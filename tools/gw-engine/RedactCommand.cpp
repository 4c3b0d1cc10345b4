// gw-engine redact URL...: each input and the text the history would store for it.
#include <iostream>
#include <string>
#include <string_view>

#include "engine/URLPrivacy.h"
#include "tools/gw-engine/Command.h"

namespace gw::tool {
namespace {

// Control bytes and the backslash of the input are shown escaped, one result per line.
std::string printableInput(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out.append("\\\\");
        } else if (byte < 0x20 || byte == 0x7F) {
            out.append("\\x").push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int runRedact(const std::vector<std::string>& args) {
    const auto inputs = inputsFrom(args);
    if (inputs.empty()) {
        std::cerr << "usage: gw-engine redact URL...\n";
        return 2;
    }
    for (const auto& input : inputs) {
        std::cout << printableInput(input) << '\t' << URLPrivacy::redactedForStorage(input) << '\n';
    }
    return 0;
}

}  // namespace
}  // namespace gw::tool

GW_ENGINE_COMMAND("redact", "URL...   (input<TAB>the text stored in the history)", gw::tool::runRedact);
