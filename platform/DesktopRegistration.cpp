#include "platform/DesktopRegistration.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/AppPaths.h"
#include "stores/PrivateFile.h"

namespace gw {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t maximumListBytes = 1 << 20;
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

// Writes bytes as the file at target with the given mode: a temporary beside it, synced and
// renamed over it.
std::optional<Error> replaceFile(const fs::path& target, const std::string& bytes, mode_t mode) {
    std::string name = ".";
    name.append(target.filename().string()).append(".XXXXXX");
    std::string pattern = (target.parent_path() / name).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Error::posix(errno);
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    if (error == 0 && ::rename(pattern.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(pattern.c_str());
        return Error::posix(error);
    }
    return std::nullopt;
}

std::optional<Error> removeFromList(const fs::path& list, const std::string& desktopID) {
    struct stat info {};
    if (::lstat(list.c_str(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(Error::posix(errno));
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return Error::posix(EPERM);
    const auto bytes = PrivateFile::read(list, maximumListBytes);
    if (!bytes) return Error::posix(EIO);

    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_data(
            file.get(), bytes->data(), bytes->size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr)) {
        return Error::posix(EINVAL);  // not ours to repair
    }
    bool changed = false;
    for (const char* group : {"Default Applications", "Added Associations"}) {
        gsize keyCount = 0;
        gchar** keys = g_key_file_get_keys(file.get(), group, &keyCount, nullptr);
        if (keys == nullptr) continue;
        for (gsize k = 0; k < keyCount; ++k) {
            gsize count = 0;
            gchar** values = g_key_file_get_string_list(file.get(), group, keys[k], &count, nullptr);
            if (values == nullptr) continue;
            std::vector<const gchar*> kept;
            for (gsize v = 0; v < count; ++v) {
                if (desktopID != values[v]) kept.push_back(values[v]);
            }
            if (kept.size() != count) {
                changed = true;
                if (kept.empty()) {
                    g_key_file_remove_key(file.get(), group, keys[k], nullptr);
                } else {
                    g_key_file_set_string_list(file.get(), group, keys[k], kept.data(), kept.size());
                }
            }
            g_strfreev(values);
        }
        g_strfreev(keys);
    }
    if (!changed) return std::nullopt;
    gsize length = 0;
    gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
    if (data == nullptr) return Error::posix(EIO);
    const std::string text(data, length);
    g_free(data);
    return replaceFile(list, text, info.st_mode & 07777);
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

}  // namespace gw
