/*
 * Finds the icon of an application by its desktop ID and remembers the answer in one cache shared
 * by the whole process. icon() rejects malformed IDs, then tries the cache, and only on a miss
 * asks GIO through resolve(). The cache has no lock, so calls must not overlap across threads.
 */
#include "ui/main/SourceAppIcons.h"

#include <gio/gdesktopappinfo.h>

#include <deque>
#include <map>

#include "platform/SourceApplication.h"

namespace gw::SourceAppIcons {

namespace {

struct Cache {
    std::map<std::string, std::optional<QIcon>> icons;
    std::deque<std::string> order;  // oldest first
    int lookups = 0;
};

Cache& cache() {
    static Cache shared;
    return shared;
}

std::optional<QIcon> resolve(const std::string& desktopID) {
    const std::string file = desktopID + ".desktop";
    GDesktopAppInfo* info = g_desktop_app_info_new(file.c_str());
    if (info == nullptr) return std::nullopt;
    std::optional<QIcon> found;
    if (GIcon* gicon = g_app_info_get_icon(G_APP_INFO(info))) {
        if (G_IS_THEMED_ICON(gicon)) {
            const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(gicon));
            // The first name the current icon theme knows wins; later names are fallbacks.
            for (int i = 0; names != nullptr && names[i] != nullptr && !found; ++i) {
                const QIcon themed = QIcon::fromTheme(QString::fromUtf8(names[i]));
                if (!themed.isNull()) found = themed;
            }
        } else if (G_IS_FILE_ICON(gicon)) {
            if (gchar* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(gicon)))) {
                const QIcon file(QString::fromUtf8(path));
                // A QIcon made from a path can be non-null although no image could be read, so the
                // sizes are checked too.
                if (!file.isNull() && !file.availableSizes().isEmpty()) found = file;
                g_free(path);
            }
        }
    }
    // The icon belongs to info, so info is released only after the last use of it.
    g_object_unref(info);
    return found;
}

}  // namespace

std::optional<QIcon> icon(const std::string& desktopID) {
    if (!SourceApplication::isDesktopID(desktopID)) return std::nullopt;
    Cache& table = cache();
    if (const auto hit = table.icons.find(desktopID); hit != table.icons.end()) return hit->second;
    ++table.lookups;
    std::optional<QIcon> found = resolve(desktopID);
    // The oldest entry goes first, and a hit does not renew it. The map entry is erased before
    // pop_front(), which destroys the key.
    if (table.order.size() >= capacity) {
        table.icons.erase(table.order.front());
        table.order.pop_front();
    }
    // A failed lookup is stored too, so an app without an icon is not searched for again while its
    // entry lasts.
    table.icons.emplace(desktopID, found);
    table.order.push_back(desktopID);
    return found;
}

int lookups() { return cache().lookups; }

// Empties both containers together, as eviction relies on them matching. The lookup count is kept.
void clear() {
    cache().icons.clear();
    cache().order.clear();
}

}  // namespace gw::SourceAppIcons
