#include "platform/BrowserEntries.h"

#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "BuildConfig.h"
#include "platform/SourceApplication.h"

namespace gw::BrowserEntries {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view desktopSuffix = ".desktop";

// Programs that open a link with whatever the desktop's default is, which may be Glintwatch.
constexpr std::array<std::string_view, 16> genericOpeners = {
    "xdg-open",  "gio",          "gvfs-open",  "gnome-open", "kde-open",   "kde-open5",
    "kde-open6", "exo-open",     "sensible-browser", "x-www-browser", "www-browser",
    "gio-launch-desktop", "run-mailcap", "see", "mimeopen", "handlr"};

// Names of Glintwatch's own programs (the launcher and the application).
constexpr std::array<std::string_view, 2> ownProgramNames = {"glintwatch", "glintwatch-app"};

struct GFreeString {
    void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, GFreeString>;

struct GFreeStrv {
    void operator()(gchar** list) const { g_strfreev(list); }
};

bool contains(auto& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The program an Exec line runs, skipping a leading "env [-options] [NAME=value]...".
std::optional<std::string> programOf(const char* commandline) {
    if (commandline == nullptr) return std::nullopt;
    gchar** raw = nullptr;
    if (!g_shell_parse_argv(commandline, nullptr, &raw, nullptr)) return std::nullopt;
    std::unique_ptr<gchar*, GFreeStrv> argv(raw);
    std::size_t i = 0;
    while (argv.get()[i] != nullptr) {
        const std::string_view word = argv.get()[i];
        if (baseName(word) != "env") return std::string(word);
        ++i;
        while (argv.get()[i] != nullptr) {
            const std::string_view next = argv.get()[i];
            if (next.empty() || next.front() == '-' || next.find('=') != std::string_view::npos) {
                ++i;
                continue;
            }
            break;
        }
    }
    return std::nullopt;
}

// The program's real path, following the search path and symbolic links; empty when unknown.
std::string resolvedProgram(const std::string& program) {
    std::string path = program;
    if (program.find('/') == std::string::npos) {
        OwnedText found(g_find_program_in_path(program.c_str()));
        if (!found) return {};
        path = found.get();
    }
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? std::string() : real.string();
}

const std::string& ownExecutable() {
    static const std::string path = [] {
        std::error_code error;
        const fs::path real = fs::canonical("/proc/self/exe", error);
        return error ? std::string() : real.string();
    }();
    return path;
}

}  // namespace

std::string ownDesktopID() {
    return std::string(build::appID) + std::string(desktopSuffix);
}

std::optional<std::string> desktopID(GAppInfo* info) {
    if (info == nullptr) return std::nullopt;
    const char* id = g_app_info_get_id(info);
    if (id == nullptr || *id == '\0') return std::nullopt;
    return std::string(id);
}

std::string bundleID(std::string_view id) {
    if (id.size() > desktopSuffix.size() && id.ends_with(desktopSuffix)) id.remove_suffix(desktopSuffix.size());
    return std::string(id);
}

AppInfo byBundleID(std::string_view bundle) {
    if (!SourceApplication::isDesktopID(bundle)) return AppInfo();
    const std::string id = std::string(bundle) + std::string(desktopSuffix);
    return AppInfo(G_APP_INFO(g_desktop_app_info_new(id.c_str())));
}

AppInfo handlerFor(std::string_view scheme) {
    const std::string text(scheme);
    return AppInfo(g_app_info_get_default_for_uri_scheme(text.c_str()));
}

Suitability suitability(GAppInfo* info) {
    if (info == nullptr) return Suitability::cannotTakeLinks;
    if (desktopID(info) == ownDesktopID()) return Suitability::isGlintwatch;
    if (!g_app_info_supports_uris(info)) return Suitability::cannotTakeLinks;
    const auto program = programOf(g_app_info_get_commandline(info));
    if (!program || program->empty()) return Suitability::cannotTakeLinks;
    const std::string real = resolvedProgram(*program);
    for (const std::string& name : {baseName(*program), baseName(real)}) {
        if (name.empty()) continue;
        if (contains(genericOpeners, name)) return Suitability::genericOpener;
        if (contains(ownProgramNames, name)) return Suitability::isGlintwatch;
    }
    if (!real.empty() && real == ownExecutable()) return Suitability::isGlintwatch;
    return Suitability::suitable;
}

std::optional<std::string> entryName(GAppInfo* info, bool localized) {
    if (info == nullptr || !G_IS_DESKTOP_APP_INFO(info)) return std::nullopt;
    GDesktopAppInfo* entry = G_DESKTOP_APP_INFO(info);
    OwnedText name(localized ? g_desktop_app_info_get_locale_string(entry, G_KEY_FILE_DESKTOP_KEY_NAME)
                             : g_desktop_app_info_get_string(entry, G_KEY_FILE_DESKTOP_KEY_NAME));
    if (!name) return std::nullopt;
    std::string text = SourceApplication::displayName(name.get());
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> entryString(GDesktopAppInfo* entry, const char* key) {
    if (entry == nullptr) return std::nullopt;
    OwnedText value(g_desktop_app_info_get_string(entry, key));
    if (!value || *value.get() == '\0') return std::nullopt;
    return std::string(value.get());
}

std::string entryFile(GAppInfo* info) {
    if (info == nullptr || !G_IS_DESKTOP_APP_INFO(info)) return {};
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    return file == nullptr ? std::string() : std::string(file);
}

Error errorOf(const GError* error) {
    if (error == nullptr) return Error{"GError", 0};
    const char* domain = g_quark_to_string(error->domain);
    return Error{domain != nullptr ? domain : "GError", error->code};
}

}  // namespace gw::BrowserEntries
