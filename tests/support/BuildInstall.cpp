/*
 * Builds one shell command line and runs it with std::system, so a mask set by `umask` holds for
 * that shell and the install it starts, and this process keeps its own.
 */
#include "tests/support/BuildInstall.h"

#include <cstdlib>

#include "tests/support/ChildProcess.h"

namespace gw::test {

int installBuild(const std::filesystem::path& prefix, const std::string& umask, const std::filesystem::path& output) {
    const std::string into = output.empty() ? " >/dev/null" : " >" + shellQuoted(output.string()) + " 2>&1";
    const std::string command = (umask.empty() ? "" : "umask " + umask + "; ") + shellQuoted(GW_CMAKE_COMMAND) +
                                " --install " + shellQuoted(GW_BINARY_DIR) + " --prefix " +
                                shellQuoted(prefix.string()) + into;
    return std::system(command.c_str());
}

}  // namespace gw::test
