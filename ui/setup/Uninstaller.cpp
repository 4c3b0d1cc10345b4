#include "ui/setup/Uninstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <utility>

#include "BuildConfig.h"
#include "platform/AppPaths.h"
#include "platform/DesktopRegistration.h"
#include "platform/InstanceLock.h"
#include "platform/Interception.h"
#include "stores/AppInstallLocation.h"
#include "stores/Localization.h"
#include "stores/Log.h"
#include "stores/LoginItem.h"
#include "stores/PrivateFile.h"
#include "stores/StorageClosure.h"
#include "ui/kit/BrandMark.h"
#include "ui/kit/FileDialogState.h"
#include "ui/kit/ResourceBytes.h"
#include "ui/kit/Symbols.h"
#include "ui/menubar/StatusIcon.h"

namespace gw {

namespace fs = std::filesystem;

namespace {

bool running = false;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Runs `then` on the main thread (answers of outside programs arrive on other threads).
void onMainThread(std::function<void()> then) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(then), Qt::QueuedConnection);
    } else {
        then();
    }
}

bool existsNoFollow(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Removes one of this user's files in the runtime folder, never through a link.
void removeRuntimeFile(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || info.st_uid != ::geteuid() || S_ISLNK(info.st_mode)) return;
    ::unlink(file.c_str());
}

// "$XDG_DATA_HOME" may carry "//", "." or a trailing "/": the removal works on the plain form,
// which is the only form it accepts as a folder of Glintwatch's own.
fs::path plain(const fs::path& path) {
    if (path.empty()) return path;
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

// Where a folder that is a symbolic link points, or nothing.
std::optional<fs::path> linkTarget(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    std::error_code error;
    fs::path target = fs::read_symlink(folder, error);
    if (error) return fs::path();
    if (target.is_relative()) target = folder.parent_path() / target;
    return plain(target);
}

// One removal from the confirmation to the quit.
class Removal : public std::enable_shared_from_this<Removal> {
public:
    explicit Removal(Uninstaller::Environment environment) : env_(std::move(environment)) {
        hooks_ = env_.hooks ? env_.hooks : &RemovalHooks::installed();
        alerts_ = env_.alerts ? env_.alerts : &Dialogs::alerts();
        savePanel_ = env_.savePanel ? env_.savePanel : &Dialogs::savePanel();
        env_.home = plain(env_.home);
        env_.launcher = plain(env_.launcher);
        env_.dataFolder = plain(env_.dataFolder);
        env_.configFolder = plain(env_.configFolder);
        env_.applications = plain(env_.applications);
        for (fs::path& list : env_.mimeAppsLists) list = plain(list);
    }

    void start() {
        install_ = SafeRemoval::classify(env_.launcher, env_.home);
        if (env_.activate) env_.activate();
        confirm();
    }

private:
    // The confirmation says that the trusted sites go too, and offers to save them first.
    void confirm() {
        std::optional<std::string> exportText;
        if (hooks_->trustedSitesExportText) exportText = hooks_->trustedSitesExportText();
        const bool offerExport = exportText.has_value() && !exportText->empty();
        auto self = shared_from_this();
        alerts_->present(Uninstaller::confirmationAlert(install_.kind, offerExport), nullptr,
                         [self, offerExport, exportText](int answer) {
                             if (offerExport && answer == 1) {
                                 self->exportTrustedSites(*exportText);
                             } else {
                                 self->confirmed(answer);
                             }
                         });
    }

    void exportTrustedSites(const std::string& text) {
        SaveRequest request;
        request.title = q(T("Export Trusted Sites"));
        request.suggestedName = QStringLiteral("trusted-domains.txt");
        request.defaultSuffix = QStringLiteral("txt");
        request.nameFilters = {q(T("Text files (*.txt)"))};
        auto self = shared_from_this();
        savePanel_->present(request, nullptr, [self, text](std::optional<fs::path> chosen) {
            if (chosen && PrivateFile::writeSensitiveExport(text, *chosen)) {
                self->alerts_->present(Uninstaller::exportFailedAlert(), nullptr, [self](int) { self->confirm(); });
                return;
            }
            self->confirm();  // saved or not, the user decides again
        });
    }


    void stopShort() {
        if (hooks_->cancelRemovalAttempt) hooks_->cancelRemovalAttempt();
        running = false;
    }

    void confirmed(int answer) {
        if (answer != 0) {  // Cancel, Escape or Return
            Log::info("uninstall cancelled");
            running = false;
            return;
        }
        if (!hooks_->beginRemovalAttempt || !hooks_->beginRemovalAttempt()) {
            alerts_->present(Uninstaller::updateInProgressAlert(), nullptr, [](int) {
                Log::info("uninstall deferred because an app-update session is active");
                running = false;
            });
            return;
        }
        Log::info("uninstall started");
        handBack();
    }

    // 1. The browser role.
    void handBack() {
        auto self = shared_from_this();
        if (!hooks_->handBackDefaultBrowser) {
            handbackFailed();
            return;
        }
        hooks_->handBackDefaultBrowser([self](bool verified) {
            if (verified) {
                self->browserRoleRestored_ = true;
                self->privacyGrants();
            } else {
                self->handbackFailed();
            }
        });
    }

    void handbackFailed() {
        // A list the hand-back cannot write into: why, once, and no retry that would meet it again.
        if (!env_.userMimeAppsList.empty()) {
            const AssociationFile::Result fits = AssociationFile::check(env_.userMimeAppsList);
            if (!fits.changed()) {
                handbackBlocked(fits);
                return;
            }
        }
        auto self = shared_from_this();
        alerts_->present(Uninstaller::handbackFailureAlert(), nullptr, [self](int answer) {
            switch (answer) {
                case 2:
                    Log::info(
                        "uninstall continuing without verified browser-role handback by explicit choice");
                    self->browserRoleRestored_ = false;
                    self->privacyGrants();
                    return;
                case 1: {
                    Log::info("uninstall paused for manual browser-role repair");
                    const bool opened =
                        self->hooks_->openBrowserSettings && self->hooks_->openBrowserSettings();
                    if (opened) {
                        self->stopShort();
                        return;
                    }
                    // No settings program could be started: as the default-browser guide does, the
                    // change is offered at the user's click, with the command for a terminal.
                    const std::optional<std::string> target =
                        self->hooks_->handBackTarget ? self->hooks_->handBackTarget() : std::nullopt;
                    self->alerts_->present(Uninstaller::settingsNotOpenedAlert(target), nullptr, [self](int choice) {
                        if (choice == 1) {
                            Log::info("uninstall handing the browser role back again at the user's request");
                            self->handBack();
                            return;
                        }
                        self->stopShort();
                    });
                    return;
                }
                default:
                    Log::info("uninstall cancelled after browser-role handback failed");
                    self->stopShort();
                    return;
            }
        });
    }

    void handbackBlocked(const AssociationFile::Result& refusal) {
        Log::info("uninstall: the browser role cannot be handed back; " + refusal.file.filename().string() + " " +
                  std::string(AssociationFile::describe(refusal.outcome)));
        auto self = shared_from_this();
        alerts_->present(Uninstaller::handbackBlockedAlert(refusal), nullptr, [self](int answer) {
            if (answer == 1) {
                Log::info("uninstall continuing without verified browser-role handback by explicit choice");
                self->browserRoleRestored_ = false;
                self->privacyGrants();
                return;
            }
            Log::info("uninstall cancelled after browser-role handback failed");
            self->stopShort();
        });
    }

    // 2. Privacy grants do not exist on Linux: nothing to reset.
    void privacyGrants() {
        Log::info("no privacy grants to reset on Linux");
        removeProgram();
    }

    // 3. The program, then the user's desktop entry for it: a program that stays keeps its entry,
    // so that a refusal leaves a working install.
    void removeProgram() {
        // The alerts still to come, the main window and the tray draw from the installed pictures.
        if (env_.keepPictures) env_.keepPictures();
        switch (install_.kind) {
            case SafeRemoval::InstallKind::buildTree:
                break;  // the confirmation said so
            case SafeRemoval::InstallKind::packageManager:
                packageManaged_ = true;  // the package manager removes it; said at the end
                break;
            case SafeRemoval::InstallKind::elsewhere:
                residue_.insert(Uninstaller::Residue::program);
                places_[Uninstaller::Residue::program].push_back(env_.launcher.string());
                break;
            case SafeRemoval::InstallKind::userInstall: {
                bool removedSome = false;
                const auto error = SafeRemoval::removeInstall(install_.prefix, env_.appID, &removedSome);
                if (env_.picturesRemoved) env_.picturesRemoved();
                if (error) {
                    Log::info("could not remove the program: " + Log::errorShape(*error));
                    if (removedSome) {
                        // It no longer starts: its entry goes too, and the alert says what is gone.
                        removeDesktopEntry();
                        partlyRemoved(*error);
                    } else {
                        stillInstalled(*error);
                    }
                    return;
                }
                Log::info("removed the program");
                break;
            }
        }
        removeDesktopEntry();
        refreshDesktopDatabase();
    }

    void removeDesktopEntry() {
        const fs::path entry = env_.applications / (env_.appID + ".desktop");
        if (DesktopRegistration::removeDesktopEntry(entry, env_.launcher)) {
            residue_.insert(Uninstaller::Residue::desktopEntry);
            places_[Uninstaller::Residue::desktopEntry].push_back(entry.string());
        }
    }

    void partlyRemoved(const Error& error) {
        auto self = shared_from_this();
        const QString reason =
            q(std::error_code(static_cast<int>(error.code), std::generic_category()).message());
        alerts_->present(Uninstaller::partlyRemovedAlert(reason, install_.prefix), nullptr, [self](int answer) {
            if (answer == 0 && self->env_.reveal) self->env_.reveal(self->install_.prefix);
            self->stopShort();
        });
    }

    void stillInstalled(const Error& error) {
        auto self = shared_from_this();
        const QString reason =
            q(std::error_code(static_cast<int>(error.code), std::generic_category()).message());
        alerts_->present(Uninstaller::stillInstalledAlert(reason, browserRoleRestored_, install_.prefix),
                         nullptr, [self](int answer) {
                             if (answer == 0 && self->env_.reveal) self->env_.reveal(self->install_.prefix);
                             self->stopShort();
                         });
    }

    // The desktop's cache of desktop entries forgets the removed one.
    void refreshDesktopDatabase() {
        if (!existsNoFollow(env_.applications)) {
            finish();
            return;
        }
        auto self = shared_from_this();
        // Once refreshed, a cache that lists nothing goes (the install's refresh made it).
        UninstallProcess::race("update-desktop-database", {"-q", env_.applications.string()},
                               env_.toolTimeout, env_.runner, [self](UninstallProcessResult result) {
                                   onMainThread([self, result] {
                                       if (result == UninstallProcessResult::exited(0)) {
                                           DesktopRegistration::removeEmptyMimeCache(self->env_.applications);
                                       }
                                       self->finish();
                                   });
                               });
    }

    // 4. The services stop for good, within a deadline; then the clean-up, once.
    void finish() {
        auto self = shared_from_this();
        if (!hooks_->prepareForRemoval) {
            cleanUp();
            return;
        }
        auto cleaned = std::make_shared<bool>(false);
        auto proceed = [self, cleaned] {
            if (*cleaned) return;
            *cleaned = true;
            self->cleanUp();
        };
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QTimer::singleShot(env_.serviceStopTimeout, app, [cleaned, proceed] {
                if (*cleaned) return;
                Log::info("uninstall: the services did not stop in time; removal goes on without them");
                proceed();
            });
        }
        hooks_->prepareForRemoval(proceed);
    }

    void cleanUp() {
        // From here on no store writes: nothing creates the folders again. A file dialog still
        // open writes its state nowhere when it goes.
        StorageClosure::closeForRemoval();
        FileDialogState::prepare();
        using R = Uninstaller::Residue;
        if (env_.disableLoginItem && !env_.disableLoginItem()) {
            residue_.insert(R::loginItem);
            if (!env_.loginItemEntry.empty()) places_[R::loginItem].push_back(env_.loginItemEntry.string());
        }
        // A list that cannot be edited (its refusal is logged) is named only where it still names
        // Glintwatch, line by line: one that never did, or that is no file to read, holds nothing
        // of it; one that cannot be read could not be checked, and is named as such.
        const std::string ownID = env_.appID + ".desktop";
        DesktopRegistration::removeAssociations(env_.mimeAppsLists, ownID);
        for (const fs::path& list : env_.mimeAppsLists) {
            fs::path file;
            const AssociationFile::Naming naming = AssociationFile::linesNaming(list, ownID, &file);
            if (naming.checked && naming.lines.empty()) continue;
            residue_.insert(R::desktopEntry);
            places_[R::desktopEntry].push_back(naming.checked ? Uninstaller::linesPlace(file, naming.lines)
                                                              : Uninstaller::uncheckedPlace(file, naming.systemError));
        }
        // The role as the desktop now reads it: the program, its entry and its lines are gone, so a
        // hand-back that was not verified may well have nothing left to hand back.
        if (!browserRoleRestored_) {
            const bool remains = !env_.webRoleRemains || env_.webRoleRemains();
            if (remains) residue_.insert(R::browserRole);
            Log::info(remains ? "uninstall: a web role still leads to Glintwatch"
                              : "uninstall: no web role leads to Glintwatch any more");
        }
        // A folder that is a link goes as a link; where it points is named, never entered.
        for (const fs::path& folder : {env_.configFolder, env_.dataFolder}) {
            if (auto target = linkTarget(folder)) {
                residue_.insert(R::linkedData);
                places_[R::linkedData].push_back((target->empty() ? folder : *target).string());
            }
        }
        if (SafeRemoval::removeTree(env_.configFolder, env_.home)) residue_.insert(R::preferences);

        if (residue_.empty()) {
            Log::info("uninstall cleanup completed; the log stops now");
        } else {
            Log::info("uninstall cleanup left " + std::to_string(residue_.size()) +
                      " checked item category or categories");
        }
        if (env_.stopLog) env_.stopLog();
        if (SafeRemoval::removeTree(env_.dataFolder, env_.home)) {
            residue_.insert(R::applicationData);
            residue_.insert(R::logs);
        }
        // Just before quitting: whatever is still there is reported.
        if (existsNoFollow(env_.configFolder)) residue_.insert(R::preferences);
        if (existsNoFollow(env_.dataFolder)) {
            residue_.insert(R::applicationData);
            residue_.insert(R::logs);
        }
        // The folders that stay, named under what they hold.
        if (residue_.contains(R::preferences) && existsNoFollow(env_.configFolder))
            places_[R::preferences].push_back(env_.configFolder.string());
        if (residue_.contains(R::applicationData) && existsNoFollow(env_.dataFolder)) {
            places_[R::applicationData].push_back(env_.dataFolder.string());
            places_[R::logs].push_back(env_.dataFolder.string());
        }
        if (env_.releaseSingleInstance) env_.releaseSingleInstance();

        auto self = shared_from_this();
        if (residue_.empty()) {
            if (packageManaged_) {
                alerts_->present(Uninstaller::packageManagerAlert(), nullptr, [self](int) { self->quit(); });
                return;
            }
            const bool programRemoved = install_.kind == SafeRemoval::InstallKind::userInstall;
            alerts_->present(Uninstaller::doneAlert(programRemoved), nullptr, [self](int) { self->quit(); });
            return;
        }
        alerts_->present(Uninstaller::residueAlert(residue_, places_, packageManaged_), nullptr,
                         [self](int) { self->quit(); });
    }

    // Ends the application; the removal stays marked as running so nothing starts another.
    void quit() {
        if (env_.quit) env_.quit();
    }

    Uninstaller::Environment env_;
    RemovalHooks* hooks_ = nullptr;
    AlertPresenter* alerts_ = nullptr;
    SavePanel* savePanel_ = nullptr;
    SafeRemoval::Install install_;
    bool browserRoleRestored_ = false;
    bool packageManaged_ = false;
    std::set<Uninstaller::Residue> residue_;
    std::map<Uninstaller::Residue, std::vector<std::string>> places_;
};

}  // namespace

Uninstaller::Environment Uninstaller::Environment::live() {
    Environment environment;
    environment.appID = build::appID;
    environment.home = AppPaths::home();
    environment.launcher = AppInstallLocation::launcherExecutable();
    environment.dataFolder = AppPaths::applicationSupport();
    environment.configFolder = AppPaths::config();
    environment.applications = environment.dataFolder.parent_path() / "applications";
    environment.mimeAppsLists = DesktopRegistration::userMimeAppsLists();
    environment.disableLoginItem = [] {
        if (!LoginItem::setEnabled(false)) return false;
        // An entry switched off with Hidden=true is Glintwatch's too: it goes as well.
        return !PrivateFile::removeIfPresent(LoginItem::entryPath()).has_value();
    };
    environment.quit = [] { QCoreApplication::quit(); };
    environment.reveal = [](const fs::path& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    environment.stopLog = [] { Log::stop(); };
    environment.releaseSingleInstance = [] {
        if (const auto folder = AppPaths::runtime()) {
            removeRuntimeFile(*folder / InstanceLock::socketFileName(build::appID));
            removeRuntimeFile(*folder / InstanceLock::lockFileName(build::appID));
        }
        // The private folder made for them when the session had no runtime folder, once empty.
        SafeRemoval::removeEmptyRuntimeFolder(AppPaths::runtimeFallback());
    };
    environment.runner = UninstallProcessRunner::live();
    environment.userMimeAppsList = AssociationFile::userList();
    environment.webRoleRemains = [] { return Interception::leadsAnyWebLinkHere(); };
    environment.keepPictures = [] {
        ResourceBytes::keep(Symbols::folder());
        ResourceBytes::keep(BrandMark::imagesFolder());
        // The application's icon as drawn now, at the sizes desktops ask for, instead of the
        // installed theme's, which goes with the program.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
        const QIcon drawn = QGuiApplication::windowIcon();
        QIcon kept;
        for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QPixmap picture = drawn.pixmap(QSize(side, side));
            if (!picture.isNull()) kept.addPixmap(picture);
        }
        if (!kept.isNull()) QGuiApplication::setWindowIcon(kept);
    };
    environment.picturesRemoved = [] { StatusIcon::iconThemeChanged(); };
    environment.loginItemEntry = LoginItem::entryPath();
    return environment;
}

void Uninstaller::run() {
    if (running) return;
    run(Environment::live());
}

void Uninstaller::run(Environment environment) {
    if (running) return;
    running = true;
    std::make_shared<Removal>(std::move(environment))->start();
}

bool Uninstaller::isRunning() {
    return running;
}

void Uninstaller::resetForTesting() {
    running = false;
}

}  // namespace gw
