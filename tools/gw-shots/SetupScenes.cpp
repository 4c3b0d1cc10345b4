// gw-shots onboarding-STEP and guide-waiting: every page of the first-run onboarding (welcome,
// honesty, consent, defaultBrowser, pickBrowser, tryIt, ready), the default-browser step when
// Glintwatch is the default already and after the guide was put away, and the default-browser guide
// while it waits, also on a desktop without a settings app, once it has stopped waiting on a
// list that cannot take a default (a refused line, a byte-order mark, a key before any group), and
// where the desktop names Glintwatch but xdg-utils do not or only by falling back to its entry,
// with made-up browsers. Each window is
// rendered offscreen and handed over as a still.
#include <QPixmap>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/gw-shots/Scene.h"
#include "tools/gw-shots/WindowStill.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"
#include "ui/setup/OnboardingWindow.h"

namespace {

using gw::Interception;
using gw::OnboardingStep;
using gw::OnboardingWindow;

// The desktop a scene pretends: two browsers and a tray, unless told otherwise.
struct Desktop {
    // When false, the provider's list is empty and the role query has no browser to name either.
    bool browsers = true;
    bool tray = true;
    // When true, the first role query says yes and the second names no other browser.
    bool isDefault = false;
    // The step's button was pressed and the guide put away again ("Do this later").
    bool guidePutAway = false;
    // Held links waiting for setup to close.
    int waitingLinks = 0;
};

// Drives a real onboarding window to the wanted page with made-up answers and takes its picture
// there. The window goes through its own steps instead of being set to a page, so each page
// appears in the state that the earlier ones leave behind.
gw::shots::SceneBuild onboardingAt(OnboardingStep target, Desktop desktop = {}) {
    std::vector<Interception::Browser> browsers;
    if (desktop.browsers) {
        browsers = {
            {"chromium", "Chromium", "/usr/share/applications/chromium.desktop"},
            {"firefox-esr", "Firefox ESR", "/usr/share/applications/firefox-esr.desktop"},
        };
    }
    OnboardingWindow::Callbacks callbacks;
    callbacks.onNetworkDisclosureAccepted = [] { return true; };
    // The list is captured by value here and again in the role queries, so each callback holds its
    // own copy.
    callbacks.browsersProvider = [browsers] { return browsers; };
    callbacks.loginStateProvider = [] { return true; };
    callbacks.trayAvailable = [tray = desktop.tray] { return tray; };
    // The guide is reported as closed throughout, which the put-away scene relies on when it
    // refreshes the status.
    callbacks.defaultBrowserGuideOpen = [] { return false; };
    const bool isDefault = desktop.isDefault;
    // The second query names the browser that is the default at present: `browsers[1]`, Firefox
    // ESR. The test for an empty list guards that index, and when Glintwatch itself is the default
    // there is no other browser to name.
    OnboardingWindow::RoleQueries roles{[isDefault] { return isDefault; }, [browsers, isDefault] {
                                            return browsers.empty() || isDefault
                                                       ? std::nullopt
                                                       : std::optional<Interception::Browser>(browsers[1]);
                                        }};
    OnboardingWindow onboarding(callbacks, roles);
    // Ends only on reaching the target, so the target has to lie at or after the page the window
    // opens on. For tryIt the loop advances through the earlier pages and takes the other branch
    // once, at defaultBrowser.
    while (onboarding.step() != target) {
        if (onboarding.step() == OnboardingStep::defaultBrowser) {
            // On this page `advance()` is the button that asks for the role, so the page has to be
            // left by declining instead.
            onboarding.skipRoleAsk();
        } else {
            onboarding.advance();
        }
    }
    // Meant for the defaultBrowser page. Pressing the button there and then refreshing the status,
    // with the guide reported as closed, gives the page as it looks after "Do this later".
    if (desktop.guidePutAway) {
        onboarding.advance();
        onboarding.updateStatus();
    }
    onboarding.setWaitingLinks(desktop.waitingLinks);
    gw::shots::SceneBuild build;
    // The picture is taken before `onboarding`, a local, is destroyed at the end of the function.
    build.widget = gw::shots::windowStill(onboarding.window());
    return build;
}

// Shows the default-browser guide with fixed answers. `refusal` is what the guide learns about the
// user's list, and `why` is the reading that explains why Glintwatch is not the default; either
// may be absent.
gw::shots::SceneBuild guideWaiting(bool settingsApp,
                                   std::optional<gw::AssociationFile::Result> refusal = std::nullopt,
                                   std::optional<gw::BrowserRoleReading::Reading> why = std::nullopt) {
    gw::DefaultBrowserGuideInterface::Callbacks callbacks;
    callbacks.onOpenSettings = [] { return true; };
    // Stays false, so the guide never finds its goal reached and remains open for the picture.
    callbacks.isDefaultNow = [] { return false; };
    callbacks.canOpenSettings = [settingsApp] { return settingsApp; };
    callbacks.desktopID = "app.glintwatch.Glintwatch.desktop";
    // Fails each time; the reason comes separately, through `listRefusal`.
    callbacks.makeDefault = [] { return false; };
    callbacks.listRefusal = [refusal] { return refusal; };
    callbacks.whyNotDefault = [why] { return why; };
    gw::DefaultBrowserGuide guide(callbacks);
    guide.show();
    // Stands for the user's click, made once the guide is on screen. It is pressed only when there
    // is a refusal to show, so a scene that passes just `why` shows the guide before any click.
    if (refusal) guide.makeDefaultNow();
    gw::shots::SceneBuild build;
    build.widget = gw::shots::windowStill(guide.window());
    return build;
}

// The user's list refused at `line`, which reads `text`.
gw::AssociationFile::Result refusedLine(std::size_t line, const std::string& text,
                                        gw::AssociationFile::Result::Fault fault =
                                            gw::AssociationFile::Result::Fault::notASetting) {
    gw::AssociationFile::Result refusal;
    // A list that was read but not understood. The line, its text and the fault describe where;
    // `systemError` is not set, since no system call failed.
    refusal.outcome = gw::AssociationFile::Outcome::notParsed;
    refusal.file = "/home/user/.config/mimeapps.list";
    refusal.line = line;
    refusal.lineText = text;
    refusal.fault = fault;
    return refusal;
}

// The three bytes are the UTF-8 byte-order mark. The last escape ends at the bracket, because `[`
// is not a hex digit; a letter from a to f there would be read as part of it.
const std::string byteOrderMarked = "\xEF\xBB\xBF[Default Applications]";

}  // namespace

GW_SHOTS_SCENE("onboarding-welcome", "onboarding, step 1: welcome", [] { return onboardingAt(OnboardingStep::welcome); });
GW_SHOTS_SCENE("onboarding-honesty", "onboarding, step 2: what Glintwatch can see",
               [] { return onboardingAt(OnboardingStep::honesty); });
GW_SHOTS_SCENE("onboarding-consent", "onboarding, step 3: what Glintwatch sends",
               [] { return onboardingAt(OnboardingStep::consent); });
GW_SHOTS_SCENE("onboarding-defaultBrowser", "onboarding, step 4: make Glintwatch the default browser",
               [] { return onboardingAt(OnboardingStep::defaultBrowser); });
GW_SHOTS_SCENE("onboarding-pickBrowser", "onboarding, step 5: the browser links open in",
               [] { return onboardingAt(OnboardingStep::pickBrowser); });
GW_SHOTS_SCENE("onboarding-tryIt", "onboarding, step 6: the demonstration link",
               [] { return onboardingAt(OnboardingStep::tryIt); });
GW_SHOTS_SCENE("onboarding-ready", "onboarding, step 7: ready, with open at login",
               [] { return onboardingAt(OnboardingStep::ready); });
// Designated initializers change only the named field; the rest keep the defaults of `Desktop`, so
// this machine still has a tray.
GW_SHOTS_SCENE("onboarding-pickBrowser-none", "onboarding, step 5: no other browser installed",
               [] { return onboardingAt(OnboardingStep::pickBrowser, Desktop{.browsers = false}); });
GW_SHOTS_SCENE("onboarding-welcome-held", "onboarding, step 1: welcome while a held link waits for setup",
               [] { return onboardingAt(OnboardingStep::welcome, Desktop{.waitingLinks = 1}); });
GW_SHOTS_SCENE("onboarding-consent-held", "onboarding, step 3: what Glintwatch sends while three held links wait",
               [] { return onboardingAt(OnboardingStep::consent, Desktop{.waitingLinks = 3}); });
GW_SHOTS_SCENE("onboarding-welcome-notray", "onboarding, step 1: welcome on a desktop without a tray",
               [] { return onboardingAt(OnboardingStep::welcome, Desktop{.tray = false}); });
GW_SHOTS_SCENE("onboarding-ready-notray", "onboarding, step 7: ready on a desktop without a tray",
               [] { return onboardingAt(OnboardingStep::ready, Desktop{.tray = false}); });
GW_SHOTS_SCENE("onboarding-defaultBrowser-default", "onboarding, step 4: Glintwatch is the default already",
               [] { return onboardingAt(OnboardingStep::defaultBrowser, Desktop{.isDefault = true}); });
GW_SHOTS_SCENE("onboarding-defaultBrowser-later", "onboarding, step 4: after the guide was put away",
               [] { return onboardingAt(OnboardingStep::defaultBrowser, Desktop{.guidePutAway = true}); });
GW_SHOTS_SCENE("guide-waiting", "the default-browser guide while it waits", [] { return guideWaiting(true); });
GW_SHOTS_SCENE("guide-no-settings-app", "the default-browser guide on a desktop without a settings app",
               [] { return guideWaiting(false); });
// The refused line lacks its closing bracket, so it is neither a group header nor a key with a
// value. `refusedLine` uses its default fault, notASetting.
GW_SHOTS_SCENE("guide-list-refused", "the guide after the click, where the user's list has a line GLib refuses", [] {
    return guideWaiting(false, refusedLine(3, "[Default Applications"));
});
GW_SHOTS_SCENE("guide-list-bom", "the guide after the click, where the user's list starts with a byte-order mark", [] {
    return guideWaiting(false, refusedLine(1, byteOrderMarked, gw::AssociationFile::Result::Fault::byteOrderMark));
});
GW_SHOTS_SCENE("guide-list-key-before-group", "the guide after the click, where a key comes before any group", [] {
    return guideWaiting(false, refusedLine(1, "x-scheme-handler/https=firefox-esr.desktop",
                                           gw::AssociationFile::Result::Fault::beforeAnyGroup));
});
// Two readers of the same settings disagree: gio names Glintwatch's desktop entry and xdg names
// Firefox's. The stated cause is a carriage return. No refusal is passed, so no click is made and
// the guide is seen while it waits.
GW_SHOTS_SCENE("guide-readers-differ", "the guide while the desktop names Glintwatch and xdg-open another browser", [] {
    gw::BrowserRoleReading::Reading why;
    why.verdict = gw::BrowserRoleReading::Reading::Verdict::readersDiffer;
    why.cause = gw::BrowserRoleReading::Reading::Cause::carriageReturn;
    why.scheme = "https";
    // The same identifier that `guideWaiting` gives the guide as its own, so the guide can tell
    // that this reader already names Glintwatch.
    why.gioNames = "app.glintwatch.Glintwatch.desktop";
    why.gioLine.file = "/home/user/.config/mimeapps.list";
    why.gioLine.line = 3;
    why.gioLine.text = "x-scheme-handler/https=app.glintwatch.Glintwatch.desktop";
    why.xdg.desktopID = "firefox-esr.desktop";
    why.xdgName = "Firefox ESR";
    return guideWaiting(true, std::nullopt, why);
});
// Passes both a reading and a refusal, so the click is made and the guide has two things to
// explain at once.
GW_SHOTS_SCENE("guide-fallback", "the guide where the desktop falls back to Glintwatch and the user's list is refused", [] {
    gw::BrowserRoleReading::Reading why;
    why.verdict = gw::BrowserRoleReading::Reading::Verdict::fallback;
    why.scheme = "http";
    why.gioNames = "app.glintwatch.Glintwatch.desktop";
    return guideWaiting(true, refusedLine(1, byteOrderMarked, gw::AssociationFile::Result::Fault::byteOrderMark), why);
});
// Built by hand because `refusedLine` describes a file that was read. Here reading itself failed
// with EACCES, permission denied, so there is no line or text to quote.
GW_SHOTS_SCENE("guide-list-unreadable", "the guide after the click, where the user's list cannot be read", [] {
    gw::AssociationFile::Result refusal;
    refusal.outcome = gw::AssociationFile::Outcome::failed;
    refusal.file = "/home/user/.config/mimeapps.list";
    refusal.systemError = EACCES;
    return guideWaiting(false, refusal);
});
