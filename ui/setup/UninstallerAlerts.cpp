// The uninstaller's alerts, as the removal shows them (ui/setup/Uninstaller.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "stores/Localization.h"
#include "ui/setup/DirectDefaultChange.h"
#include "ui/setup/Uninstaller.h"

namespace gw {

namespace fs = std::filesystem;

namespace {

// Passed as an argument into some titles and texts. Many other strings here spell the name out
// themselves, so changing this constant alone would leave the alerts showing two different names.
constexpr const char* productName = "Glintwatch";

// Decodes the bytes as UTF-8. Paths reach this through fs::path::string(), so a file name that
// isn't valid UTF-8 is shown with replacement characters; the result is for display and must not
// be turned back into a path.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Every uninstaller alert blocks the whole application.
Alert applicationAlert(Alert::Style style, const std::string& message, const std::string& informativeText,
                       std::initializer_list<std::string> buttons, int returnButton, int escapeButton) {
    Alert alert;
    alert.style = style;
    alert.modality = Alert::Modality::application;
    alert.message = q(message);
    alert.informativeText = q(informativeText);
    // The order of the labels is the contract with whoever reads the answer: a button is known by
    // its zero-based position in this list, so reordering labels in an alert below changes what
    // each answer means.
    for (const std::string& button : buttons) alert.buttons.append(q(button));
    // Both numbers are positions in the list above. Nothing here checks them against its length,
    // so adding or removing a button means revisiting the two numbers at that call.
    alert.returnButton = returnButton;
    alert.escapeButton = escapeButton;
    return alert;
}

}  // namespace

// Gives the bullet line for one kind, without any place; residueAlert adds the places beneath it.
// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind that has no text yet.
QString Uninstaller::description(Residue residue) {
    switch (residue) {
        case Residue::browserRole:
            return q(T("• an HTTP or HTTPS default-browser role"));
        case Residue::privacyGrants:
            return q(T("• privacy-permission records"));
        case Residue::program:
            return q(T("• the program itself"));
        case Residue::desktopEntry:
            return q(T("• its desktop entry or web-link associations"));
        case Residue::loginItem:
            return q(T("• the Open at Login entry"));
        case Residue::applicationData:
            return q(T("• settings, threat data, or link history"));
        case Residue::preferences:
            return q(T("• preference data"));
        case Residue::logs:
            return q(T("• log files"));
        case Residue::linkedData:
            return q(T("• data in a folder that Glintwatch\u2019s folder linked to (only the link was removed)"));
    }
    // Reached only by a value outside the enumeration; the null string would show as a blank line
    // in the residue list.
    return {};
}

// Builds one list in which only the program's line depends on the install kind; the other items
// are the same for all four kinds. The wording has to agree with what the removal then does for
// that kind, since this is what the user consents to.
Alert Uninstaller::confirmationAlert(SafeRemoval::InstallKind install, bool offerExport) {
    std::string program;
    switch (install) {
        case SafeRemoval::InstallKind::userInstall:
            program = T("• the app itself, removed from your install folder");
            break;
        case SafeRemoval::InstallKind::buildTree:
            program = T("• the app will NOT be removed — it is running from a build directory");
            break;
        case SafeRemoval::InstallKind::packageManager:
            program = T("• the app will NOT be removed — your package manager installed it");
            break;
        case SafeRemoval::InstallKind::elsewhere:
            program =
                T("• the app will NOT be removed — it is not in an install folder Glintwatch can remove");
            break;
    }
    // The hand-back is listed first, as it also runs before the program is removed. The program's
    // line is already translated text, so it is joined in as it is.
    const std::string list = T("• any HTTP or HTTPS default-browser role pointing to it, handed back to your "
                               "chosen browser first") +
                             "\n" + program + "\n" + T("• its Open at Login entry") + "\n" +
                             T("• your settings, trusted sites, threat data and link history") + "\n" +
                             T("• the log file");
    const std::string text = TF("This removes:\n\n%1$@\n\n%2$@ will quit. Nothing inside your browser changes. "
                                "Glintwatch verifies that web links no longer point to it before removing the app.",
                                list, productName);
    // Return answers Cancel: Uninstall must be clicked.
    if (offerExport) {
        // The extra button moves Cancel from position 1 to position 2 and puts the export at 1.
        // Position 1 therefore means Cancel or export depending on offerExport, and the answer
        // must be read with the same flag that built the alert.
        return applicationAlert(Alert::Style::warning, TF("Uninstall %@?", productName),
                                text + "\n\n" + T("To keep your trusted sites, export them first."),
                                {T("Uninstall"), T("Export Trusted Sites\u2026"), T("Cancel")}, 2, 2);
    }
    return applicationAlert(Alert::Style::warning, TF("Uninstall %@?", productName), text,
                            {T("Uninstall"), T("Cancel")}, 1, 1);
}

// The text promises that nothing was removed, which holds only while the export runs before the
// first removal step.
Alert Uninstaller::exportFailedAlert() {
    return applicationAlert(Alert::Style::warning, T("The trusted sites could not be exported"),
                            T("Nothing was removed. Check the location and try again, or uninstall without them."),
                            {T("OK")}, 0, 0);
}

// Says that settings, trusted sites and link history are untouched, so it fits only a failure that
// comes before the data folders are removed. Return (0) shows the folder, since the user has to
// finish by hand, and Escape (1) cancels.
Alert Uninstaller::partlyRemovedAlert(const QString& reason, const fs::path& folder) {
    return applicationAlert(
        Alert::Style::critical, TF("%@ was only partly removed", productName),
        TF("Some of its program files were removed before this error, so it will not start again:\n\n%1$@\n\n"
           "Your settings, trusted sites and link history are untouched. Remove what is left of Glintwatch in %2$@ "
           "to finish.",
           reason.toStdString(), folder.string()),
        {T("Show in File Manager"), T("Cancel")}, 0, 1);
}

// For a removal that left nothing else behind. When something does remain, residueAlert with
// packageManaged set adds the same closing sentence instead; keep the two wordings in step.
Alert Uninstaller::packageManagerAlert() {
    return applicationAlert(Alert::Style::informational, T("Glintwatch\u2019s data is removed"),
                            T("Your package manager installed the program, so it removes it too: uninstall the "
                              "Glintwatch package there to finish."),
                            {T("Quit")}, 0, 0);
}

// Both texts state that web links go straight to the browser again, so this belongs only after a
// removal that left no browser role behind. False means a build directory, which the text names; a
// package manager's install has packageManagerAlert.
Alert Uninstaller::doneAlert(bool programRemoved) {
    return applicationAlert(
        Alert::Style::informational, TF("%@ is uninstalled", productName),
        programRemoved ? T("Glintwatch and everything it kept on this computer are removed, and web links go "
                           "straight to your browser again.")
                       : T("Your settings, trusted sites, threat data and link history are removed, and web links go "
                           "straight to your browser again. The program stays in its build directory."),
        {T("Quit")}, 0, 0);
}

// Only tells the user why the removal won't start; it offers no way to go on, and its single
// button answers both Return and Escape.
Alert Uninstaller::updateInProgressAlert() {
    return applicationAlert(Alert::Style::informational, T("Finish the app update before uninstalling"),
                            T("Glintwatch is checking, downloading, or installing an app update. Finish or "
                              "close that update, then try uninstalling again."),
                            {T("OK")}, 0, 0);
}

// The three buttons stand in the order of HandbackFailureAction: 0 cancel, 1 openSettings, 2
// continueAnyway. Return and Escape both give 0, so going on with an unverified role takes a
// deliberate choice.
Alert Uninstaller::handbackFailureAlert() {
    return applicationAlert(
        Alert::Style::critical, T("Glintwatch could not restore your default browser"),
        T("Glintwatch has not changed or verified both the HTTP and HTTPS default-browser roles. Removing "
          "it now "
          "could leave some web links pointing at an app that is no longer installed. Cancel and try "
          "again, or open "
          "Browser Settings to choose a default browser manually."),
        {T("Cancel"), T("Open Browser Settings"), T("Continue Anyway")}, 0, 0);
}

// Picks two pieces by outcome: why, a full sentence about the file, and fix, the start of an
// instruction that the shared ending completes. Cancel is 0 and Continue Anyway is 1 here, unlike
// handbackFailureAlert, where 1 opens the settings, so the two answers can't be read alike.
Alert Uninstaller::handbackBlockedAlert(const AssociationFile::Result& refusal) {
    using Outcome = AssociationFile::Outcome;
    const std::string file = refusal.file.string();
    std::string why;
    std::string fix;
    switch (refusal.outcome) {
        case Outcome::notParsed:
            // The two special faults are tested first, and each break leaves the whole switch, not
            // just the if. This one names no line number or line text, because the mark sits at
            // the very start of the file and is invisible.
            if (refusal.fault == AssociationFile::Result::Fault::byteOrderMark) {
                why = TF("Your desktop reads your default browser from %@, but that file starts with an invisible "
                         "byte-order mark, which your desktop does not read past, so it ignores all of that file and "
                         "Glintwatch cannot name your browser there.",
                         file);
                fix = T("Save the file again in a text editor as UTF-8 without a byte-order mark");
                break;
            }
            if (refusal.fault == AssociationFile::Result::Fault::beforeAnyGroup) {
                why = TF("Your desktop reads your default browser from %1$@, but line %2$@ of it (\u201c%3$@\u201d) comes "
                         "before any [group] heading, so your desktop ignores all of that file and Glintwatch cannot "
                         "name your browser there.",
                         file, std::to_string(refusal.line), AssociationFile::shownLine(refusal.lineText));
                fix = T("In a text editor, put the heading that line belongs under (such as [Default Applications]) "
                        "above it, or delete the line");
                break;
            }
            // What is left of notParsed: a line that is neither setting, heading nor comment. The
            // line is quoted through shownLine, as in the case above, so the user can find it by
            // number and by content.
            why = TF("Your desktop reads your default browser from %1$@, but line %2$@ of it (\u201c%3$@\u201d) is "
                     "not a setting, a [group] heading or a comment, so your desktop ignores all of that file and "
                     "Glintwatch cannot name your browser there.",
                     file, std::to_string(refusal.line), AssociationFile::shownLine(refusal.lineText));
            fix = T("Correct or delete that line in a text editor");
            break;
        case Outcome::symbolicLink:
            why = TF("Your desktop reads your default browser from %@, but that is a symbolic link that leads to no "
                     "file, so Glintwatch cannot name your browser there.",
                     file);
            fix = T("Restore the file it links to, or remove the link");
            break;
        case Outcome::notOwnFile:
            why = TF("Your desktop reads your default browser from %@, but that is not a file of yours, so Glintwatch "
                     "cannot change it.",
                     file);
            fix = T("Replace it with a file of your own");
            break;
        // Takes every other outcome as a plain read or write failure. A systemError of 0 means
        // there is no system reason to quote, and the text shows "?" in its place.
        default:
            why = TF("Your desktop reads your default browser from %1$@, but Glintwatch cannot read or write that "
                     "file (%2$@).",
                     file, std::string(refusal.systemError != 0 ? std::strerror(refusal.systemError) : "?"));
            fix = T("Make sure you can read and write that file");
            break;
    }
    // Because fix is followed by a comma, it must carry no full stop. For notOwnFile the sentence
    // reads "Replace it with a file of your own, then choose Uninstall Glintwatch… again."
    const std::string text =
        why + "\n\n" +
        TF("%@, then choose Uninstall Glintwatch\u2026 again. If you continue anyway, web links may still be sent "
           "to Glintwatch after it is removed.",
           fix);
    return applicationAlert(Alert::Style::critical, T("Glintwatch could not restore your default browser"), text,
                            {T("Cancel"), T("Continue Anyway")}, 0, 0);
}

Alert Uninstaller::settingsNotOpenedAlert(const std::optional<std::string>& targetDesktopID) {
    // The title says the settings could not be opened; the text only offers what can be done. The
    // command sits in a line of its own that never breaks inside a word.
    std::string text = DirectDefaultChange::changeOffer().toStdString();
    // The lead-in sentence and the command field below depend on the same test and must stay
    // together: without an ID there is no command to show, and the lead-in would point at nothing.
    if (targetDesktopID) text += " " + DirectDefaultChange::terminalLead().toStdString();
    Alert alert = applicationAlert(Alert::Style::informational,
                                   T("Your desktop\u2019s settings could not be opened here"), text,
                                   {T("Cancel"), T("Restore Default Browser")}, 0, 0);
    if (targetDesktopID) {
        alert.accessory =
            DirectDefaultChange::commandField(DirectDefaultChange::terminalCommand(*targetDesktopID));
    }
    return alert;
}

// For a removal that stopped with the program still in place. browserRoleRestored chooses between
// a verified hand-back, where the user must set the browser role again to keep using the program,
// and an unverified one the user chose to pass over.
Alert Uninstaller::stillInstalledAlert(const QString& reason, bool browserRoleRestored,
                                       const fs::path& folder) {
    const std::string state = browserRoleRestored ? TF("Glintwatch verified that neither HTTP nor HTTPS "
                                                       "points to it. Set %@ as your default browser again "
                                                       "to keep using it. Your settings are untouched.",
                                                       productName)
                                                  : T("Glintwatch could not verify a browser-role change, "
                                                      "and you chose to continue. The app is still "
                                                      "installed and your settings are untouched. Check the "
                                                      "default web browser in your desktop\u2019s settings "
                                                      "before trying again.");
    return applicationAlert(
        Alert::Style::warning, TF("%@ is still installed", productName),
        TF("It could not remove itself:\n\n%1$@\n\n%2$@\n\nRemove Glintwatch from %3$@ to finish "
           "removing it.",
           reason.toStdString(), state, folder.string()),
        {T("Show in File Manager"), T("Cancel")}, 0, 1);
}

std::string Uninstaller::linesPlace(const fs::path& file, const std::vector<std::size_t>& lines) {
    if (lines.size() == 1) return TF("%1$@, line %2$@", file.string(), std::to_string(lines.front()));
    std::string numbers;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) numbers += i + 1 == lines.size() ? T(" and ") : ", ";
        numbers += std::to_string(lines[i]);
    }
    return TF("%1$@, lines %2$@", file.string(), numbers);
}

// strerror may reuse its buffer on a later call, so the text is copied into a string at once.
// Without an error number a general phrase stands in.
std::string Uninstaller::uncheckedPlace(const fs::path& file, int systemError) {
    return TF("%1$@ (could not be checked: %2$@)", file.string(),
              std::string(systemError != 0 ? std::strerror(systemError) : T("it could not be read")));
}

// Writes two parts from the same data: the list of what remains, with its places, and one sentence
// of advice built only from the hints that apply. The alert only reports; its single button is
// Quit.
Alert Uninstaller::residueAlert(const std::set<Residue>& residue,
                                const std::map<Residue, std::vector<std::string>>& places, bool packageManaged) {
    QStringList lines;
    bool named = false;
    for (const Residue kind : residue) {  // std::set keeps declaration order
        lines.append(description(kind));
        // Places are optional for each kind. Those given are indented under their bullet, and
        // named turns true once at least one was listed, so the advice below never speaks of items
        // "named above" when there are none.
        if (const auto found = places.find(kind); found != places.end()) {
            for (const std::string& place : found->second) lines.append(QStringLiteral("   ") + q(place));
            named = named || !found->second.empty();
        }
    }
    // Where the user can remove them: only the places that apply.
    std::vector<std::string> where;
    if (residue.contains(Residue::browserRole)) where.push_back(T("choose another default web browser in your desktop\u2019s settings"));
    if (named) where.push_back(T("remove the files, folders and lines named above"));
    // True when some kind has no entry in places, so the user needs a general hint on where to
    // look. The browser role is left out because its own hint already sends the user to the
    // desktop's settings.
    const bool unnamed = std::any_of(residue.begin(), residue.end(), [&](Residue kind) {
        return kind != Residue::browserRole && !places.contains(kind);
    });
    if (unnamed) where.push_back(T("look in your home folder\u2019s .config and .local folders"));
    std::string how;
    // Joins one to three hints. With program given a place and logs given none, it yields "remove
    // the files, folders and lines named above, and look in your home folder’s .config and .local
    // folders"; a single hint gets no joining word.
    for (std::size_t i = 0; i < where.size(); ++i) {
        if (i > 0) how += i + 1 == where.size() ? T(", and ") : ", ";
        how += where[i];
    }
    std::string text = TF("Glintwatch checked each cleanup step. These items may remain:\n\n%@\n\n",
                          lines.join('\n').toStdString()) +
                       TF("You can remove them by hand: %@.", how);
    if (packageManaged) {
        text += "\n\n" + T("Your package manager installed the program, so it removes it too: uninstall the "
                             "Glintwatch package there to finish.");
    }
    return applicationAlert(Alert::Style::critical, T("Some Glintwatch data could not be removed"), text,
                            {T("Quit")}, 0, 0);
}

}  // namespace gw
