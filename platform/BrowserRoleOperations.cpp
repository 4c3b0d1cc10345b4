#include "platform/BrowserRoleOperations.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <QCoreApplication>
#include <QTimer>

#include <utility>

#include "BuildConfig.h"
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

    // GIO's setter writes the user's mimeapps.list at once and answers synchronously; GIO's own
    // cache of defaults is refreshed by the same call, so the next read sees the change.
    operations.setDefault = [](const Location& application, const std::string& scheme,
                               std::function<void(bool)> completion) {
        GError* error = nullptr;
        bool succeeded = false;
        const BrowserEntries::AppInfo info(G_APP_INFO(g_desktop_app_info_new(application.c_str())));
        if (info) {
            const std::string type = "x-scheme-handler/" + scheme;
            succeeded = g_app_info_set_as_default_for_type(info.get(), type.c_str(), &error);
        } else {
            g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "");
        }
        if (!succeeded) {
            Log::info("default-browser: " + scheme + " handback failed — " +
                      Log::errorShape(BrowserEntries::errorOf(error)));
        }
        if (error != nullptr) g_error_free(error);
        completion(succeeded);
    };

    operations.pause = [](std::chrono::milliseconds duration, std::function<void()> then) {
        QTimer::singleShot(duration, Qt::PreciseTimer, QCoreApplication::instance(), std::move(then));
    };
    return operations;
}

}  // namespace gw
