/*
 * Maps each onboarding step to its fixed words, symbol name and log name, with no state of its
 * own. Most texts depend on the step alone; the welcome, default-browser and ready bodies also
 * depend on flags the caller passes in. body() is the general entry and hands two steps on to
 * defaultBrowserBody() and readyBody(), which a caller that knows the current role calls directly.
 * Since nothing is remembered, a page already on screen changes only when its text is asked for
 * again.
 */
#include "ui/setup/OnboardingStep.h"

#include "stores/Localization.h"
#include "ui/kit/WindowText.h"

namespace gw::OnboardingSteps {

namespace {

// The paragraphs are joined after each has been through text(), so each is looked up separately
// and the blank line between them is not part of either string.
QString paragraphs(const QString& first, const QString& second) { return first + QStringLiteral("\n\n") + second; }

}  // namespace

// Relies on the enumerators counting up from 0 in page order: tryIt is 5, so it gives 6.
// Reordering the enum renumbers the pages.
int number(OnboardingStep step) { return int(step) + 1; }

// These are plain literals that do not go through text(), so logs and screenshots read the same in
// any language. The switch has no default, which lets a compiler that checks enum switches point
// out a step without a name; the last return serves only a value outside the enum.
const char* name(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome: return "welcome";
    case OnboardingStep::honesty: return "honesty";
    case OnboardingStep::consent: return "consent";
    case OnboardingStep::defaultBrowser: return "defaultBrowser";
    case OnboardingStep::pickBrowser: return "pickBrowser";
    case OnboardingStep::tryIt: return "tryIt";
    case OnboardingStep::ready: return "ready";
    }
    return "welcome";
}

QString tagline() { return text("Every link, checked before it opens"); }

QString title(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome: return tagline();
    case OnboardingStep::honesty: return text("What Glintwatch can see");
    case OnboardingStep::consent: return text("What Glintwatch sends");
    case OnboardingStep::defaultBrowser: return text("Make Glintwatch your default browser");
    case OnboardingStep::pickBrowser: return text("Which browser should links open in?");
    case OnboardingStep::tryIt: return text("Try it on a suspicious link");
    // The escape is the curly apostrophe. A straight one would hand text() a different string to
    // look up.
    case OnboardingStep::ready: return text("You\u2019re set");
    }
    return {};
}

// Symbol names are identifiers, not words to translate. A value outside the enum gives an empty
// name, which ImageView counts as no content.
QString symbol(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome: return QStringLiteral("link");
    case OnboardingStep::honesty: return QStringLiteral("eye");
    case OnboardingStep::consent: return QStringLiteral("list.bullet.rectangle");
    case OnboardingStep::defaultBrowser: return QStringLiteral("macwindow");
    case OnboardingStep::pickBrowser: return QStringLiteral("globe");
    case OnboardingStep::tryIt: return QStringLiteral("magnifyingglass");
    case OnboardingStep::ready: return QStringLiteral("checkmark.circle");
    }
    return {};
}

// trayShown matters to the welcome and ready steps only; the others read the same either way. The
// two welcome sentences differ just in the word "tray", so an edit to one belongs in the other as
// well.
QString body(OnboardingStep step, bool trayShown) {
    switch (step) {
    case OnboardingStep::welcome:
        // With a tray it is a tray utility; without one there is no icon to speak of: the same
        // sentence without it.
        return paragraphs(
            trayShown
                ? text("Glintwatch is a small tray utility that looks at web links your desktop sends to Glintwatch \u2014 "
                       "including links from email, chat, and PDFs \u2014 before your browser opens them. A look-alike "
                       "name, a disguised address or a link that is not what it claims to be is held for review; "
                       "everything else opens quietly in the browser you already use.")
                : text("Glintwatch is a small utility that looks at web links your desktop sends to Glintwatch \u2014 "
                       "including links from email, chat, and PDFs \u2014 before your browser opens them. A look-alike "
                       "name, a disguised address or a link that is not what it claims to be is held for review; "
                       "everything else opens quietly in the browser you already use."),
            text("Setup is one setting and one choice, and you\u2019re done."));
    case OnboardingStep::honesty:
        return paragraphs(text("Most Linux apps hand web links to the default browser, so they reach Glintwatch first "
                               "\u2014 including email, chat, PDFs, and documents."),
                          text("Some apps can instead open links in a built-in browser or use their own browser "
                               "setting. Those links may not reach Glintwatch. Settings shows the known coverage "
                               "gaps; Glintwatch never claims to check a link Linux did not deliver."));
    // The word "below" counts on the consent card lying under the body. OnboardingLayout gives
    // this body at most 200 - 14 - 116 = 70 in height, so there is little room for a longer text.
    case OnboardingStep::consent:
        return text("Glintwatch\u2019s server hears from this app for exactly the requests below \u2014 and no request "
                    "fires before you have seen this list.");
    // The role is not known here, so the text assumes Glintwatch does not hold it. A caller that
    // knows better asks defaultBrowserBody() itself.
    case OnboardingStep::defaultBrowser: return defaultBrowserBody(false);
    case OnboardingStep::pickBrowser:
        return paragraphs(text("Every link Glintwatch checks is handed straight to this browser. If another browser "
                               "held the default role until a moment ago, it is already selected below."),
                          text("You can change this any time in Settings."));
    // In a web address, what stands before the "@" is user information and the host comes after
    // it; names under .example are reserved and belong to no real site. The text names both parts,
    // so it is true only of a demo link built the same way.
    case OnboardingStep::tryIt:
        return paragraphs(text("This link claims to be paypal.com, but everything before the \u201c@\u201d is a "
                               "costume: it really points at account-review.example, a name that cannot resolve, so "
                               "nothing is contacted."),
                          text("Glintwatch treats it exactly like a real click and holds it for review \u2014 the "
                               "same page you would see on a real suspicious link."));
    // As with the default-browser step, this is the wording for when the role is not held.
    case OnboardingStep::ready: return readyBody(false, trayShown);
    }
    return {};
}

// The reason for needing the role opens both versions; the flag picks only the second paragraph.
// Both promise that links open in the browser picked next, which holds because pickBrowser follows
// this step in the enum.
QString defaultBrowserBody(bool isDefaultBrowser) {
    const QString why = text("Checking a link before it opens means Linux must hand clicked links to Glintwatch "
                             "first, and its only mechanism for that is the default-browser role.");
    if (isDefaultBrowser) {
        return paragraphs(why, text("Glintwatch is your default browser already, so there is nothing to change here. "
                                    "It doesn\u2019t render pages and doesn\u2019t want to \u2014 every link still "
                                    "opens in the browser you\u2019ll pick next."));
    }
    return paragraphs(why, text("Glintwatch is not your default browser yet. That sounds bigger than it is: Glintwatch "
                                "doesn\u2019t render pages and doesn\u2019t want to \u2014 every link still opens in the "
                                "browser you\u2019ll pick next. The next button opens a short guide that walks you "
                                "through the one setting to change, and ticks itself the moment you do."));
}

// Two flags give four texts. The role picks the lead, and the tray decides where the user is sent:
// with neither role nor tray, the lead points to Glintwatch's window and the second paragraph to
// the application menu. The lead for a held role is the same in both branches and has to be kept
// the same by hand.
QString readyBody(bool isDefaultBrowser, bool trayShown) {
    if (!trayShown) {
        // No tray shows an icon on this desktop: say how to reach Glintwatch instead.
        const QString lead =
            isDefaultBrowser
                ? text("Glintwatch is checking links now: the next link you click outside a browser opens quietly, "
                       "or is held for review.")
                : text("Links are not reaching Glintwatch yet \u2014 it is not your default browser. Glintwatch\u2019s "
                       "window says so and offers the fix whenever you are ready.");
        return paragraphs(lead, text("Your desktop shows no tray icon for Glintwatch. Open Glintwatch from your "
                                     "application menu, or run glintwatch, any time to pause checking, trust a "
                                     "domain, or see what was held for review."));
    }
    const QString lead =
        isDefaultBrowser
            ? text("Glintwatch is checking links now: the next link you click outside a browser opens quietly, or "
                   "is held for review.")
            : text("Links are not reaching Glintwatch yet \u2014 it is not your default browser. The tray icon\u2019s "
                   "panel says so and offers the fix whenever you are ready.");
    return paragraphs(lead, text("Everything else lives in the tray icon, which is up now. Click it any time to "
                                 "pause checking, trust a domain, or see what was held for review."));
}

QString primaryTitle(OnboardingStep step) {
    switch (step) {
    case OnboardingStep::welcome: return text("Get Started");
    case OnboardingStep::defaultBrowser: return text("Make Glintwatch Default");
    case OnboardingStep::ready: return text("Done");
    // Covers honesty, consent, pickBrowser and tryIt. A step added to the enum would also get this
    // title, without a compiler warning.
    default: return text("Continue");
    }
}

}  // namespace gw::OnboardingSteps
