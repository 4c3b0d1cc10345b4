// gw-shots uninstall-confirm, uninstall-residue, uninstall-done, uninstall-handback-blocked and
// uninstall-settings-not-opened: the uninstaller's confirmation for a user's own install, its closing
// report when some items could not be removed, its closing word when everything went, why a
// hand-back cannot be done, and its offer where no settings app opens, as the alert dialog draws them.
#include <cerrno>

#include "tools/gw-shots/Scene.h"
#include "ui/kit/AlertDialog.h"
#include "ui/setup/Uninstaller.h"

namespace {

// Each scene of the uninstaller ends here. No afterShow is set, so main grabs the dialog just as
// it stands after show() and a round of events.
gw::shots::SceneBuild alertScene(const gw::Alert& alert) {
    gw::shots::SceneBuild build;
    auto dialog = std::make_unique<gw::AlertDialog>(alert);
    // No answer is awaited, so the dialog must not claim input as a modal one would.
    dialog->setWindowModality(Qt::NonModal);
    build.widget = std::move(dialog);
    return build;
}

// The alert is made inside the lambda, so its text is looked up when main builds the scene, after
// the localization and fonts are set up, and not while the scene is being registered.
GW_SHOTS_SCENE("uninstall-confirm", "the uninstaller's confirmation for a ~/.local install", [] {
    return alertScene(gw::Uninstaller::confirmationAlert(gw::SafeRemoval::InstallKind::userInstall));
});

// Differs from the scene above only in the second argument, so the two pictures can be compared
// for the export offer alone.
GW_SHOTS_SCENE("uninstall-confirm-export", "the confirmation offering to export the trusted sites first", [] {
    return alertScene(gw::Uninstaller::confirmationAlert(gw::SafeRemoval::InstallKind::userInstall, true));
});

// The first list names what was left behind and the second maps a residue to the places to show
// for it. The browser role has no entry in the map, and the application data and the logs name the
// same folder, so the picture covers both a residue without a place and two that share one.
GW_SHOTS_SCENE("uninstall-residue", "the uninstaller's report of items that could not be removed", [] {
    return alertScene(gw::Uninstaller::residueAlert(
        {gw::Uninstaller::Residue::browserRole, gw::Uninstaller::Residue::desktopEntry,
         gw::Uninstaller::Residue::applicationData, gw::Uninstaller::Residue::logs,
         gw::Uninstaller::Residue::linkedData},
        {{gw::Uninstaller::Residue::desktopEntry,
          {gw::Uninstaller::linesPlace("/home/user/dotfiles/mimeapps.list", {5, 9})}},
         {gw::Uninstaller::Residue::applicationData, {"/home/user/.local/share/Glintwatch"}},
         {gw::Uninstaller::Residue::logs, {"/home/user/.local/share/Glintwatch"}},
         {gw::Uninstaller::Residue::linkedData, {"/mnt/data/glintwatch"}}},
        true));
});

// A single residue whose place carries line numbers, here 3 and 5 of the list.
GW_SHOTS_SCENE("uninstall-residue-list", "the closing report when only a list the uninstall could not edit names Glintwatch", [] {
    return alertScene(gw::Uninstaller::residueAlert(
        {gw::Uninstaller::Residue::desktopEntry},
        {{gw::Uninstaller::Residue::desktopEntry,
          {gw::Uninstaller::linesPlace("/home/user/.config/mimeapps.list", {3, 5})}}}));
});

// The same residue and file as the scene above, but its place is made from an errno value instead
// of line numbers, since a list that cannot be read has no lines to name.
GW_SHOTS_SCENE("uninstall-residue-unchecked", "the closing report when a list could not be read to check it", [] {
    return alertScene(gw::Uninstaller::residueAlert(
        {gw::Uninstaller::Residue::desktopEntry},
        {{gw::Uninstaller::Residue::desktopEntry,
          {gw::Uninstaller::uncheckedPlace("/home/user/.config/mimeapps.list", EACCES)}}}));
});

GW_SHOTS_SCENE("uninstall-done", "the uninstaller's closing word when everything was removed", [] {
    return alertScene(gw::Uninstaller::doneAlert(true));
});

GW_SHOTS_SCENE("uninstall-package-manager", "the uninstaller's closing note for a package manager's install", [] {
    return alertScene(gw::Uninstaller::packageManagerAlert());
});

// The reason is a fixed string rather than the text of a real system error, so the picture does
// not vary with the machine.
GW_SHOTS_SCENE("uninstall-partly-removed", "the uninstaller's account of a program removal that failed midway", [] {
    return alertScene(gw::Uninstaller::partlyRemovedAlert(QStringLiteral("Permission denied"),
                                                          "/home/user/.local"));
});

GW_SHOTS_SCENE("uninstall-handback-blocked",
               "a hand-back the user's list of defaults refuses: which file, which line, what to do", [] {
    // The refusal is filled in by hand and no file is read. The outcome, line number and line text
    // have to fit together: a line without an equals sign is one that does not parse.
    gw::AssociationFile::Result refusal;
    refusal.outcome = gw::AssociationFile::Outcome::notParsed;
    refusal.file = "/home/user/.config/mimeapps.list";
    refusal.line = 7;
    refusal.lineText = "a line without an equals sign";
    return alertScene(gw::Uninstaller::handbackBlockedAlert(refusal));
});

// The desktop entry name is made-up input like the paths above; the scene does not look for it on
// the machine.
GW_SHOTS_SCENE("uninstall-settings-not-opened",
               "where no settings app opens: the hand-back offered again, with the command for a terminal", [] {
    return alertScene(gw::Uninstaller::settingsNotOpenedAlert(std::string("firefox-esr.desktop")));
});

}  // namespace
