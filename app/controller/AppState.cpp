/*
 * Reduces two facts, whether checking is paused and whether the browser role is held, to one
 * state, then maps that state to its texts and to the fix offered. Nothing is stored, so a state
 * is only as current as the inputs it was derived from. The fix from fixOffered goes to
 * callToAction for its label.
 */
#include "app/controller/AppState.h"

#include "stores/Localization.h"

namespace gw {

AppState deriveAppState(bool effectivePaused, bool isDefaultBrowser) {
    // Paused hides a missing browser role: (true, false) gives paused, and notDefaultBrowser shows
    // only once the pause ends.
    if (effectivePaused) return AppState::paused;
    if (!isDefaultBrowser) return AppState::notDefaultBrowser;
    return AppState::checking;
}

std::string headline(AppState state) {
    switch (state) {
    case AppState::checking: return T("Checking links");
    case AppState::paused: return T("Paused");
    case AppState::notDefaultBrowser: return T("Not your default browser");
    }
    // Reached only by a value outside the enumerators; with no default label, the compiler can
    // warn when a new state is not handled.
    return {};
}

std::string panelMessage(AppState state) {
    switch (state) {
    case AppState::checking: return T("Checking links before you open them.");
    case AppState::paused: return T("Paused \u2014 links open directly in your browser.");
    case AppState::notDefaultBrowser:
        return T("Glintwatch is not your default browser, so links don\u2019t reach it.");
    }
    return {};
}

std::optional<std::string> afterFix(AppState state) {
    switch (state) {
    case AppState::checking: return std::nullopt;
    case AppState::paused: return T("Checking starts again with the next link you click.");
    case AppState::notDefaultBrowser:
        return T("After the switch, links come to Glintwatch first \u2014 and still open in your browser like before.");
    }
    return std::nullopt;
}

std::optional<AppStateFix> fixOffered(AppState state) {
    switch (state) {
    case AppState::checking: return std::nullopt;
    case AppState::paused: return AppStateFix::resume;
    case AppState::notDefaultBrowser: return AppStateFix::makeDefaultBrowser;
    }
    return std::nullopt;
}

std::string callToAction(AppStateFix fix) {
    switch (fix) {
    case AppStateFix::makeDefaultBrowser: return T("Make Glintwatch the default browser\u2026");
    case AppStateFix::resume: return T("Resume checking");
    }
    return {};
}

}  // namespace gw
