// gw-engine skeleton TEXT...: one line per text, "text<TAB>skeleton<TAB>mark" where the mark is 1
// when a character above U+007F was replaced by a look-alike prototype, or "text<TAB>-" when the
// text has no skeleton (not UTF-8, too long, or no stable skeleton).
#include <iostream>

#include "engine/ConfusableSkeleton.h"
#include "tools/gw-engine/Command.h"

namespace {

int skeletonCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::cerr << "usage: gw-engine skeleton TEXT...\n";
        return 2;
    }
    for (const std::string& input : gw::tool::inputsFrom(args)) {
        const auto analysis = gw::ConfusableSkeleton::analyze(input);
        std::cout << input << '\t';
        if (analysis)
            std::cout << analysis->skeleton << '\t' << (analysis->mappedNonASCII ? '1' : '0') << '\n';
        else
            std::cout << "-\n";
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}

}  // namespace

GW_ENGINE_COMMAND("skeleton", "TEXT...", skeletonCommand);
