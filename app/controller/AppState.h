// The one application-wide state Glintwatch shows wherever it reports on itself, its texts, and
// the one fix offered to leave a state that needs attention.
#pragma once

#include <optional>
#include <string>

namespace gw {

enum class AppState {
    checking,           // holds the browser role and checks every link
    paused,             // the effective setting "paused": links open unchecked
    notDefaultBrowser,  // another application holds the http or https role
};

enum class AppStateFix {
    makeDefaultBrowser,  // lead the user to make Glintwatch the default browser
    resume,              // turn checking back on
};

// First match wins: paused, then not the default browser, then checking.
AppState deriveAppState(bool effectivePaused, bool isDefaultBrowser);

// Localized texts.
std::string headline(AppState state);
std::string panelMessage(AppState state);
std::optional<std::string> afterFix(AppState state);
std::optional<AppStateFix> fixOffered(AppState state);
std::string callToAction(AppStateFix fix);

}  // namespace gw
