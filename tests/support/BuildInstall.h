// `cmake --install` of the build the test belongs to, into a prefix of the test's own: the
// installed copy the install, start and uninstall tests run.
#pragma once

#include <filesystem>
#include <string>

namespace gw::test {

// Installs the build under `prefix` with the installing user's file-creation mask `umask` (as the
// shell sets it; empty leaves this process's): the command's exit status. What it prints goes to
// `output` when one is given (standard output and error), else nowhere.
int installBuild(const std::filesystem::path& prefix, const std::string& umask = "",
                 const std::filesystem::path& output = {});

}  // namespace gw::test
