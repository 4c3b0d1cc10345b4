// gw-engine: the link engine from the command line, one subcommand per component.
#include <iostream>
#include <string>
#include <vector>

#include "tools/gw-engine/Command.h"

namespace gw::tool {

std::map<std::string, CommandInfo>& commands() {
    static std::map<std::string, CommandInfo> table;
    return table;
}

std::vector<std::string> inputsFrom(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "-") {
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(std::cin, line)) lines.push_back(line);
        return lines;
    }
    return args;
}

std::string printable(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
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

}  // namespace gw::tool

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const auto& table = gw::tool::commands();
    if (argc < 2 || table.find(argv[1]) == table.end()) {
        std::cerr << "usage: gw-engine COMMAND ARGS...   (\"-\" reads lines of standard input)\n";
        for (const auto& [name, info] : table) std::cerr << "  gw-engine " << name << " " << info.usage << "\n";
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return table.at(argv[1]).run(args);
}
