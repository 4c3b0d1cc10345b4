#include "platform/DesktopEntryCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>

#include <optional>
#include <string>

namespace gw::DesktopEntryCache {

namespace {

using BrowserEntries::AppInfo;

// Larger entries are not kept (GIO itself reads any size).
constexpr std::size_t maxKeptBytes = 1024 * 1024;

struct Kept {
    std::string bundleID;
    AppInfo info;
    std::string file;
    std::string bytes;
};

Kept& kept() {
    static Kept* entry = new Kept();
    return *entry;
}

void forget() {
    kept() = Kept{};
}

bool mainLoopRunsGLib() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher != nullptr && dispatcher->inherits("QEventDispatcherGlib");
}

// GIO reports changes to the applications folders (and to the default applications) on the main
// context of the thread that asked first: this one.
void watchForChanges() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    GAppInfoMonitor* monitor = g_app_info_monitor_get();  // kept for the life of the process
    g_signal_connect(monitor, "changed", G_CALLBACK(+[](GAppInfoMonitor*, gpointer) { forget(); }), nullptr);
}

// The file's bytes, read as GIO reads it (following links); nothing when unreadable or too large.
std::optional<std::string> contentOf(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= maxKeptBytes) {
        // One byte more than the size tells a file that grew since fstat.
        std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
        std::size_t done = 0;
        ssize_t n = 0;
        while (done < bytes.size() && (n = read(fd, bytes.data() + done, bytes.size() - done)) > 0) {
            done += static_cast<std::size_t>(n);
        }
        if (n >= 0 && done <= static_cast<std::size_t>(st.st_size)) {
            bytes.resize(done);
            result = std::move(bytes);
        }
    }
    close(fd);
    return result;
}

AppInfo shared(const AppInfo& info) {
    return AppInfo(G_APP_INFO(g_object_ref(info.get())));
}

}  // namespace

AppInfo byBundleID(std::string_view bundleID) {
    if (!mainLoopRunsGLib()) return BrowserEntries::byBundleID(bundleID);
    watchForChanges();
    Kept& entry = kept();
    if (entry.info && entry.bundleID == bundleID) {
        const auto bytes = contentOf(entry.file);
        if (bytes && *bytes == entry.bytes) return shared(entry.info);
        forget();
    }
    AppInfo found = BrowserEntries::byBundleID(bundleID);
    const std::string file = BrowserEntries::entryFile(found.get());
    if (!found || file.empty()) return found;
    // Read after GIO's parse: a change in between is a change GIO reports, which drops it again.
    if (auto bytes = contentOf(file)) {
        entry = Kept{std::string(bundleID), shared(found), file, std::move(*bytes)};
    }
    return found;
}

}  // namespace gw::DesktopEntryCache
