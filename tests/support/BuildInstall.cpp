#include "tests/support/BuildInstall.h"

#include <cstdlib>

#include "tests/support/ChildProcess.h"

namespace gw::test {

int installBuild(const std::filesystem::path& prefix, const std::string& umask) {
    const std::string command = (umask.empty() ? "" : "umask " + umask + "; ") + shellQuoted(GW_CMAKE_COMMAND) +
                                " --install " + shellQuoted(GW_BINARY_DIR) + " --prefix " +
                                shellQuoted(prefix.string()) + " >/dev/null";
    return std::system(command.c_str());
}

}  // namespace gw::test
