#include "platform/DesktopRegistration.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/AppPaths.h"
#include "platform/AssociationFile.h"
#include "stores/Log.h"
#include "stores/PrivateFile.h"

namespace gw {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t maximumEntryBytes = 64 * 1024;

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// A desktop name usable in a file name: letters, digits, "-" and "_".
bool isPlainName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
    }
    return true;
}

// Takes desktopID out of one list, line by line (platform/AssociationFile.h). A list left as it
// was says so in the log, by its file name.
std::optional<Error> removeFromList(const fs::path& list, const std::string& desktopID) {
    using Outcome = AssociationFile::Outcome;
    const AssociationFile::Result result = AssociationFile::removeFrom(list, desktopID);
    if (result.changed()) return std::nullopt;
    Log::info("uninstall: " + list.filename().string() + " " +
              std::string(AssociationFile::describe(result.outcome)) + "; it may still name Glintwatch");
    switch (result.outcome) {
        case Outcome::symbolicLink:
        case Outcome::notOwnFile:
            return Error::posix(EPERM);
        case Outcome::notParsed:
            return Error::posix(EINVAL);
        default:
            return result.error.value_or(Error::posix(EIO));
    }
}

std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    if (error) return std::nullopt;
    return real;
}

}  // namespace

std::vector<fs::path> DesktopRegistration::userMimeAppsLists() {
    const fs::path configHome = AppPaths::config().parent_path();
    const fs::path dataHome = AppPaths::applicationSupport().parent_path();
    std::vector<fs::path> lists;
    if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) {
        gchar** names = g_strsplit(desktops, ":", 16);
        for (gchar** name = names; name && *name; ++name) {
            gchar* lower = g_ascii_strdown(*name, -1);
            if (isPlainName(lower)) lists.push_back(configHome / (std::string(lower) + "-mimeapps.list"));
            g_free(lower);
        }
        g_strfreev(names);
    }
    lists.push_back(configHome / "mimeapps.list");
    lists.push_back(dataHome / "applications/mimeapps.list");
    return lists;
}

std::optional<Error> DesktopRegistration::removeAssociations(const std::vector<fs::path>& lists,
                                                             const std::string& desktopID) {
    std::optional<Error> failure;
    for (const fs::path& list : lists) {
        if (auto error = removeFromList(list, desktopID); error && !failure) failure = error;
    }
    return failure;
}

std::optional<Error> DesktopRegistration::removeDesktopEntry(const fs::path& entry,
                                                             const fs::path& launcher) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(Error::posix(errno));
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;  // not ours
    const auto bytes = PrivateFile::read(entry, maximumEntryBytes);
    if (!bytes) return Error::posix(EIO);

    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), bytes->data(), bytes->size(), G_KEY_FILE_NONE, nullptr)) {
        return std::nullopt;
    }
    gchar* exec = g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr);
    if (exec == nullptr) return std::nullopt;
    gint argc = 0;
    gchar** argv = nullptr;
    const bool parsed = g_shell_parse_argv(exec, &argc, &argv, nullptr);
    g_free(exec);
    if (!parsed) return std::nullopt;
    const fs::path program = argc > 0 ? fs::path(argv[0]) : fs::path();
    g_strfreev(argv);

    const auto realProgram = resolved(program);
    const auto realLauncher = resolved(launcher);
    const bool runsThisInstall =
        program == launcher || (realProgram && realLauncher && *realProgram == *realLauncher);
    if (!runsThisInstall) return std::nullopt;
    if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return Error::posix(errno);
    return std::nullopt;
}

void DesktopRegistration::removeEmptyMimeCache(const fs::path& applications) {
    const fs::path cache = applications / "mimeinfo.cache";
    struct stat info {};
    if (::lstat(cache.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return;
    const auto bytes = PrivateFile::read(cache, maximumEntryBytes);
    if (!bytes) return;
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), bytes->data(), bytes->size(), G_KEY_FILE_NONE, nullptr)) return;
    gsize groups = 0;
    g_strfreev(g_key_file_get_groups(file.get(), &groups));
    gsize types = 0;
    g_strfreev(g_key_file_get_keys(file.get(), "MIME Cache", &types, nullptr));
    if (groups <= 1 && types == 0) ::unlink(cache.c_str());
}

}  // namespace gw
