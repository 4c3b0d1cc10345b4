#include "platform/BrowserRoleOperations.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QCoreApplication>
#include <QTimer>

#include <utility>

#include "BuildConfig.h"
#include "platform/AssociationFile.h"
#include "platform/BrowserEntries.h"
#include "stores/Log.h"

namespace gw {

BrowserRoleOperations BrowserRoleOperations::live() {
    BrowserRoleOperations operations;
    operations.ownBundleID = std::string(build::appID);
    operations.ownApplicationURL = BrowserEntries::ownDesktopID();

    operations.applicationURL = [](const std::string& bundleID) -> std::optional<Location> {
        const BrowserEntries::AppInfo info = BrowserEntries::byBundleID(bundleID);
        if (!info || BrowserEntries::suitability(info.get()) != BrowserEntries::Suitability::suitable) {
            return std::nullopt;
        }
        return BrowserEntries::desktopID(info.get());
    };

    operations.handlerURL = [](const std::string& scheme) -> std::optional<Location> {
        const BrowserEntries::AppInfo handler = BrowserEntries::handlerFor(scheme);
        return BrowserEntries::desktopID(handler.get());
    };

    // Only the scheme's lines of the user's mimeapps.list change (platform/AssociationFile.h), in
    // the file it links to when it is a link; a list GLib cannot read is left as it is. GIO sees
    // the change from its own watch of the folder, which the handback's verification waits for.
    operations.setDefault = [](const Location& application, const std::string& scheme,
                               std::function<void(bool)> completion) {
        const BrowserEntries::AppInfo info(G_APP_INFO(g_desktop_app_info_new(application.c_str())));
        if (!info) {
            GError* error = nullptr;
            g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "");
            Log::info("default-browser: " + scheme + " handback failed — " +
                      Log::errorShape(BrowserEntries::errorOf(error)));
            g_error_free(error);
            completion(false);
            return;
        }
        // The browser's own entry takes the links: it is named the default and nothing more, so the
        // list gains no association it did not have.
        const AssociationFile::Result result = AssociationFile::setDefault(
            AssociationFile::userList(), {"x-scheme-handler/" + scheme}, application, false);
        if (!result.changed()) {
            // The shape, and in words which file refused and why (the uninstaller says it too).
            std::string why = "; " + result.file.filename().string() + " " +
                              std::string(AssociationFile::describe(result.outcome));
            if (result.line != 0) why += " (line " + std::to_string(result.line) + ")";
            Log::info("default-browser: " + scheme + " handback failed — " +
                      Log::errorShape(result.error.value_or(Error{})) + why);
        }
        completion(result.changed());
    };

    operations.pause = [](std::chrono::milliseconds duration, std::function<void()> then) {
        QTimer::singleShot(duration, Qt::PreciseTimer, QCoreApplication::instance(), std::move(then));
    };
    return operations;
}

}  // namespace gw
