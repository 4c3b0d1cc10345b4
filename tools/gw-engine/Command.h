// Subcommands of gw-engine. Each lives in its own file and registers itself with
// GW_ENGINE_COMMAND; main() dispatches by name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gw::tool {

using CommandFunction = std::function<int(const std::vector<std::string>& args)>;

struct CommandInfo {
    std::string usage;
    CommandFunction run;
};

std::map<std::string, CommandInfo>& commands();

struct CommandRegistrar {
    CommandRegistrar(const std::string& name, const std::string& usage, CommandFunction run) {
        commands()[name] = CommandInfo{usage, std::move(run)};
    }
};

// The inputs of a subcommand: its arguments, or the lines of standard input when the only
// argument is "-".
std::vector<std::string> inputsFrom(const std::vector<std::string>& args);

// Control bytes and the backslash escaped, so that each answer stays one line.
std::string printable(std::string_view text);

}  // namespace gw::tool

#define GW_ENGINE_COMMAND_CONCAT2(a, b) a##b
#define GW_ENGINE_COMMAND_CONCAT(a, b) GW_ENGINE_COMMAND_CONCAT2(a, b)
#define GW_ENGINE_COMMAND(name, usage, function) \
    static ::gw::tool::CommandRegistrar GW_ENGINE_COMMAND_CONCAT(gwCommand_, __LINE__)(name, usage, function)
