// The application controller's face toward the main window and its panes (and the menu-bar
// panel's way into them). The window and every pane reach it through a pointer that the
// controller outlives.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/controller/AppState.h"
#include "app/controller/LinkSource.h"
#include "engine/ThreatLists.h"
#include "engine/WebURL.h"
#include "online/cloudcheck/CloudCheck.h"
#include "online/cloudcheck/PaneAvailability.h"

namespace gw {

class Activity;
class ManagedSettingsOverlay;
class TrustList;
class Updates;
struct Settings;

class MainWindowHost {
public:
    virtual ~MainWindowHost() = default;

    // Glintwatch holds both the http and https roles (refreshed by the 5-second watchdog).
    virtual bool isDefaultBrowser() const = 0;
    // Glintwatch held the role earlier and another app took it: the gate says so instead of
    // "not switched on yet".
    virtual bool defaultBrowserRoleLost() const { return false; }
    // Glintwatch is being uninstalled: it hands the role back on purpose, so the window says that
    // instead of a lost role or one to switch on.
    virtual bool removalUnderway() const { return false; }
    // Local and effective settings and the managed policy; the window reads the effective "paused".
    virtual const ManagedSettingsOverlay& settingsOverlay() const = 0;
    // The link history, the trusted sites, the loaded threat lists (empty until loaded) and the
    // update wrapper.
    virtual Activity& activity() = 0;
    virtual TrustList& trust() = 0;
    virtual const ThreatLists& threatLists() const = 0;
    virtual Updates& updates() = 0;

    // Checks a link again (a history entry), on the same road as a clicked link. The link is taken
    // over: its texts move into the dissection.
    virtual void handleClickedURL(WebURL link, const std::optional<LinkSource>& source) = 0;
    // The built-in demonstration hold; sourceApp is a localized name ("Dashboard demonstration").
    virtual void presentDemoHold(const std::string& sourceApp) = 0;
    // How many held links are on show or waiting for the user's decision (the dashboard says so),
    // and the way to them: the hold window in front, or onboarding while they wait for setup.
    virtual int heldLinks() const { return 0; }
    virtual void reviewHeldLinks() {}
    // The footer's and the dashboard banner's fix button.
    virtual void performFix(AppStateFix fix) = 0;
    // Applies a change to a copy of the local settings, saves, republishes, alerts on failure, then
    // refreshes the windows.
    virtual void updateSettings(const std::function<void(Settings&)>& change) = 0;
    virtual void updateActivationPolicy() = 0;
    virtual void showOnboarding() = 0;
    virtual void showDefaultBrowserGuide() = 0;
    // Hands a product page to the effective target browser; a refused hand-off is reported by the
    // host's own alert. The completion, when given, gets the success flag.
    virtual void forward(const std::string& url, std::function<void(bool)> completion) = 0;
    // "Check for Updates": an update check, or the alert that updates are not available.
    virtual void checkForUpdates() = 0;
    // The Cloud Check pane: whether checks may run, and one check of a pasted link whose completion
    // runs once on the main thread (a success from the pane is recorded in the history first). A
    // host without Cloud Check offers none. stillWanted, when given, is asked when the answer
    // arrives: false (the user stopped waiting) ignores the answer, which is then neither
    // recorded nor announced; the completion still runs.
    virtual CloudCheckPaneAvailability cloudCheckAvailability() const { return CloudCheckPaneAvailability::noServer; }
    virtual void submitCloudCheck(const std::string& linkText, bool recordInActivity,
                                  std::function<void(const CloudCheck::Answer&)> completion,
                                  std::function<bool()> stillWanted = {}) {
        (void)linkText;
        (void)recordInActivity;
        (void)stillWanted;
        if (completion) completion(CloudCheck::Answer::failure(CloudCheck::CheckError::unavailable()));
    }
    // The settings pane's Open at Login: whether the autostart entry is in place, and turning it
    // on or off (a failure is the host's alert); a host without a login item answers false.
    virtual bool loginItemEnabled() const { return false; }
    virtual bool setLoginItemEnabled(bool enabled) {
        (void)enabled;
        return false;
    }
    // The settings pane's automatic-check switch; ignored during an uninstall attempt.
    virtual void setUpdatesAutomaticallyCheck(bool enabled) { (void)enabled; }
    // Opens the problem-report form (or brings the open one forward) with an optional description;
    // a host without the form does nothing.
    virtual void openProblemReport(const std::optional<std::string>& prefill) { (void)prefill; }
    // The activation gate's "Uninstall Glintwatch…": the uninstaller's confirmation, then removal;
    // a host without the uninstaller does nothing.
    virtual void runUninstaller() {}
};

}  // namespace gw
