// Removing Glintwatch when the user asks for it. Every entry point ("Uninstall Glintwatch…" in
// the panel, the settings' Uninstall…) only calls Uninstaller::run().
//
// The removal, in order: confirm (Return answers Cancel); refuse while an app update is in
// progress; hand the http and https roles back to the chosen browser and verify (or let the user
// decide; when the user's association list cannot take a default, say why and offer no retry); remove the program (only a user's own ~/.local install, from its manifest, every file
// checked first; its desktop entry only once the program is gone; a build tree or a package
// manager's install stays); stop the services for good (prepareForRemoval, bounded by a deadline)
// and close every store to writes; switch the autostart entry off; remove Glintwatch from the
// user's mimeapps lists, the configuration folder, stop the log, remove the data folder; check
// that both folders are gone; report whatever remains, each with where it is (a browser role only
// when one still leads to Glintwatch, a list only on the lines that still name it), or that all
// is done; quit.
//
// The uninstaller holds no application object: it reaches the running application only through
// RemovalHooks. Main thread only; one removal at a time.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/windows/RemovalHooks.h"
#include "platform/AssociationFile.h"
#include "platform/SafeRemoval.h"
#include "platform/UninstallProcess.h"
#include "ui/kit/Alerts.h"

namespace gw {

class Uninstaller {
public:
    Uninstaller() = delete;

    // What may remain, in the order the residue alert lists it.
    enum class Residue {
        browserRole,
        privacyGrants,
        program,                  // the program could not be removed, or is not in a removable place
        desktopEntry,             // its desktop entry or its link associations
        loginItem,
        applicationData,
        preferences,
        logs,
        linkedData,  // a data or configuration folder was a link: only the link went
    };
    static QString description(Residue residue);

    enum class HandbackFailureAction { cancel, openSettings, continueAnyway };

    // Everything one removal touches. live() gives this user's real places and services.
    struct Environment {
        RemovalHooks* hooks = nullptr;     // absent: RemovalHooks::installed()
        AlertPresenter* alerts = nullptr;  // absent: Dialogs::alerts()
        SavePanel* savePanel = nullptr;    // absent: Dialogs::savePanel() (the trusted-sites export)
        std::string appID;                 // the desktop-file ID without ".desktop"
        std::filesystem::path home;
        std::filesystem::path launcher;      // the program that starts this copy
        std::filesystem::path dataFolder;    // $XDG_DATA_HOME/Glintwatch (holds the log)
        std::filesystem::path configFolder;  // $XDG_CONFIG_HOME/Glintwatch
        std::filesystem::path applications;  // $XDG_DATA_HOME/applications
        std::vector<std::filesystem::path> mimeAppsLists;
        std::function<bool()> disableLoginItem;  // true when no autostart entry is left
        std::function<void()> activate;          // brings the application forward
        std::function<void()> quit;
        std::function<void(const std::filesystem::path&)> reveal;  // shows a folder in the file manager
        std::function<void()> stopLog;
        // Removes the socket, the lock file and, once empty, the private folder made for them.
        std::function<void()> releaseSingleInstance;
        UninstallProcessRunner runner;                // runs update-desktop-database
        std::chrono::milliseconds toolTimeout{3000};
        // How long the services may take to stop before the removal goes on without them.
        std::chrono::milliseconds serviceStopTimeout{10000};
        // The user's association list the hand-back names the browser in ($XDG_CONFIG_HOME/
        // mimeapps.list); when the hand-back fails and this list cannot take a default, the
        // failure says why. Empty: not looked at.
        std::filesystem::path userMimeAppsList;
        // Whether a web role still leads to Glintwatch, asked once the program, its entry and its
        // associations are gone; absent: the role remains unless it was handed back.
        std::function<bool()> webRoleRemains;
        // The autostart entry, named when it cannot be switched off; empty: not named.
        std::filesystem::path loginItemEntry;
        // Before the program's files go: what open windows draw from them is kept in memory.
        // After: whatever named the installed icon theme is set again without it.
        std::function<void()> keepPictures;
        std::function<void()> picturesRemoved;

        static Environment live();
    };

    static void run();
    static void run(Environment environment);
    // A removal attempt is under way (from the confirmation on).
    static bool isRunning();
    static void resetForTesting();

    // The alerts, as the removal shows them.
    // offerExport: the trusted sites can be saved first ("Export Trusted Sites…", the second of
    // three buttons).
    static Alert confirmationAlert(SafeRemoval::InstallKind install, bool offerExport = false);
    static Alert exportFailedAlert();
    static Alert updateInProgressAlert();
    static Alert handbackFailureAlert();
    // The hand-back failed because the user's association list cannot take a default (`refusal`,
    // as AssociationFile reports it): which file, what is wrong in it and what the user can do.
    // Only Cancel (Return, Escape) and "Continue Anyway": trying again would meet the same file.
    static Alert handbackBlockedAlert(const AssociationFile::Result& refusal);
    // After "Open Browser Settings" when no settings program could be started: as the
    // default-browser guide does there, it offers the change at the user's click ("Restore Default
    // Browser", which hands the role back again) and, with the target browser's desktop-file ID
    // when it is known, the command that makes it in a terminal.
    static Alert settingsNotOpenedAlert(const std::optional<std::string>& targetDesktopID = std::nullopt);
    static Alert stillInstalledAlert(const QString& reason, bool browserRoleRestored,
                                     const std::filesystem::path& folder);
    // Some program files went before the failure: what is gone and what is not.
    static Alert partlyRemovedAlert(const QString& reason, const std::filesystem::path& folder);
    // places: where each kind remains (a file, a folder, a list's lines; where linked data folders
    // point, named, never followed), listed under it; packageManaged: the program stays for the
    // package manager to remove.
    static Alert residueAlert(const std::set<Residue>& residue,
                              const std::map<Residue, std::vector<std::string>>& places = {},
                              bool packageManaged = false);
    // "<file>, line 3" or "<file>, lines 3 and 7": where a list still names Glintwatch.
    static std::string linesPlace(const std::filesystem::path& file, const std::vector<std::size_t>& lines);
    // "<file> (could not be checked: Permission denied)": a list that could not be read, so that
    // whether it still names Glintwatch is not known.
    static std::string uncheckedPlace(const std::filesystem::path& file, int systemError);
    // Everything removed, but the package manager's program stays: how to remove it.
    static Alert packageManagerAlert();
    // Everything removed (the program too, unless it runs from a build directory): said before
    // quitting, so that the removal does not end with every window gone and no word.
    static Alert doneAlert(bool programRemoved);
};

}  // namespace gw
