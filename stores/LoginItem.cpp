#include "stores/LoginItem.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>

#include <memory>

#include "BuildConfig.h"
#include "platform/AppPaths.h"
#include "stores/AppInstallLocation.h"
#include "stores/Log.h"
#include "stores/PrivateFile.h"

namespace gw {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t maximumEntryBytes = 65'536;
constexpr const char* group = "Desktop Entry";

struct Entry {
    LoginItem::Status status = LoginItem::Status::notRegistered;
    std::optional<std::string> exec;  // the Exec value as the key file gives it (string escapes undone)
};

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

Entry readEntry(const fs::path& location) {
    const auto read = PrivateFile::readWithReason(location, maximumEntryBytes);
    if (!read.bytes) {
        return Entry{read.failure == PrivateFile::ReadFailure::missing ? LoginItem::Status::notRegistered
                                                                        : LoginItem::Status::unreadable,
                     std::nullopt};
    }
    std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), read.bytes->data(), read.bytes->size(), G_KEY_FILE_NONE, nullptr) ||
        !g_key_file_has_group(file.get(), group)) {
        return Entry{LoginItem::Status::unreadable, std::nullopt};
    }
    Entry entry;
    GError* error = nullptr;
    const gboolean hidden = g_key_file_get_boolean(file.get(), group, "Hidden", &error);
    if (error != nullptr) {
        const bool absent = g_error_matches(error, G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND);
        g_error_free(error);
        if (!absent) return Entry{LoginItem::Status::unreadable, std::nullopt};
    }
    entry.status = hidden ? LoginItem::Status::notRegistered : LoginItem::Status::enabled;
    if (gchar* exec = g_key_file_get_string(file.get(), group, "Exec", nullptr)) {
        entry.exec = exec;
        g_free(exec);
    }
    return entry;
}

// The Exec value after the key file's string escapes are undone (what readEntry reports).
std::string unescapedExec(std::string_view execValue) {
    std::string out;
    for (std::size_t i = 0; i < execValue.size(); ++i) {
        if (execValue[i] == '\\' && i + 1 < execValue.size()) ++i;
        out += execValue[i];
    }
    return out;
}

}  // namespace

fs::path LoginItem::entryPath() {
    // AppPaths::config() is "<config home>/Glintwatch".
    return AppPaths::config().parent_path() / "autostart" / (std::string(build::appID) + ".desktop");
}

LoginItem::Status LoginItem::status(const fs::path& entry) { return readEntry(entry).status; }

std::optional<std::string> LoginItem::execValue(std::string_view path) {
    if (path.empty() || !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) return std::nullopt;
    // The argument by the Exec rules.
    std::string argument = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
        argument += c;
        if (c == '%') argument += '%';
    }
    argument += '"';
    // The key file's string rules: a backslash is written twice.
    std::string value;
    for (const char c : argument) {
        value += c;
        if (c == '\\') value += '\\';
    }
    return value;
}

std::optional<std::string> LoginItem::desktopEntry(const fs::path& executable) {
    const auto exec = execValue(executable.native());
    if (!exec) return std::nullopt;
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Glintwatch\n"
                       "Comment=Checks web links before they open\n"
                       "Exec=") +
           *exec + " " + std::string(startArgument) + "\nIcon=" + build::appID + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool LoginItem::setEnabled(bool enabled) {
    return setEnabled(enabled, AppInstallLocation::launcherExecutable(), AppPaths::home(), entryPath());
}

bool LoginItem::setEnabled(bool enabled, const fs::path& executable, const fs::path& homeDirectory,
                           const fs::path& entry) {
    if (enabled) {
        if (!AppInstallLocation::isEligible(executable, homeDirectory)) {
            Log::info("not registering a login item outside an eligible installed location");
            return false;
        }
        std::error_code ec;
        const fs::path real = fs::canonical(executable, ec);
        const auto text = ec ? std::nullopt : desktopEntry(real);
        if (!text) {
            Log::info("login item registration failed: " +
                      Log::errorShape(Error::file(Error::fileWriteInvalidFileName)));
            return false;
        }
        const Entry current = readEntry(entry);
        // An entry that starts another copy (one since moved or replaced), or starts it without
        // saying it is the start at login, is written again.
        if (current.status == Status::enabled &&
            current.exec == unescapedExec(*execValue(real.native()) + " " + std::string(startArgument))) {
            return true;
        }
        // The autostart folder is the desktop's, shared with other programs' entries: it is made
        // (0700, as the XDG rules ask for a missing folder) when absent and otherwise left exactly
        // as it is; only the entry file is written, atomically and never through a link.
        const fs::path folder = entry.parent_path();
        if (!fs::exists(folder, ec)) {
            fs::create_directories(folder.parent_path(), ec);
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                Log::info("login item registration failed: " + Log::errorShape(Error::posix(errno)));
                return false;
            }
        }
        if (const auto error = PrivateFile::writeSensitiveExport(*text, entry)) {
            Log::info("login item registration failed: " + Log::errorShape(*error));
            return false;
        }
        Log::info("registered as a login item");
        return true;
    }
    if (readEntry(entry).status == Status::notRegistered) return true;
    if (const auto error = PrivateFile::removeIfPresent(entry)) {
        Log::info("login item removal failed: " + Log::errorShape(*error));
        return false;
    }
    Log::info("removed from login items");
    return true;
}

}  // namespace gw
