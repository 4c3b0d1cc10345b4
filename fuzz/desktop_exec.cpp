// Expanding a desktop entry's Exec line (text read from any installed desktop file) for one link.
// Whatever the line holds, an expansion is never empty and the link stays whole: it appears in
// one argument, unsplit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/DesktopExec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view exec(reinterpret_cast<const char*>(data), size);
    const std::string link = "https://example.com/a b?\"q\"=$(x)`y`|z;%u%%'";
    const gw::DesktopExec::Fields fields{link, "icon", "Name %u", "/e.desktop"};
    const auto argv = gw::DesktopExec::expand(exec, fields);
    if (!argv) return 0;
    if (argv->empty()) __builtin_trap();
    bool whole = false;
    for (const std::string& argument : *argv) whole = whole || argument.find(link) != std::string::npos;
    if (!whole) __builtin_trap();
    return 0;
}
