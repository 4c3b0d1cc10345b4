// Fuzz target for the install-manifest reader of the uninstaller: whatever the bytes, every entry
// it lets through is a plain relative path (no "." or ".." component, not absolute, no NUL) inside
// one of Glintwatch's own locations, and each appears once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/SafeRemoval.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& entry) {
    std::fprintf(stderr, "install_manifest: %s: %s\n", what, entry.c_str());
    std::abort();
}

bool isOwn(const std::string& entry, const std::string& appID) {
    return entry == "bin/glintwatch" || entry.starts_with("libexec/glintwatch/") ||
           entry.starts_with("share/glintwatch/") || entry == "share/applications/" + appID + ".desktop" ||
           (entry.starts_with("share/icons/") && std::filesystem::path(entry).stem() == appID);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string manifest(reinterpret_cast<const char*>(data), size);
    const std::string appID = "app.glintwatch.Glintwatch";
    std::set<std::string> seen;
    for (const std::string& entry : gw::SafeRemoval::removableEntries(manifest, appID)) {
        if (entry.empty() || entry.front() == '/') fail("not relative", entry);
        if (entry.find('\0') != std::string::npos) fail("holds a NUL", entry);
        for (const auto& component : std::filesystem::path(entry)) {
            if (component == "." || component == ".." || component.empty()) fail("a dot component", entry);
        }
        if (!isOwn(entry, appID)) fail("not Glintwatch's", entry);
        if (entry == "libexec/glintwatch/install-manifest.txt") fail("the manifest itself", entry);
        if (!seen.insert(entry).second) fail("listed twice", entry);
    }
    return 0;
}
