// What a problem report carries besides the address and the description: a few facts about this
// installation (never a link) and, when the user agrees, the end of the application's own log.
// A plain value, never stored; its preview is exactly what is sent apart from the address and
// the description.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/controller/AppState.h"

namespace gw {

class ProblemReport {
public:
    using Diagnostics = std::map<std::string, std::string>;

    ProblemReport() = default;
    // Keeps only the known keys, cleans and bounds every value and the log excerpt (see
    // ReportBounds); never fails.
    ProblemReport(const Diagnostics& diagnostics, std::string_view logTail);

    const Diagnostics& diagnostics() const { return diagnostics_; }
    const std::string& logTail() const { return logTail_; }

    // One line per present key in the product's order ("<label>: <value>"), then, with a log,
    // a blank line, "Recent log" and the excerpt.
    std::string previewText() const;

    // The label a key is shown with (the key itself when it has none).
    static std::string label(std::string_view key);

    // The text of a log excerpt as a report carries it, before its bounds: every mention of the
    // home folder as "~". Not a part of a longer name ("/home/al" in "/home/alice").
    static std::string withHomeAsTilde(std::string_view text, const std::filesystem::path& home);

    bool operator==(const ProblemReport&) const = default;

private:
    Diagnostics diagnostics_;
    std::string logTail_;
};

// The facts a report and the copied diagnostics are made of, gathered by the controller.
struct ReportFacts {
    std::optional<std::string> version;  // the short version
    std::optional<std::string> build;
    std::string operatingSystem;         // PRETTY_NAME of os-release, "Linux" when unknown
    std::string hardwareModel;           // the firmware's product name, "unknown" when unknown
    bool isDefaultBrowser = false;
    std::optional<std::string> targetBrowser;      // the effective target browser's ID
    std::optional<std::string> targetBrowserName;  // its name, when it is installed
    std::string threatDataVersion;
    std::string locale;                  // the language override, else the current locale's name
    AppState state = AppState::checking;

    // "<version> (<build>)", "?" for a missing one.
    std::string appVersion() const;
    // The target browser as the user knows it and as support can find it: "<name> (<ID>)", the ID
    // alone when its name is unknown, "unset" without one.
    std::string targetBrowserText() const;
    // The report's diagnostics dictionary.
    ProblemReport::Diagnostics diagnostics() const;
    // The lines "Copy Diagnostics" puts on the clipboard, joined with line feeds.
    std::string copiedText() const;

    // PRETTY_NAME of an os-release file, unquoted; nothing when missing or empty.
    static std::optional<std::string> prettyName(const std::filesystem::path& osRelease);
    // This computer's operating system: /etc/os-release, else /usr/lib/os-release, else "Linux".
    static std::string currentOperatingSystem();
    // This computer's model identifier as the firmware reports it, else "unknown".
    static std::string hardwareModelIdentifier();
};

}  // namespace gw
