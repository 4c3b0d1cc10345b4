#include "platform/Interception.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <QAbstractEventDispatcher>
#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

#include "BuildConfig.h"
#include "engine/WebURL.h"
#include "platform/AssociationFile.h"
#include "platform/BrowserEntries.h"
#include "platform/BrowserRoleReading.h"
#include "platform/DesktopEntryCache.h"
#include "platform/DesktopExec.h"
#include "platform/ProcessSpawn.h"
#include "stores/Log.h"

namespace gw {

namespace {

using BrowserEntries::AppInfo;

constexpr std::array<const char*, 2> webSchemes = {"http", "https"};

bool isOwn(GAppInfo* info) {
    return BrowserEntries::desktopID(info) == BrowserEntries::ownDesktopID();
}

// The scheme test: GIO's handler for the scheme is Glintwatch's own desktop entry.
bool handlesScheme(const char* scheme) {
    const AppInfo handler = BrowserEntries::handlerFor(scheme);
    return handler && isOwn(handler.get());
}

std::string fallbackName(GAppInfo* info, const std::string& bundle, bool localized) {
    if (auto name = BrowserEntries::entryName(info, localized)) return *name;
    return bundle;
}

// GIO learns of a change to the user's list from its own watch of the folder, a moment after the
// write: the role is read until it shows the change, for at most a second.
bool readsBackSoon(const std::function<bool()>& check) {
    const gint64 deadline = g_get_monotonic_time() + G_USEC_PER_SEC;
    while (!check()) {
        if (g_get_monotonic_time() >= deadline) return false;
        g_usleep(10 * 1000);
    }
    return true;
}

// Runs the completion on the main thread after the current event has been handled.
void completeLater(std::function<void(bool)> completion, bool value) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        completion(value);
        return;
    }
    QMetaObject::invokeMethod(
        app, [completion = std::move(completion), value] { completion(value); }, Qt::QueuedConnection);
}

bool mainLoopRunsGLib() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher != nullptr && dispatcher->inherits("QEventDispatcherGlib");
}

struct LaunchRequest {
    std::string failureLine;  // "hand-off: target browser failed — " or the fallback's line
    std::function<void(bool)> completion;
};

void finishLaunch(LaunchRequest& request, bool launched, const GError* error) {
    if (!launched) Log::info(request.failureLine + Log::errorShape(BrowserEntries::errorOf(error)));
    auto completion = std::move(request.completion);
    completion(launched);
}

void launchFinished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LaunchRequest> request(static_cast<LaunchRequest*>(data));
    GError* error = nullptr;
    const bool launched = g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error);
    finishLaunch(*request, launched, error);
    if (error != nullptr) g_error_free(error);
}

// Through GIO itself: for entries started over D-Bus or inside a terminal emulator, which GIO
// knows how to reach. The activation token goes to the browser's environment under both names
// desktops use; a token Glintwatch itself was started with is never passed on.
void launchThroughGIO(GAppInfo* info, const std::string& link, const std::string& activationToken,
                      std::unique_ptr<LaunchRequest> request) {
    std::unique_ptr<GAppLaunchContext, BrowserEntries::GObjectUnref> context(g_app_launch_context_new());
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (activationToken.empty()) {
            g_app_launch_context_unsetenv(context.get(), name);
        } else {
            g_app_launch_context_setenv(context.get(), name, activationToken.c_str());
        }
    }
    GList uris{const_cast<char*>(link.c_str()), nullptr, nullptr};
    if (mainLoopRunsGLib()) {
        g_app_info_launch_uris_async(info, &uris, context.get(), nullptr, launchFinished, request.release());
        return;
    }
    // Without the GLib dispatcher GIO's answers would never be delivered: launch synchronously
    // and still complete after open() has returned.
    GError* error = nullptr;
    const bool launched = g_app_info_launch_uris(info, &uris, context.get(), &error);
    if (!launched) Log::info(request->failureLine + Log::errorShape(BrowserEntries::errorOf(error)));
    if (error != nullptr) g_error_free(error);
    completeLater(std::move(request->completion), launched);
}

// Collects the browser's exit status so it leaves no zombie behind.
void reap(pid_t pid) {
    if (mainLoopRunsGLib()) {
        g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
        return;
    }
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Starts the browser with the one link: the entry's Exec line expanded by the Desktop Entry rules
// and started directly with posix_spawn (no copy of this process, no wrapper program, no
// descriptor but 0-2, no shell), in the entry's working directory, with the token as GIO would
// pass it and the launched entry named as GIO names it.
void launch(GAppInfo* info, const std::string& link, const std::string& activationToken, std::string failureLine,
            std::function<void(bool)> completion) {
    auto request = std::make_unique<LaunchRequest>(LaunchRequest{std::move(failureLine), std::move(completion)});
    GDesktopAppInfo* entry = G_IS_DESKTOP_APP_INFO(info) ? G_DESKTOP_APP_INFO(info) : nullptr;
    if (entry == nullptr || g_desktop_app_info_get_boolean(entry, G_KEY_FILE_DESKTOP_KEY_DBUS_ACTIVATABLE) ||
        g_desktop_app_info_get_boolean(entry, G_KEY_FILE_DESKTOP_KEY_TERMINAL)) {
        launchThroughGIO(info, link, activationToken, std::move(request));
        return;
    }
    DesktopExec::Fields fields;
    fields.link = link;
    fields.entryFile = BrowserEntries::entryFile(info);
    if (const char* name = g_app_info_get_name(info)) fields.name = name;
    if (auto icon = BrowserEntries::entryString(entry, G_KEY_FILE_DESKTOP_KEY_ICON)) fields.icon = *icon;
    const char* exec = g_app_info_get_commandline(info);
    const auto argv = exec != nullptr ? DesktopExec::expand(exec, fields) : std::nullopt;
    if (!argv) {
        Log::info(request->failureLine + Log::errorShape(Error{"g-shell-error-quark", G_SHELL_ERROR_BAD_QUOTING}));
        completeLater(std::move(request->completion), false);
        return;
    }
    std::vector<std::string> overrides = {"GIO_LAUNCHED_DESKTOP_FILE_PID"};
    overrides.push_back(fields.entryFile.empty() ? "GIO_LAUNCHED_DESKTOP_FILE"
                                                 : "GIO_LAUNCHED_DESKTOP_FILE=" + fields.entryFile);
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        overrides.push_back(activationToken.empty() ? std::string(name) : std::string(name) + "=" + activationToken);
    }
    const std::string directory = BrowserEntries::entryString(entry, G_KEY_FILE_DESKTOP_KEY_PATH).value_or("");
    const SpawnedProcess child =
        ProcessSpawn::spawn(*argv, ProcessSpawn::environmentWith(overrides), true, directory);
    if (!child.started()) {
        Log::info(request->failureLine + Log::errorShape(Error::posix(child.error)));
        completeLater(std::move(request->completion), false);
        return;
    }
    reap(child.pid);
    completeLater(std::move(request->completion), true);
}

}  // namespace

const OpenURLsEvent* Interception::currentEvent_ = nullptr;

Interception::DeliveringEvent::DeliveringEvent(const OpenURLsEvent& event) : previous_(currentEvent_) {
    currentEvent_ = &event;
}

Interception::DeliveringEvent::~DeliveringEvent() {
    currentEvent_ = previous_;
}

bool Interception::isDefaultBrowser() { return roleReading().holds(); }

BrowserRoleReading::Reading Interception::roleReading() {
    return BrowserRoleReading::read(BrowserEntries::ownDesktopID());
}

bool Interception::leadsAnyWebLinkHere() {
    for (const char* scheme : webSchemes) {
        if (handlesScheme(scheme)) return true;
    }
    return false;
}

bool Interception::makeDefaultBrowser() {
    const BrowserEntries::AppInfo own(G_APP_INFO(g_desktop_app_info_new(BrowserEntries::ownDesktopID().c_str())));
    if (!own) {
        Log::info("default-browser: Glintwatch's desktop entry was not found — nothing changed");
        return false;
    }
    // Only the scheme's default line of the user's list changes (in the file it links to, when it
    // is a link): Glintwatch's entry takes the links itself, so no association is added that the
    // hand-back at removal would leave behind. A list GLib cannot read is left as it is (its error
    // says which).
    for (const char* scheme : webSchemes) {
        const AssociationFile::Result result =
            AssociationFile::setDefault(AssociationFile::userList(), {std::string("x-scheme-handler/") + scheme},
                                        BrowserEntries::ownDesktopID(), false);
        if (!result.changed()) {
            Log::info(std::string("default-browser: making Glintwatch the ") + scheme + " handler failed — " +
                      Log::errorShape(result.error.value_or(Error{})));
            return false;
        }
    }
    const bool holds = readsBackSoon([] { return isDefaultBrowser(); });
    Log::info(holds ? "default-browser: Glintwatch made the default at the user's request"
                    : "default-browser: set at the user's request, but another handler is still in force");
    return holds;
}

std::vector<Interception::Browser> Interception::installedBrowsers() {
    std::vector<Browser> browsers;
    GList* all = g_app_info_get_all_for_type("x-scheme-handler/https");
    for (GList* item = all; item != nullptr; item = item->next) {
        auto* info = static_cast<GAppInfo*>(item->data);
        const auto id = BrowserEntries::desktopID(info);
        if (!id || *id == BrowserEntries::ownDesktopID()) continue;
        if (BrowserEntries::suitability(info) != BrowserEntries::Suitability::suitable) continue;
        const std::string bundle = BrowserEntries::bundleID(*id);
        browsers.push_back(Browser{bundle, fallbackName(info, bundle, true), BrowserEntries::entryFile(info)});
    }
    g_list_free_full(all, g_object_unref);

    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(browsers.begin(), browsers.end(), [&](const Browser& a, const Browser& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return browsers;
}

std::optional<Interception::Browser> Interception::previousDefaultBrowser() {
    if (isDefaultBrowser()) return std::nullopt;
    for (const char* scheme : webSchemes) {
        const AppInfo handler = BrowserEntries::handlerFor(scheme);
        if (!handler || isOwn(handler.get())) continue;
        const auto id = BrowserEntries::desktopID(handler.get());
        if (!id) continue;
        const std::string bundle = BrowserEntries::bundleID(*id);
        return Browser{bundle, fallbackName(handler.get(), bundle, false), BrowserEntries::entryFile(handler.get())};
    }
    return std::nullopt;
}

std::optional<SourceApplication> Interception::currentSourceApplication() {
    if (currentEvent_ == nullptr || !currentEvent_->sender) return std::nullopt;
    const SourceApplication& sender = *currentEvent_->sender;
    std::optional<std::string> id;
    if (sender.desktopID && SourceApplication::isDesktopID(*sender.desktopID)) id = sender.desktopID;
    if (id == std::optional<std::string>(build::appID)) return std::nullopt;
    std::string name = SourceApplication::displayName(sender.name);
    if (name.empty()) return std::nullopt;
    return SourceApplication{std::move(name), std::move(id)};
}

const std::vector<std::string>& Interception::fallbackBrowserIDs() {
    static const std::vector<std::string> ids = {
        "firefox-esr",       "firefox",         "org.mozilla.firefox", "chromium",
        "org.chromium.Chromium", "google-chrome", "com.google.Chrome", "brave-browser",
        "com.brave.Browser", "microsoft-edge",  "com.microsoft.Edge",  "org.gnome.Epiphany",
        "epiphany-browser",  "org.kde.falkon",  "falkon",              "librewolf",
        "io.gitlab.librewolf-community", "vivaldi-stable", "opera", "org.kde.konqueror"};
    return ids;
}

std::optional<std::string> Interception::fallbackBrowser(const std::optional<std::string>& previousBrowser) {
    const auto suitable = [](const std::string& id) {
        if (id.empty() || id == build::appID) return false;
        const AppInfo entry = BrowserEntries::byBundleID(id);
        return entry && BrowserEntries::suitability(entry.get()) == BrowserEntries::Suitability::suitable;
    };
    if (previousBrowser && suitable(*previousBrowser)) return previousBrowser;
    if (const std::optional<Browser> holder = previousDefaultBrowser(); holder && suitable(holder->bundleID)) {
        return holder->bundleID;
    }
    for (const std::string& id : fallbackBrowserIDs()) {
        if (suitable(id)) return id;
    }
    const std::vector<Browser> installed = installedBrowsers();
    if (!installed.empty()) return installed.front().bundleID;
    return std::nullopt;
}

void Interception::open(std::string_view link, const std::optional<std::string>& bundleID,
                        std::function<void(bool)> completion, const std::optional<std::string>& previousBrowser) {
    const auto web = WebURL::parse(link);
    if (!web) {
        Log::info("hand-off: refused a non-web, malformed or oversized URL");
        completion(false);
        return;
    }
    const std::string token = currentEvent_ != nullptr ? currentEvent_->activationToken : std::string();

    if (bundleID) {
        AppInfo target;
        if (*bundleID != build::appID) target = DesktopEntryCache::byBundleID(*bundleID);
        if (!target || BrowserEntries::suitability(target.get()) != BrowserEntries::Suitability::suitable) {
            Log::info("hand-off: configured target browser is unavailable");
            completion(false);
            return;
        }
        launch(target.get(), web->url, token, "hand-off: target browser failed — ", std::move(completion));
        return;
    }

    if (const std::optional<std::string> fallback = fallbackBrowser(previousBrowser)) {
        if (const AppInfo entry = BrowserEntries::byBundleID(*fallback)) {
            launch(entry.get(), web->url, token, "hand-off: fallback browser failed — ", std::move(completion));
            return;
        }
    }
    Log::info("hand-off: no target browser and no fallback browser — link not opened");
    completion(false);
}

}  // namespace gw
