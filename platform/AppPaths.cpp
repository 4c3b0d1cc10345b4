/*
 * Names the application's folders from environment variables, with fixed places as the fallback.
 * The home and runtime folders are AppPathsText's answers wrapped as paths; the data,
 * configuration and resource folders are worked out here. Only runtime() may create a folder, so
 * callers of the others cannot assume theirs exists.
 */
#include "platform/AppPaths.h"

#include <cstdlib>
#include <string>

#include "platform/AppPathsText.h"

namespace gw {

namespace {

// An empty value counts as unset, like a relative one: its first character is the terminating
// null, not '/'.
std::optional<std::filesystem::path> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path AppPaths::home() {
    return AppPathsText::home();
}

std::filesystem::path AppPaths::applicationSupport() {
    if (auto data = absoluteEnv("XDG_DATA_HOME")) return *data / "Glintwatch";
    return home() / ".local" / "share" / "Glintwatch";
}

std::filesystem::path AppPaths::config() {
    if (auto config = absoluteEnv("XDG_CONFIG_HOME")) return *config / "Glintwatch";
    return home() / ".config" / "Glintwatch";
}

std::filesystem::path AppPaths::runtimeFallback() {
    return AppPathsText::runtimeFallback();
}

std::optional<std::filesystem::path> AppPaths::runtime(Error* error, std::size_t entryNameLength) {
    auto folder = AppPathsText::runtime(error, entryNameLength);
    if (!folder) return std::nullopt;
    return std::filesystem::path(std::move(*folder));
}

std::filesystem::path AppPaths::resources() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::filesystem::path("/usr/share/glintwatch");
    std::filesystem::path dir = exe.parent_path();
    // Dropping the extra level lets one parent step serve both layouts: "/usr/libexec/glintwatch"
    // becomes "/usr/libexec", and like "/usr/bin" it leads to "/usr/share/glintwatch".
    if (dir.filename() == "glintwatch" && dir.parent_path().filename() == "libexec") {
        dir = dir.parent_path();
    }
    return (dir.parent_path() / "share" / "glintwatch").lexically_normal();
}

}  // namespace gw
