/*
 * Builds the folders of a throwaway home, gives or sets the environment that leads programs to it,
 * and writes a link-recording browser and a settings file into it; the base folders exist once the
 * constructor returns, while the environment changes only when use() is called.
 */
#include "tests/support/PrivateHome.h"

#include <stdlib.h>

#include "tests/support/TestFiles.h"

namespace gw::test {

namespace fs = std::filesystem;

PrivateHome::PrivateHome(fs::path root) : root_(std::move(root)) {
    for (const fs::path& folder : {data(), config(), runtime(), cache()}) fs::create_directories(folder);
    fs::permissions(runtime(), fs::perms::owner_all);
}

std::map<std::string, std::string> PrivateHome::variables() const {
    return {{"HOME", root_.string()},
            {"XDG_DATA_HOME", data().string()},
            {"XDG_DATA_DIRS", data().string()},
            {"XDG_CONFIG_HOME", config().string()},
            {"XDG_CONFIG_DIRS", config().string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"XDG_CACHE_HOME", cache().string()}};
}

// Overwrites values already set. setenv must not run while other threads read the environment, so
// call this before starting any.
void PrivateHome::use() const {
    for (const auto& [name, value] : variables()) setenv(name.c_str(), value.c_str(), 1);
}

void PrivateHome::installFakeBrowser(const fs::path& opened) const {
    const fs::path program = root_ / "fake-browser.sh";
    // The path stands inside single quotes in the script, so `opened` must not contain one.
    writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + opened.string() + "'; done\n",
              fs::perms::owner_all);
    writeFile(data() / "applications/fake-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + program.string() +
                  " %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
              fs::perms::owner_read | fs::perms::owner_write);
}

void PrivateHome::writeSettings(const std::string& json) const {
    // The constructor makes data() but not this folder below it, so it is made here and narrowed
    // to its owner before the file goes in.
    fs::create_directories(support());
    fs::permissions(support(), fs::perms::owner_all);
    writeFile(support() / "settings.json", json, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace gw::test
