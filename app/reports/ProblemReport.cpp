/*
 * Builds the facts and log excerpt that a problem report carries, along with the texts that show
 * or copy them. ReportFacts turns gathered values into a map of keys to values; the ProblemReport
 * constructor filters, cleans and bounds that map and the log once, so previewText only has to lay
 * out what is stored. copiedText takes a separate path and joins its lines straight from the
 * facts. The constructor does not shorten home paths, so withHomeAsTilde has to be applied to a
 * log before it is passed in.
 */
#include "app/reports/ProblemReport.h"

#include <array>
#include <fstream>

#include "app/reports/ReportBounds.h"
#include "platform/OsRelease.h"
#include "stores/Localization.h"
#include "stores/MacModel.h"
#include "stores/Product.h"

namespace gw {

namespace {

// A value as a report keeps it: controls as spaces, trimmed, cut to the bounds, trimmed again
// (a cut can end on a space); empty when nothing is left.
std::string cleanedValue(std::string_view value) {
    // Controls are replaced before the first trim so that those at either end become spaces the
    // trim can remove and do not use up the length limits.
    const std::string clean = ReportBounds::trimmed(ReportBounds::controlsAsSpaces(value));
    return ReportBounds::trimmed(
        ReportBounds::prefix(clean, ReportBounds::diagnosticMaximumCharacters, ReportBounds::diagnosticMaximumBytes));
}

// The excerpt as a report keeps it: trimmed, and when over a bound the marker, a line feed and
// as much of the end as fits with them within the bounds.
std::string boundedLog(std::string_view logTail) {
    // Ill-formed bytes become U+FFFD here, so the excerpt is always valid UTF-8.
    const std::string text = ReportBounds::trimmed(logTail);
    // Characters and bytes are limited separately, since a text in a non-Latin script can be
    // within one limit and over the other.
    const std::size_t characters = ReportBounds::characterCount(text);
    if (characters <= ReportBounds::logExcerptCharacters && text.size() <= ReportBounds::logMaximumBytes) return text;
    // The marker is translated, so its size is measured and not assumed. Untranslated, with its
    // line feed, it is 24 characters but 28 bytes, as each ellipsis takes three bytes.
    const std::string head = T("\u2026earlier lines trimmed\u2026") + "\n";
    const std::size_t headCharacters = ReportBounds::characterCount(head);
    // The sizes are unsigned: without the comparison, a marker longer than the limit would wrap
    // the subtraction to a huge allowance. Here it leaves no room instead.
    const std::size_t roomCharacters =
        ReportBounds::logExcerptCharacters > headCharacters ? ReportBounds::logExcerptCharacters - headCharacters : 0;
    const std::size_t roomBytes =
        ReportBounds::logMaximumBytes > head.size() ? ReportBounds::logMaximumBytes - head.size() : 0;
    return head + ReportBounds::trimmed(ReportBounds::suffix(text, roomCharacters, roomBytes));
}

// Tells whether a character after the home folder belongs to a longer file name. Bytes from 0x80
// up count as well, so an accented letter continues a name, and so does a dot: "/home/al.bak" is
// not a mention of "/home/al".
bool continuesName(char next) {
    const auto byte = static_cast<unsigned char>(next);
    return byte >= 0x80 || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
           (next >= '0' && next <= '9') || next == '-' || next == '_' || next == '.';
}

}  // namespace

ProblemReport::ProblemReport(const Diagnostics& diagnostics, std::string_view logTail) {
    for (const auto& [key, value] : diagnostics) {
        if (!Product::isReportField(key)) continue;
        std::string cleaned = cleanedValue(value);
        // A value that is blank after cleaning is left out altogether, so the preview has no label
        // without a value.
        if (!cleaned.empty()) diagnostics_.emplace(key, std::move(cleaned));
    }
    logTail_ = boundedLog(logTail);
}

std::string ProblemReport::label(std::string_view key) {
    // Fixed, never localized: the preview names the facts as support reads them.
    static const std::array<std::pair<std::string_view, std::string_view>, 7> labels = {{
        {"app", "App"},
        {"macos", "Linux"},
        {"mac_model", "Computer"},
        {"default_handler", "Default link handler"},
        {"target_browser", "Your browser"},
        {"threat_data", "Threat data version"},
        {"locale", "App language"},
    }};
    // Only the displayed text is mapped, and the stored key stays as it is: "macos" is shown as
    // "Linux".
    for (const auto& [known, text] : labels) {
        if (known == key) return std::string(text);
    }
    return std::string(key);
}

std::string ProblemReport::previewText() const {
    std::string preview;
    // Walks the product's order because the map itself iterates alphabetically by key. A key
    // missing from that order would be stored but not shown.
    for (std::string_view key : Product::reportFieldOrder) {
        const auto found = diagnostics_.find(std::string(key));
        if (found == diagnostics_.end()) continue;
        if (!preview.empty()) preview += "\n";
        preview += label(key) + ": " + found->second;
    }
    if (!logTail_.empty()) preview += "\n\n" + T("Recent log") + "\n" + logTail_;
    return preview;
}

std::string ProblemReport::withHomeAsTilde(std::string_view text, const std::filesystem::path& home) {
    std::string folder = home.string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A home of "/" would match every slash in the text. An empty one would match at each position
    // without advancing, and the loop below would never end.
    if (folder.size() <= 1) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t found = text.find(folder, at);
        if (found == std::string_view::npos) break;
        const std::size_t end = found + folder.size();
        out.append(text.substr(at, found - at));
        // With the home "/home/al", the text "/home/al/x /home/alice" becomes "~/x /home/alice":
        // the slash ends the first name, the "i" continues the second.
        if (end < text.size() && continuesName(text[end])) {
            out.append(folder);
        } else {
            out.push_back('~');
        }
        // Moves past the match whether or not it was replaced, so a folder left in place is not
        // found again.
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

// MARK: Facts

std::string ReportFacts::appVersion() const {
    return version.value_or("?") + " (" + build.value_or("?") + ")";
}

std::string ReportFacts::targetBrowserText() const {
    if (!targetBrowser) return "unset";
    // A name made only of blanks counts as unknown, which avoids an entry that begins with empty
    // space before the ID.
    if (!targetBrowserName || ReportBounds::trimmed(*targetBrowserName).empty()) return *targetBrowser;
    return *targetBrowserName + " (" + *targetBrowser + ")";
}

// The keys have to be ones Product::isReportField accepts, or the ProblemReport constructor drops
// the entry silently. Values are passed on raw, as cleaning happens there.
ProblemReport::Diagnostics ReportFacts::diagnostics() const {
    return {
        {"app", appVersion()},
        {"macos", operatingSystem},
        {"mac_model", hardwareModel},
        {"default_handler", isDefaultBrowser ? "Glintwatch" : "other"},
        {"target_browser", targetBrowserText()},
        {"threat_data", threatDataVersion},
        {"locale", locale},
    };
}

std::string ReportFacts::copiedText() const {
    const std::vector<std::string> lines = {
        "Glintwatch " + appVersion(),
        "Linux " + operatingSystem,
        "mac_model: " + hardwareModel,
        std::string("default_handler: ") + (isDefaultBrowser ? "Glintwatch" : "someone else"),
        "target_browser: " + targetBrowserText(),
        "threat_data: " + threatDataVersion,
        "state: " + panelMessage(state),
    };
    // The separator depends on text being non-empty, which holds from the second line on because
    // the first starts with fixed words.
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

std::optional<std::string> ReportFacts::prettyName(const std::filesystem::path& osRelease) {
    std::optional<std::string> name = OsRelease::prettyName(osRelease);
    // The report cleans and bounds the value; here it only has to say something.
    if (!name || ReportBounds::trimmed(*name).empty()) return std::nullopt;
    return name;
}

std::string ReportFacts::currentOperatingSystem() {
    // The first file with a usable name wins; one that is missing or has a blank name falls
    // through to the next.
    for (const std::filesystem::path& file : OsRelease::files) {
        if (auto name = prettyName(file)) return *name;
    }
    return "Linux";
}

std::string ReportFacts::hardwareModelIdentifier() {
    return MacModel::readIdentifier().value_or("unknown");
}

}  // namespace gw
