// A home of the test's own in a temporary folder: HOME and the XDG folders below it, the runtime
// folder private to its owner as a session's is. The system's data and configuration folders are
// the home's own too, so nothing installed on this machine (its browsers, its default
// applications) is seen. A fake browser can be put in it, and Glintwatch's settings.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace gw::test {

class PrivateHome {
public:
    explicit PrivateHome(std::filesystem::path root);  // the folders are made here

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path runtime() const { return root_ / "runtime"; }
    std::filesystem::path cache() const { return root_ / "cache"; }
    // Glintwatch's own folder in it (settings, history, log), and its log.
    std::filesystem::path support() const { return data() / "Glintwatch"; }
    std::filesystem::path log() const { return support() / "Glintwatch.log"; }

    // HOME and the XDG variables that point a program here.
    std::map<std::string, std::string> variables() const;
    // Points this process here. GIO and the instance lock read these once: set them before either.
    void use() const;

    // The browser stand-in "fake-browser" (a desktop entry for http and https links): each link it
    // is asked to open is added to `opened`, a line each.
    void installFakeBrowser(const std::filesystem::path& opened) const;
    // Glintwatch's settings.json (the JSON text), in its private folder.
    void writeSettings(const std::string& json) const;

private:
    std::filesystem::path root_;
};

}  // namespace gw::test
