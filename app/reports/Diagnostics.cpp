/*
 * Collects the state of this installation into one Facts value, turns that value into text lines
 * and writes them to a stream. probe chains the three steps, so nothing reaches the stream until
 * gathering and formatting are done. The formatting step reads its Facts argument rather than the
 * stores, and additionally parses and judges the built-in demonstration link. The threat lists
 * loaded while gathering are shared: they supply the suffix data for the trust list, the counts in
 * the report and the input to the demonstration verdict. Names, settings and link parts go through
 * escaped before they enter a line.
 */
#include "app/reports/Diagnostics.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include "BuildConfig.h"
#include "app/controller/AppController.h"
#include "engine/DissectedURL.h"
#include "engine/Verdict.h"
#include "engine/WebURL.h"
#include "online/flightcheck/Deployment.h"
#include "platform/AppPaths.h"
#include "platform/Interception.h"
#include "stores/AppInstallLocation.h"
#include "stores/ServerEndpoint.h"
#include "stores/TrustList.h"
#include "threatdata/ThreatDataStore.h"

namespace gw {

namespace {

std::string boolean(bool value) {
    return value ? "true" : "false";
}

// Compares text only, so symbolic links and ".." must be resolved beforehand. The character after
// the folder has to be a slash: "/usr/bin/x" is under "/usr", while "/usrlocal/x" and "/usr"
// itself are not.
bool isUnder(const std::string& path, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The desktop-file ID without ".desktop".
std::string bundleIDOf(const char* desktopID) {
    std::string id(desktopID);
    constexpr std::string_view suffix = ".desktop";
    // The strict size test leaves an ID that is nothing but ".desktop" whole instead of turning it
    // into an empty string.
    if (id.size() > suffix.size() && id.ends_with(suffix)) id.resize(id.size() - suffix.size());
    return id;
}

// Takes over the caller's reference to info and releases it, so the caller must not use info
// afterwards. Null is accepted and gives no application, which lets a GIO lookup be passed in
// directly.
std::optional<Diagnostics::Application> application(GAppInfo* info) {
    if (info == nullptr) return std::nullopt;
    Diagnostics::Application found;
    // Both strings belong to info, so they are copied into found before the unref below.
    const char* name = g_app_info_get_name(info);
    const char* id = g_app_info_get_id(info);
    if (id != nullptr) found.bundleID = bundleIDOf(id);
    // Needs bundleID to be filled in first: without a display name the ID stands in, and without
    // either the name is "?".
    found.name = name != nullptr ? name : (found.bundleID ? *found.bundleID : std::string("?"));
    g_object_unref(info);
    return found;
}

// A trust-list writer that writes nothing: the report never changes a file.
const PrivateFileIO& refusingFileIO() {
    // Static because the function returns a reference to it. Both operations report the read-only
    // file system error, so an attempted change comes back as a failure rather than as a silent
    // success.
    static const PrivateFileIO io{
        [](std::string_view, const std::filesystem::path&) -> std::optional<Error> {
            return Error::posix(EROFS);
        },
        [](const std::filesystem::path&) -> std::optional<Error> { return Error::posix(EROFS); },
    };
    return io;
}

// Decodes one UTF-8 scalar at text[at]; its length in `length`, or 0 when the bytes are not UTF-8.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
    // Plain char can be signed; without the cast a byte such as 0xC3 could turn negative and pass
    // the ASCII test below. The caller must pass an index inside the text.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Length stays 0 until the whole sequence has passed, so each early return reports a failure.
    // Callers must test the length and not the scalar, because a NUL byte decodes validly to
    // scalar 0 with length 1.
    length = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    std::size_t count = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    // The high bits of the lead byte give the sequence length and the remaining bits start the
    // scalar. For C3 A9 the lead leaves 3, and the loop computes (3 << 6) | 0x29 = 0xE9. A stray
    // continuation byte (0x80 to 0xBF) matches no pattern and fails.
    if ((lead & 0xE0) == 0xC0) {
        count = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a text cut off in the
    // middle of a sequence.
    if (at + count > text.size()) return 0;
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        scalar = (scalar << 6) | (byte(at + i) & 0x3F);
    }
    // Rejects overlong forms, surrogates and values beyond Unicode. C0 AF, for example, would
    // decode to 0x2F, a slash, but that is below the two-byte minimum of 0x80.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
    length = count;
    return scalar;
}

// Covers the C0 controls (tab and line feed included, so a value cannot start a line of its own),
// DEL and C1, the directional marks, the line and paragraph separators with the embeddings and
// overrides that follow them, and the isolates.
bool actsInsteadOfShowing(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x061C || scalar == 0x200E ||
           scalar == 0x200F || (scalar >= 0x2028 && scalar <= 0x202E) ||
           (scalar >= 0x2066 && scalar <= 0x2069);
}

}  // namespace

std::string Diagnostics::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const char32_t scalar = decode(text, at, length);
        // Only the one bad byte is escaped and decoding resumes at the next, so no input is lost.
        // A text ending in E2 82 yields "\xE2\x82": the first fails as truncated, the second as a
        // stray continuation byte.
        if (length == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X",
                          static_cast<unsigned>(static_cast<unsigned char>(text[at])));
            out += hex;
            ++at;
            continue;
        }
        // Doubling keeps the output unambiguous: a literal "\x41" in the input prints as "\\x41"
        // and cannot be mistaken for an escaped byte.
        if (scalar == U'\\') {
            out += "\\\\";
        } else if (actsInsteadOfShowing(scalar)) {
            char code[16];
            std::snprintf(code, sizeof code, "\\u{%04X}", static_cast<unsigned>(scalar));
            out += code;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string Diagnostics::stamp(const std::optional<std::chrono::sys_seconds>& date) {
    if (!date) return "(none)";
    const std::time_t seconds = static_cast<std::time_t>(date->time_since_epoch().count());
    std::tm utc{};
    // gmtime_r returns null when the year does not fit in std::tm; such a date prints like a
    // missing one instead of formatting a zeroed structure.
    if (gmtime_r(&seconds, &utc) == nullptr) return "(none)";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Diagnostics::Location Diagnostics::locationOf(const std::filesystem::path& executable,
                                              const std::filesystem::path& homeDirectory) {
    // The install rules decide first; only an eligible placement goes on to be told apart by
    // folder. The other three map straight to their report values without touching the path again.
    switch (AppInstallLocation::placement(executable, homeDirectory)) {
        case AppInstallLocation::Placement::eligible: break;
        case AppInstallLocation::Placement::buildTree: return Location::buildTree;
        case AppInstallLocation::Placement::temporary: return Location::temporary;
        case AppInstallLocation::Placement::outside: return Location::elsewhere;
    }
    std::error_code error;
    // Resolves symbolic links, so a link elsewhere that points into /opt is reported as /opt.
    // canonical needs the file to exist; the error code overload turns a failure into "elsewhere"
    // instead of an exception.
    const std::string real = std::filesystem::canonical(executable, error).string();
    if (error) return Location::elsewhere;
    if (isUnder(real, "/usr")) return Location::usr;
    if (isUnder(real, "/opt")) return Location::opt;
    // Reached by elimination and not by a test of its own. If another folder ever becomes
    // eligible, it needs a case above or it will be reported as ~/.local.
    return Location::userLocal;
}

Diagnostics::Facts Diagnostics::gather() {
    Facts facts;
    facts.version = build::version;
    facts.build = build::buildNumber;
    facts.location = locationOf(AppInstallLocation::launcherExecutable(), AppPaths::home());

    if (const auto endpoint = ServerEndpoint::resolveQuietly({})) facts.site = endpoint->baseURL();
    // Separates two reasons for having no site: a server setting that yields no endpoint is
    // refused, whereas an empty setting means that the build names none.
    facts.siteRefused = !facts.site && build::licenseServer[0] != '\0';
    const FlightCheckDeployment::Reading deployment = FlightCheckDeployment::read(FlightCheckDeployment::embedded());
    if (deployment.deployment) facts.scanner = deployment.deployment->scannerOrigin;
    facts.scannerRefused = deployment.refusal.has_value();

    facts.holdsRole = Interception::isDefaultBrowser();
    facts.currentHolder = application(g_app_info_get_default_for_uri_scheme("https"));

    facts.settings = Settings::load(Settings::url(), false);
    // The ID is checked before it is used to build a desktop-file name. An ID that fails the
    // check, or that GIO cannot find, leaves targetBrowserName unset, and the report then prints
    // it as not found.
    if (const auto& target = facts.settings.settings.targetBrowserBundleID;
        target && isDesktopFileID(*target)) {
        const std::string desktopID = *target + ".desktop";
        // The lookup returns null for an application that is not installed; the cast passes null
        // through and application turns it into an empty result.
        if (auto found = application(G_APP_INFO(g_desktop_app_info_new(desktopID.c_str())))) {
            facts.targetBrowserName = found->name;
        }
    }

    auto lists = std::make_shared<const ThreatLists>(ThreatData::load(false));
    // Built while lists still holds the pointer, since the move below empties it. That move hands
    // over ownership only; the ThreatLists object, and with it the suffix data used here, stays
    // where it is.
    TrustList trust(lists->psl(), TrustList::url(), refusingFileIO(), false);
    facts.trustedCount = trust.entries().size();
    facts.trusted = std::make_shared<const TrustSnapshot>(trust.snapshot());
    facts.lists = std::move(lists);
    return facts;
}

std::vector<std::string> Diagnostics::report(const Facts& facts) {
    // write adds a line feed to each entry, so an entry that ends in one is followed by a blank
    // line, and an entry that begins with one is preceded by it.
    std::vector<std::string> lines = {
        "Glintwatch probe\n",
        "Read-only and offline: this prints local state, changes nothing,",
        "and sends nothing.\n",
        "APP",
    };

    // Only when both values are absent is the copy described as having no version. With one
    // present the missing half prints as "?", for example "1.0 (?)".
    if (!facts.version && !facts.build) {
        lines.push_back("  version: (no version information — running outside an installed copy)");
    } else {
        lines.push_back("  version: " + escaped(facts.version.value_or("?")) + " (" +
                        escaped(facts.build.value_or("?")) + ")");
    }
    switch (facts.location) {
        case Location::userLocal:
            lines.push_back("  install location: ~/.local");
            break;
        case Location::usr:
            lines.push_back("  install location: /usr");
            break;
        case Location::opt:
            lines.push_back("  install location: /opt");
            break;
        // The three cases outside an install folder print a warning in place of the path, which
        // could reveal the user's name or folders. The build tree and "elsewhere" share the
        // location line and differ in the reason given.
        case Location::buildTree:
            lines.insert(lines.end(), {
                                          "  install location: outside an install folder (path redacted)",
                                          "  WARNING: a build tree registered as the default browser stops",
                                          "  answering after the next rebuild. Install Glintwatch into",
                                          "  ~/.local or /usr and grant the role from there.",
                                      });
            break;
        case Location::temporary:
            lines.insert(lines.end(), {
                                          "  install location: a temporary folder (path redacted)",
                                          "  WARNING: the system empties temporary folders; a copy there",
                                          "  registered as the default browser then stops answering. Install",
                                          "  Glintwatch in a folder that lasts and grant the role from there.",
                                      });
            break;
        case Location::elsewhere:
            lines.insert(lines.end(), {
                                          "  install location: outside an install folder (path redacted)",
                                          "  WARNING: a copy registered as the default browser from here stops",
                                          "  answering once it is moved or deleted. Install Glintwatch into",
                                          "  ~/.local or /usr and grant the role from there.",
                                      });
            break;
    }

    // Which deployment this build reaches, so that a build made before the deployment changed shows.
    if (facts.site) {
        lines.push_back("  site: " + escaped(*facts.site));
    } else {
        lines.push_back(facts.siteRefused ? "  site: (refused — this build's server setting is not usable)"
                                          : "  site: (none — this build names no server)");
    }
    if (facts.scanner) {
        lines.push_back("  scanner: " + escaped(*facts.scanner));
    } else {
        lines.push_back(facts.scannerRefused ? "  scanner: (refused — this build's Flight Check deployment is not usable)"
                                             : "  scanner: (none — this build carries no Flight Check deployment)");
    }

    lines.push_back("\nDEFAULT BROWSER");
    lines.push_back("  Glintwatch holds the role: " + boolean(facts.holdsRole));
    if (!facts.currentHolder) {
        lines.push_back("  current holder: (none registered for https)");
    } else {
        lines.push_back("  current holder: " + escaped(facts.currentHolder->name) + " (" +
                        (facts.currentHolder->bundleID ? escaped(*facts.currentHolder->bundleID)
                                                       : std::string("unknown desktop id")) +
                        ")");
    }

    const Settings& settings = facts.settings.settings;
    lines.push_back("");
    lines.push_back(facts.settings.fileWasMissing ? "SETTINGS (first run — none saved)"
                                                  : "SETTINGS (saved locally; path redacted)");
    // Three outcomes: no choice saved, a choice whose name was found while gathering, and a choice
    // without a name. The missing name is the only sign of a browser that is not installed, so
    // Facts built by hand must set it.
    if (!settings.targetBrowserBundleID) {
        lines.push_back("  target browser: (not chosen)");
    } else if (facts.targetBrowserName) {
        lines.push_back("  target browser: " + escaped(*settings.targetBrowserBundleID) + " — " +
                        escaped(*facts.targetBrowserName) + " (installed)");
    } else {
        lines.push_back("  target browser: " + escaped(*settings.targetBrowserBundleID) +
                        " — NOT FOUND on disk; links fall back to your system's fallback browser");
    }
    lines.push_back("  paused: " + boolean(settings.paused));
    lines.push_back("  hold shorteners: " + boolean(settings.holdShorteners));
    lines.push_back("  show source app: " + boolean(settings.showSourceApp));
    lines.push_back("  history retention: " + std::to_string(settings.historyRetentionDays) + " days" +
                    (settings.historyRetentionDays == 0 ? " (history is off)" : ""));
    lines.push_back("  suggest cloud check: " + boolean(settings.suggestCloudCheck));
    lines.push_back(
        "  appearance: " + escaped(settings.appearance) + "   language override: " +
        (settings.languageOverride ? escaped(*settings.languageOverride) : std::string("(follows Linux)")));

    // Facts without lists are reported as if the lists were empty, so the code below needs no null
    // checks.
    const ThreatLists& lists = facts.lists ? *facts.lists : ThreatLists::empty();
    lines.push_back("");
    lines.push_back("THREAT DATA");
    lines.push_back("  version: " + escaped(lists.version()) + "   date: " + stamp(lists.date()));
    lines.push_back("  bad domains: " + std::to_string(lists.badDomains().size()) +
                    "   shorteners: " + std::to_string(lists.shorteners().size()) +
                    "   brands: " + std::to_string(lists.brands().size()));
    // All three lists must be empty for this notice; one missing list shows only as a zero in the
    // counts above.
    if (lists.badDomains().empty() && lists.shorteners().empty() && lists.brands().empty()) {
        lines.insert(lines.end(), {
                                      "  EMPTY: the list checks can find nothing until threat data is",
                                      "  installed (the structural checks — userinfo, IP hosts,",
                                      "  confusables — still run).",
                                  });
    }

    lines.push_back("\nWOULD A CLICKED LINK BE CHECKED RIGHT NOW?");
    // Pause is tested before the role, so a paused copy that also lacks the role gives only the
    // paused answer.
    if (settings.paused) {
        lines.push_back("  no — paused; links open directly in the target browser");
    } else if (!facts.holdsRole) {
        lines.push_back("  links never arrive — another app holds the default-browser role");
        lines.push_back("  (a link that did reach Glintwatch would still be checked)");
    } else {
        lines.push_back("  yes — links are checked before they open");
    }

    const std::string demo = AppController::demonstrationLink;
    lines.push_back("");
    lines.push_back("DEMO DISSECTION (" + demo + ")");
    lines.push_back("  trusted domains on file: " + std::to_string(facts.trustedCount));
    const std::optional<WebURL> parsed = WebURL::parse(demo);
    if (!parsed) {
        lines.push_back("  DISSECTION FAILED — the engine could not parse its own demo URL;");
        lines.push_back("  this build is broken, report it");
        // Ends the report early but keeps the lines gathered so far, because the sections below
        // need a parsed link.
        return lines;
    }
    const DissectedURL link = DissectedURL::dissect(*parsed, lists.psl());
    lines.push_back("  host: " + escaped(link.host));
    // Shown only when it differs from the plain host, so an ordinary ASCII host is not printed
    // twice.
    if (link.unicodeHost != link.host) lines.push_back("  unicode host: " + escaped(link.unicodeHost));
    lines.push_back("  registrable domain: " +
                    (link.registrableDomain ? escaped(*link.registrableDomain) : "(none)"));
    lines.push_back("  userinfo: " + (link.userInfo ? escaped(*link.userInfo) : "(none)"));

    // A named local, because trusted may refer to it until the decide call is done. It makes Facts
    // without a trust snapshot behave as if no domain were trusted.
    const TrustSnapshot nothingTrusted({});
    const TrustQuery& trusted =
        facts.trusted ? *facts.trusted : static_cast<const TrustQuery&>(nothingTrusted);
    const auto signals = Verdict::decide(link, trusted, lists, settings.holdShorteners, true);
    // An absent result means the link opens without being held; a present one carries the signals
    // listed below.
    if (!signals) {
        lines.push_back("  verdict: opens quietly (its domain is on the trusted list)");
        return lines;
    }
    lines.push_back("  verdict: held for review — " + std::to_string(signals->size()) +
                    (signals->size() == 1 ? " signal" : " signals"));
    for (const Signal& signal : *signals) {
        lines.push_back("    [" + std::string(Signal::name(signal.kind)) + "] " +
                        escaped(signal.explanation));
        if (signal.detail) lines.push_back("        detail: " + escaped(*signal.detail));
    }
    return lines;
}

// Stops at the first failure, which can leave part of the report written. Lines go out by size and
// not up to a NUL, so their whole content is written.
bool Diagnostics::write(const std::vector<std::string>& lines, std::FILE* out) {
    for (const std::string& line : lines) {
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fputc('\n', out) == EOF)
            return false;
    }
    // Output is buffered, so a full disk may show only at the flush; without it the function could
    // report success for text that never arrived.
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}

bool Diagnostics::probe(std::FILE* out) {
    return write(report(gather()), out);
}

}  // namespace gw
