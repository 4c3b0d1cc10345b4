// The diagnostic report: its lines for each state, escaping of outside values, and the real
// program run in an empty home, which must print the report and leave every file as it was.
#include "app/reports/Diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/platform/DesktopSandbox.h"
#include "engine/Signal.h"
#include "stores/TrustList.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

// Compares whole elements, so the expected text needs its two leading spaces and the exact escaped
// form; a substring does not match.
bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines after `heading` up to the next empty line.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& heading) {
    // The heading must equal a whole element of the report, including the newline some headings
    // start with: "\nDEFAULT BROWSER" is found, "DEFAULT BROWSER" is not. A heading that is absent
    // gives an empty result, the same as a heading with nothing under it.
    auto at = std::find(lines.begin(), lines.end(), heading);
    std::vector<std::string> out;
    if (at == lines.end()) return out;
    // Only lines indented by a space belong to a section, so the next heading ends it even when no
    // empty line stands between them. The empty() test has to come before front(), which is
    // undefined on an empty string.
    for (++at; at != lines.end() && !at->empty() && at->front() == ' '; ++at) out.push_back(*at);
    return out;
}

// The healthy starting state: a local install that holds the role, with saved settings. Fields not
// set here, such as the site, the trusted list and the target browser's name, keep their defaults,
// and each test changes just what it is about.
Diagnostics::Facts baseFacts() {
    Diagnostics::Facts facts;
    facts.version = "1.2.0";
    facts.build = "42";
    facts.location = Diagnostics::Location::userLocal;
    facts.holdsRole = true;
    facts.currentHolder = Diagnostics::Application{"Glintwatch", std::string("app.glintwatch.Glintwatch")};
    facts.settings.fileWasMissing = false;
    return facts;
}

TEST(DiagnosticsReport, TitleApplicationAndRoleLines) {
    Diagnostics::Facts facts = baseFacts();
    auto lines = Diagnostics::report(facts);
    ASSERT_GE(lines.size(), 6u);
    // An element can carry its own newline, which prints as an empty line after it. The indices
    // below therefore count elements of the report, not printed lines.
    EXPECT_EQ(lines[0], "Glintwatch probe\n");
    EXPECT_EQ(lines[1], "Read-only and offline: this prints local state, changes nothing,");
    EXPECT_EQ(lines[2], "and sends nothing.\n");
    EXPECT_EQ(lines[3], "APP");
    EXPECT_EQ(lines[4], "  version: 1.2.0 (42)");
    EXPECT_EQ(lines[5], "  install location: ~/.local");
    EXPECT_EQ(section(lines, "\nDEFAULT BROWSER"),
              (std::vector<std::string>{"  Glintwatch holds the role: true",
                                        "  current holder: Glintwatch (app.glintwatch.Glintwatch)"}));
    EXPECT_EQ(section(lines, "\nWOULD A CLICKED LINK BE CHECKED RIGHT NOW?"),
              std::vector<std::string>{"  yes — links are checked before they open"});

    // Without a build number the version keeps its parentheses and shows a question mark. A
    // location that draws a warning puts it right after the location line, at index 6.
    facts.build.reset();
    facts.location = Diagnostics::Location::buildTree;
    facts.currentHolder.reset();
    lines = Diagnostics::report(facts);
    EXPECT_EQ(lines[4], "  version: 1.2.0 (?)");
    EXPECT_EQ(lines[5], "  install location: outside an install folder (path redacted)");
    EXPECT_EQ(lines[6], "  WARNING: a build tree registered as the default browser stops");
    EXPECT_TRUE(has(lines, "  current holder: (none registered for https)"));

    // Only a build tree is called one: a temporary folder, or any other place, says what it is.
    facts.location = Diagnostics::Location::temporary;
    lines = Diagnostics::report(facts);
    EXPECT_EQ(lines[5], "  install location: a temporary folder (path redacted)");
    EXPECT_EQ(lines[6], "  WARNING: the system empties temporary folders; a copy there");
    // A build tree and any other place share the same location line, so only the warning at index
    // 6 tells the two apart.
    facts.location = Diagnostics::Location::elsewhere;
    lines = Diagnostics::report(facts);
    EXPECT_EQ(lines[5], "  install location: outside an install folder (path redacted)");
    EXPECT_EQ(lines[6], "  WARNING: a copy registered as the default browser from here stops");
    // Searches the whole report rather than the two lines checked above, so a mention of a build
    // tree in another section would fail as well.
    for (const auto location : {Diagnostics::Location::temporary, Diagnostics::Location::elsewhere}) {
        facts.location = location;
        for (const std::string& line : Diagnostics::report(facts)) {
            EXPECT_EQ(line.find("build tree"), std::string::npos) << line;
        }
    }
}

// The site and the scanner the build carries close the application section, so that a copy built
// before its deployment changed can be told from one built after.
TEST(DiagnosticsReport, NamesTheSiteAndScannerTheBuildCarries) {
    // A missing value has two meanings, separated by the flag: nullopt with false reads as "none",
    // nullopt with true as "refused".
    struct Case {
        std::optional<std::string> site;
        bool siteRefused;
        std::optional<std::string> scanner;
        bool scannerRefused;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"https://127.0.0.1:8443", false, "https://127.0.0.1:8444", false,
         {"  site: https://127.0.0.1:8443", "  scanner: https://127.0.0.1:8444"}},
        {std::nullopt, false, std::nullopt, false,
         {"  site: (none — this build names no server)",
          "  scanner: (none — this build carries no Flight Check deployment)"}},
        {std::nullopt, true, std::nullopt, true,
         {"  site: (refused — this build's server setting is not usable)",
          "  scanner: (refused — this build's Flight Check deployment is not usable)"}},
    };
    for (const Case& scenario : cases) {
        Diagnostics::Facts facts = baseFacts();
        facts.site = scenario.site;
        facts.siteRefused = scenario.siteRefused;
        facts.scanner = scenario.scanner;
        facts.scannerRefused = scenario.scannerRefused;
        const auto lines = Diagnostics::report(facts);
        const auto application = section(lines, "APP");
        // Keeps end() - 2 below from reaching before the start of the section.
        ASSERT_GE(application.size(), 2u);
        // Counted from the end because the number of lines before these two varies: some install
        // locations add warning lines.
        EXPECT_EQ(std::vector<std::string>(application.end() - 2, application.end()), scenario.expected);
    }
}

// A copy installed into the ~/.local of a temporary home is in a temporary folder; this test
// program is in a build tree.
TEST(DiagnosticsReport, LocationNamesTheRealReason) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path home = std::filesystem::path(folder.path().toStdString()) / "home";
    const std::filesystem::path launcher = home / ".local/bin/glintwatch";
    std::filesystem::create_directories(launcher.parent_path());
    // The file has to exist because canonical() on the next line throws for a path that does not.
    std::ofstream(launcher) << "#!/bin/sh\n";
    // Symbolic links are resolved before the prefix is compared. With TMPDIR set to /var/tmp, for
    // example, the folder is not below /tmp/ and the expectation would not apply, so the test is
    // skipped.
    if (!std::filesystem::canonical(launcher).native().starts_with("/tmp/")) GTEST_SKIP() << "temporary files are elsewhere";
    // The path fits two answers, the ~/.local of the given home and a temporary folder; the
    // temporary folder has to win.
    EXPECT_EQ(Diagnostics::locationOf(launcher, home), Diagnostics::Location::temporary);
    EXPECT_EQ(Diagnostics::locationOf(std::filesystem::read_symlink("/proc/self/exe"), home),
              Diagnostics::Location::buildTree);
}

TEST(DiagnosticsReport, WouldALinkBeChecked) {
    struct Case {
        bool paused;
        bool holdsRole;
        std::vector<std::string> expected;
    };
    // All four combinations of the two flags. Pausing outranks the role: both paused rows expect
    // the same line, and the role matters only when links are being checked.
    const std::vector<Case> cases = {
        {true, false, {"  no — paused; links open directly in the target browser"}},
        {true, true, {"  no — paused; links open directly in the target browser"}},
        {false,
         false,
         {"  links never arrive — another app holds the default-browser role",
          "  (a link that did reach Glintwatch would still be checked)"}},
        {false, true, {"  yes — links are checked before they open"}},
    };
    for (const Case& c : cases) {
        Diagnostics::Facts facts = baseFacts();
        facts.settings.settings.paused = c.paused;
        facts.holdsRole = c.holdsRole;
        // The two digits in the failure message name the row: 10 is paused without the role, 01 is
        // the role without a pause.
        EXPECT_EQ(section(Diagnostics::report(facts), "\nWOULD A CLICKED LINK BE CHECKED RIGHT NOW?"),
                  c.expected)
            << c.paused << c.holdsRole;
    }
}

TEST(DiagnosticsReport, SettingsSection) {
    Diagnostics::Facts facts = baseFacts();
    facts.settings.fileWasMissing = true;
    auto lines = Diagnostics::report(facts);
    // The heading depends on fileWasMissing, so looking the section up by its full heading checks
    // that text too: a wrong heading gives an empty section and fails the comparison.
    EXPECT_EQ(
        section(lines, "SETTINGS (first run — none saved)"),
        (std::vector<std::string>{
            "  target browser: (not chosen)", "  paused: false", "  hold shorteners: true",
            "  show source app: true", "  history retention: 0 days (history is off)",
            "  suggest cloud check: true", "  appearance: system   language override: (follows Linux)"}));

    facts.settings.fileWasMissing = false;
    // Only the identifier is set, not targetBrowserName. The report takes the missing name to mean
    // that the browser is not installed, and filling it in below turns the same line into
    // "installed".
    facts.settings.settings.targetBrowserBundleID = "firefox-esr";
    facts.settings.settings.historyRetentionDays = 30;
    facts.settings.settings.languageOverride = "de";
    lines = Diagnostics::report(facts);
    const auto saved = section(lines, "SETTINGS (saved locally; path redacted)");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved[0],
              "  target browser: firefox-esr — NOT FOUND on disk; links fall back to your system's fallback "
              "browser");
    // The remark that history is off belongs to 0 days alone; 30 days stands without one.
    EXPECT_TRUE(has(saved, "  history retention: 30 days"));
    EXPECT_TRUE(has(saved, "  appearance: system   language override: de"));

    facts.targetBrowserName = "Firefox ESR";
    EXPECT_EQ(section(Diagnostics::report(facts), "SETTINGS (saved locally; path redacted)")[0],
              "  target browser: firefox-esr — Firefox ESR (installed)");
}

TEST(DiagnosticsReport, EmptyThreatDataStillRunsTheDemonstration) {
    const auto lines = Diagnostics::report(baseFacts());
    EXPECT_EQ(
        section(lines, "THREAT DATA"),
        (std::vector<std::string>{
            "  version: none   date: (none)", "  bad domains: 0   shorteners: 0   brands: 0",
            "  EMPTY: the list checks can find nothing until threat data is",
            "  installed (the structural checks — userinfo, IP hosts,", "  confusables — still run)."}));
    // Everything between "//" and "@" in the link is userinfo, so paypal.com is only a user name
    // and the host is account-review.example. That mismatch is found from the link's structure,
    // which is why one signal appears although the threat data is empty.
    const auto demo = section(lines, "DEMO DISSECTION (https://paypal.com@account-review.example/verify)");
    ASSERT_GE(demo.size(), 6u);
    EXPECT_EQ(demo[0], "  trusted domains on file: 0");
    EXPECT_EQ(demo[1], "  host: account-review.example");
    EXPECT_EQ(demo[2], "  registrable domain: account-review.example");
    EXPECT_EQ(demo[3], "  userinfo: paypal.com");
    EXPECT_EQ(demo[4], "  verdict: held for review — 1 signal");
    // rfind with position 0 is a prefix test: the signal's name is fixed, while the sentence after
    // it may be reworded without breaking the test.
    EXPECT_EQ(demo[5].rfind("    [userInfoTrick] ", 0), 0u) << demo[5];
}

TEST(DiagnosticsReport, TrustedDemonstrationDomainOpensQuietly) {
    Diagnostics::Facts facts = baseFacts();
    // The list and its count are separate facts, so both are set. The demonstration link that is
    // held with an empty list now opens quietly, and the verdict is the last line because no
    // signals are listed after it.
    facts.trusted = std::make_shared<TrustSnapshot>(std::vector<std::string>{"account-review.example"});
    facts.trustedCount = 1;
    const auto demo = section(Diagnostics::report(facts),
                              "DEMO DISSECTION (https://paypal.com@account-review.example/verify)");
    EXPECT_TRUE(has(demo, "  trusted domains on file: 1"));
    EXPECT_EQ(demo.back(), "  verdict: opens quietly (its domain is on the trusted list)");
}

TEST(DiagnosticsReport, OutsideValuesAreEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Firefox", "Firefox"},
        {"Fire\x1b]0;owned\afox", "Fire\\u{001B}]0;owned\\u{0007}fox"},
        {"a\nb\tc\x7f", "a\\u{000A}b\\u{0009}c\\u{007F}"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\u{009B}2J"},  // C1 control
        {"evil\xe2\x80\xae"
         "fdp.exe",
         "evil\\u{202E}fdp.exe"},                                    // right-to-left override
        {"iso\xe2\x81\xa6x\xe2\x81\xa9", "iso\\u{2066}x\\u{2069}"},  // isolates
        {"back\\slash", "back\\\\slash"},
        {"bad\xff\xc3", "bad\\xFF\\xC3"},  // not UTF-8
        {"Café — Zürich", "Café — Zürich"},
    };
    // The message prints the expected form, which holds no control characters, rather than the raw
    // input.
    for (const auto& [input, expected] : cases) EXPECT_EQ(Diagnostics::escaped(input), expected) << expected;

    // Checks that the report itself applies the escaping, both to a name from the desktop and to a
    // value from the settings file.
    Diagnostics::Facts facts = baseFacts();
    facts.currentHolder = Diagnostics::Application{"Evil\x1b[2J", std::string("evil")};
    facts.settings.settings.appearance = "dark\xe2\x80\xae";
    const auto lines = Diagnostics::report(facts);
    EXPECT_TRUE(has(lines, "  current holder: Evil\\u{001B}[2J (evil)"));
    EXPECT_TRUE(has(lines, "  appearance: dark\\u{202E}   language override: (follows Linux)"));
}

TEST(DiagnosticsReport, Stamp) {
    EXPECT_EQ(Diagnostics::stamp(std::nullopt), "(none)");
    // 1765700000 is 20436 full days of 86400 seconds, which reaches 2025-12-14, plus 29600
    // seconds, which is 08:13:20 in UTC.
    EXPECT_EQ(Diagnostics::stamp(std::chrono::sys_seconds(std::chrono::seconds(1765700000))),
              "2025-12-14T08:13:20Z");
}

TEST(DiagnosticsReport, WriteFailureIsReported) {
    // Every write to /dev/full fails for lack of space. A line this short stays in the stream's
    // buffer at first, so write() can see the failure only if it flushes before it returns.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(Diagnostics::write({"Glintwatch probe"}, full));
    std::fclose(full);
}

// The live facts: GIO's https default is named by its desktop entry, whose name is outside text.
TEST(DiagnosticsGather, CurrentHolderAndTargetBrowserFromTheDesktop) {
    desktoptest::DesktopSandbox sandbox;
    sandbox.addBrowser("crafted", "Crafted\x1b]2;title\x07");
    sandbox.addBrowser("firefox-esr", "Firefox ESR");
    // Another application handles both schemes, which is why holdsRole is expected to be false
    // below.
    sandbox.setDefaults({{"http", "crafted.desktop"}, {"https", "crafted.desktop"}});
    // gather() takes no arguments and reads what the desktop and the disk hold, so everything it
    // should find must be in place before it runs.
    desktoptest::writeFile(sandbox.root / "data/Glintwatch/settings.json",
                           R"({"targetBrowserBundleID":"firefox-esr"})", fs::perms(0600));
    desktoptest::inFreshProcess(sandbox, [] {
        const Diagnostics::Facts facts = Diagnostics::gather();
        EXPECT_FALSE(facts.holdsRole);
        ASSERT_TRUE(facts.currentHolder.has_value());
        EXPECT_EQ(facts.currentHolder->bundleID, "crafted");
        const auto lines = Diagnostics::report(facts);
        // The name must be escaped exactly once on its way from the desktop entry to the report: a
        // second pass would double the backslashes.
        EXPECT_TRUE(has(lines, "  current holder: Crafted\\u{001B}]2;title\\u{0007} (crafted)"));
        EXPECT_TRUE(has(lines, "  target browser: firefox-esr — Firefox ESR (installed)"));
    });
}

// --- The real program -------------------------------------------------------------------------

struct ProbeRun {
    // Stays -1 when the command could not be started or its shell was ended by a signal.
    int status = -1;
    std::string out;
    std::string err;
};

ProbeRun runProbe(const fs::path& home, const std::string& redirect = "") {
    // Kept beside the home, not in it, so that the run's own error file does not disturb the
    // checks that the home is unchanged.
    const fs::path errors = home.parent_path() / "probe.err";
    // env -i drops the caller's environment, including any XDG variable that would lead the
    // program away from the given home. The redirect is inserted unquoted so that the shell acts
    // on it; ">/dev/full" replaces the pipe as standard output, and run.out then stays empty.
    const std::string command = "env -i HOME='" + home.string() + "' PATH=/usr/bin:/bin '" +
                                std::string(GW_BIN_DIR) + "/glintwatch' --probe " + redirect + " 2>'" +
                                errors.string() + "'";
    ProbeRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
    // The output is read to its end first, because a program blocked on a full pipe would never
    // exit. pclose then waits for the command, so the error file is complete when it is read
    // below.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = desktoptest::readFile(errors);
    return run;
}

// Every path below root with its type, mode, size and modification time.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // lstat describes a symbolic link itself rather than its target, so replacing a file with
        // a link to an identical one still shows.
        struct stat info {};
        ::lstat(it->path().c_str(), &info);
        // File contents are not compared. A regular file of mode 0644 with 9 bytes gives
        // "33188/9/" and its time; the nanoseconds reveal a rewrite of equal size within the same
        // second. Added, removed or renamed files show as different keys.
        entries[it->path().string()] = std::to_string(info.st_mode) + "/" + std::to_string(info.st_size) +
                                       "/" + std::to_string(info.st_mtim.tv_sec) + "." +
                                       std::to_string(info.st_mtim.tv_nsec);
    }
    return entries;
}

TEST(DiagnosticsProgram, PrintsTheReportAndTouchesNoFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path home = fs::path(folder.path().toStdString()) / "home";
    fs::create_directories(home);

    // An empty home stays empty: no XDG folder, no log, no lock.
    ProbeRun run = runProbe(home);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Glintwatch probe\n\nRead-only and offline", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nDEMO DISSECTION ("), std::string::npos);
    EXPECT_NE(run.out.find("\n  site: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  scanner: "), std::string::npos) << run.out;
    // The streamed message is evaluated only when the check fails, when the home has at least one
    // entry, so begin() is not dereferenced on an empty map.
    EXPECT_TRUE(fs::is_empty(home)) << tree(home).begin()->first;

    // A corrupt settings file and a trust file that loading would rewrite stay exactly as they are.
    const fs::path support = home / ".local/share/Glintwatch";
    // Mode 0644 is deliberate input for the comparison: tightening the permissions to 0600 would
    // change the recorded mode even if the text stayed the same.
    desktoptest::writeFile(support / "settings.json", "{not json", fs::perms(0644));
    desktoptest::writeFile(support / "trusted-domains.json",
                           R"([{"domain":"WWW.Example.COM","added":1700000000}])", fs::perms(0644));
    // A leftover temporary file is planted too, since tidying it away would also be a change.
    desktoptest::writeFile(support / ".settings.json.write-1234", "stale", fs::perms(0600));
    // Taken after the last file is planted and before the run, so any difference comes from the
    // program.
    const auto before = tree(home);
    run = runProbe(home);
    EXPECT_EQ(run.status, 0) << run.err;
    // A settings file that cannot be parsed still counts as saved; the first-run heading is for a
    // file that is missing.
    EXPECT_NE(run.out.find("\nSETTINGS (saved locally; path redacted)\n"), std::string::npos) << run.out;
    EXPECT_EQ(tree(home), before);
}

TEST(DiagnosticsProgram, AFailedWriteEndsWithStatusOne) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path home = fs::path(folder.path().toStdString()) / "home";
    fs::create_directories(home);
    const ProbeRun run = runProbe(home, ">/dev/full");
    EXPECT_EQ(run.status, 1);
    // Exactly one newline means the failure is reported once, in a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
}  // namespace gw
