// gw-engine parse URL...: the fields of each parsed link, one per line ("-" for an absent one).
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "engine/WebURL.h"
#include "tools/gw-engine/Command.h"

namespace gw::tool {
namespace {

void printField(std::string_view name, const std::optional<std::string>& value) {
    std::cout << name << '\t' << (value ? printable(*value) : std::string("-")) << '\n';
}

int runParse(const std::vector<std::string>& args) {
    const auto inputs = inputsFrom(args);
    if (inputs.empty()) {
        std::cerr << "usage: gw-engine parse URL...\n";
        return 2;
    }
    int status = 0;
    bool first = true;
    for (const auto& input : inputs) {
        if (!first) std::cout << '\n';
        first = false;
        const auto link = WebURL::parse(input);
        if (!link) {
            std::cout << "refused\t" << printable(input) << '\n';
            status = 1;
            continue;
        }
        printField("original", link->original);
        printField("url", link->url);
        printField("scheme", link->scheme);
        printField("host", link->host);
        printField("displayHost", link->displayHost);
        printField("user", link->user);
        printField("password", link->password);
        printField("path", link->path);
        printField("query", link->query);
        printField("fragment", link->fragment);
    }
    return status;
}

}  // namespace
}  // namespace gw::tool

GW_ENGINE_COMMAND("parse", "URL...   (the fields of each web link; exit 1 when one is refused)", gw::tool::runParse);
