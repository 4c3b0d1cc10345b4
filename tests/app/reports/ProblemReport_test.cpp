// The problem report's model: which diagnostics it keeps and how it cleans and bounds them, the
// log excerpt's bounds and home folder, the preview, the facts' dictionary and copied text, and
// the shared bounds: whatever the model builds, the sender accepts.
#include "app/reports/ProblemReport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

#include "app/reports/ProblemReportClient.h"
#include "app/reports/ReportBounds.h"
#include "stores/Product.h"

namespace gw {
namespace {

// Internal to this file through the unnamed namespace, so it does not clash with a helper of the
// same name in another test.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// 24 characters but 28 bytes, since each ellipsis takes three. The checks below therefore use
// characterCount for the character limit and size() for offsets.
const std::string marker = "\u2026earlier lines trimmed\u2026\n";

TEST(ProblemReport, KeepsOnlyTheKnownKeysExactly) {
    // Keys are compared by case, so "App" is as unknown as "serial"; both are dropped without an
    // error and the rest of the report is kept.
    const ProblemReport report({{"app", "1.0 (1)"}, {"App", "x"}, {"serial", "C02X"}, {"locale", "de"}}, "");
    EXPECT_EQ(report.diagnostics(), (ProblemReport::Diagnostics{{"app", "1.0 (1)"}, {"locale", "de"}}));
}

TEST(ProblemReport, CleansValues) {
    struct Case {
        std::string value;
        std::optional<std::string> kept;
    };
    // An empty kept value means that the key must be absent, not present with empty text. The
    // limit of 300 counts characters: 400 two-byte letters are cut to 300 letters, not 150. The
    // literal "\xFF" "bad" is split because b, a and d are hex digits and would otherwise be read
    // as part of the escape.
    const std::vector<Case> cases = {
        {"  \t\n ", std::nullopt},
        {"\x01\x02\u200B", std::nullopt},  // controls and a format character become spaces, then nothing
        {"a\tb", "a b"},
        {"  trimmed \n", "trimmed"},
        {"right\u202Eleft", "right left"},
        {repeated("x", 300), repeated("x", 300)},
        {repeated("x", 301), repeated("x", 300)},
        {repeated("x", 299) + " y", repeated("x", 299)},  // the cut ends on a space: trimmed again
        {repeated("\u00E9", 400), repeated("\u00E9", 300)},
        {"\xFF" "bad", "\uFFFD" "bad"},
    };
    for (const Case& c : cases) {
        const ProblemReport report({{"macos", c.value}}, "");
        const auto found = report.diagnostics().find("macos");
        if (!c.kept) {
            EXPECT_EQ(found, report.diagnostics().end()) << c.value;
        } else {
            // Must be an ASSERT: the next line reads through the iterator, which would be invalid
            // at end().
            ASSERT_NE(found, report.diagnostics().end()) << c.value;
            EXPECT_EQ(found->second, *c.kept);
        }
    }
}

TEST(ProblemReport, BoundsTheLogWithTheMarkerInside) {
    const std::string exact = repeated("a", 6000);
    // The blanks around the text are trimmed before it is measured, so exactly 6000 characters
    // remain and no marker is added.
    EXPECT_EQ(ProblemReport({}, "\n " + exact + " \n").logTail(), exact);

    // 6001 characters, one too many. The marker counts towards the limit, so 6000 - 24 = 5976
    // letters stay. They come from the end of the log, where the newest lines are, and the "b" at
    // the front is lost.
    const std::string over = "b" + repeated("a", 6000);
    const std::string kept = ProblemReport({}, over).logTail();
    EXPECT_EQ(kept.rfind(marker, 0), 0u);
    EXPECT_EQ(ReportBounds::characterCount(kept), 6000u);
    EXPECT_EQ(kept.substr(marker.size()), repeated("a", 6000 - ReportBounds::characterCount(marker)));

    // Over the byte bound with few characters: cut by bytes at whole characters.
    const std::string wide = repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467", 5000);
    const std::string cut = ProblemReport({}, wide).logTail();
    EXPECT_LE(cut.size(), ReportBounds::logMaximumBytes);
    // A remainder would mean that the cut had split an emoji between its people and joiners.
    EXPECT_EQ((cut.size() - marker.size()) % std::string("\U0001F468\u200D\U0001F469\u200D\U0001F467").size(), 0u);
}

TEST(ProblemReport, ShowsTheHomeFolderAsTilde) {
    // The home folder may be given with a slash at its end. A match must end where the name ends:
    // a slash, space or comma may follow, but "alice" and "al.d" are other folders and stay as
    // they are.
    EXPECT_EQ(ProblemReport::withHomeAsTilde("open /home/al/x and /home/al, not /home/alice or /home/al.d", "/home/al/"),
              "open ~/x and ~, not /home/alice or /home/al.d");
    // With the root as home, replacing it would turn the slashes of every path into tildes, so the
    // text is left alone.
    EXPECT_EQ(ProblemReport::withHomeAsTilde("/ stays", "/"), "/ stays");
}

TEST(ProblemReport, PreviewListsFieldsInOrder) {
    const ProblemReport twoLines({{"locale", "en_GB"}, {"app", "1.2 (7)"}}, "");
    EXPECT_EQ(twoLines.previewText(), "App: 1.2 (7)\nApp language: en_GB");

    // By key, mac_model would sort before macos, so the expected text shows that the preview
    // follows an order of its own. Fields without a value get no line.
    const ProblemReport withLog({{"mac_model", "ThinkPad"}, {"macos", "Debian 12"}}, "  line one\nline two\n");
    EXPECT_EQ(withLog.previewText(), "Linux: Debian 12\nComputer: ThinkPad\n\nRecent log\nline one\nline two");
}

TEST(ReportFacts, DictionaryAndCopiedText) {
    ReportFacts facts;
    facts.build = "42";
    facts.operatingSystem = "Debian GNU/Linux 12";
    facts.hardwareModel = "unknown";
    facts.threatDataVersion = "2026.12.01";
    facts.locale = "de_DE";
    facts.state = AppState::notDefaultBrowser;
    const auto diagnostics = facts.diagnostics();
    // The version was not set, so a question mark stands in for it and the known build is still
    // shown.
    EXPECT_EQ(diagnostics.at("app"), "? (42)");
    // The same state reads "other" in the diagnostics that are sent and "someone else" in the
    // copied text below.
    EXPECT_EQ(diagnostics.at("default_handler"), "other");
    EXPECT_EQ(diagnostics.at("target_browser"), "unset");
    facts.build.reset();
    EXPECT_EQ(facts.appVersion(), "? (?)");

    facts.version = "1.0";
    facts.build = "3";
    facts.targetBrowser = "firefox";
    const std::string copied = facts.copiedText();
    EXPECT_EQ(copied.substr(0, copied.find('\n')), "Glintwatch 1.0 (3)");
    // One search string spans several lines, so it checks their order and that nothing stands
    // between them. It stops after "state: " and leaves the wording of the state open.
    EXPECT_NE(copied.find("\nLinux Debian GNU/Linux 12\nmac_model: unknown\ndefault_handler: someone else\n"
                          "target_browser: firefox\nthreat_data: 2026.12.01\nstate: "),
              std::string::npos);
    EXPECT_NE(copied.back(), '\n');

    // An installed browser is named as the user knows it, with the ID support can look up.
    facts.targetBrowserName = "Firefox";
    EXPECT_EQ(facts.diagnostics().at("target_browser"), "Firefox (firefox)");
    EXPECT_NE(facts.copiedText().find("\ntarget_browser: Firefox (firefox)\n"), std::string::npos);
    // A blank name counts as no name, which avoids a value such as " (firefox)".
    facts.targetBrowserName = " ";
    EXPECT_EQ(facts.diagnostics().at("target_browser"), "firefox");
}

TEST(ReportFacts, PrettyNameOfOsRelease) {
    QTemporaryDir folder;
    const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "os-release";
    const auto read = [&](const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // prettyName opens the file. Truncating keeps an earlier case from leaking into the next.
        std::ofstream(file, std::ios::trunc) << text;
        return ReportFacts::prettyName(file);
    };
    EXPECT_EQ(read("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"), "Debian GNU/Linux 12 (bookworm)");
    // Just the outer pair of quotes is removed; double quotes inside single ones belong to the
    // name.
    EXPECT_EQ(read("PRETTY_NAME='Arch \"Linux\"'\n"), "Arch \"Linux\"");
    EXPECT_EQ(read("PRETTY_NAME=Plain\n"), "Plain");
    // A blank name, a missing key and a missing file give the same empty result, so a caller has
    // one case to handle.
    EXPECT_EQ(read("PRETTY_NAME=\"  \"\n"), std::nullopt);
    EXPECT_EQ(read("NAME=x\n"), std::nullopt);
    EXPECT_EQ(ReportFacts::prettyName(file.string() + ".missing"), std::nullopt);
}

// Adversarial values and logs go through the model; the sender must accept every result, or the
// user would be told to check an address that is not at fault.
TEST(ReportBounds, ModelOutputAlwaysPassesSender) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    const std::string heavy = "e" + repeated("\u0301", 40);  // one character of 81 bytes
    // The values aim at the places where cleaning and cutting meet: a cut that lands on a space,
    // clusters of many bytes, text that is blank at the edges, and broken UTF-8 in front of an
    // over-long value.
    const std::vector<std::string> values = {
        repeated("x", 299) + " " + repeated("y", 10),
        repeated(" ", 5) + repeated("z", 400) + repeated(" ", 5),
        repeated("e\u0301", 400),
        repeated(heavy, 20),
        repeated(family, 100),
        repeated("\u4E2D", 500),
        repeated("a\u00A0", 200),
        repeated("\u200B", 10) + "x",
        "e" + repeated("\u0301", 2000),  // one character over the byte bound: dropped
        std::string("\xC3\x28\xA0\xA1") + repeated("q", 310),
        repeated("ab ", 150),
    };
    // The entry with a NUL passes its length, 7, because a string built from the bare literal
    // would end at the NUL after "a". The 1000 heavy characters are few in number but make 81,000
    // bytes, so the byte limit has to cut them.
    const std::vector<std::string> logs = {
        "",
        repeated("line\n", 2000),
        repeated(family + "\n", 3000),
        repeated(heavy, 1000),
        repeated(" ", 7000) + "x" + repeated(" \n", 100),
        repeated("x", 5990) + repeated(" ", 30) + repeated("y", 10),
        repeated("\u4E2D", 12000),
        repeated(std::string("a\0\x1B[31m", 7), 3000),
        "\xFF\xFE" + repeated("w", 6500),
    };
    std::size_t checked = 0;
    for (const std::string& value : values) {
        for (const std::string& log : logs) {
            ProblemReport::Diagnostics diagnostics;
            for (std::string_view key : Product::reportFieldOrder) diagnostics[std::string(key)] = value;
            // The model must drop this key, as the sender refuses a report with a key it does not
            // know.
            diagnostics["extra"] = value;
            const ProblemReport report(diagnostics, log);
            EXPECT_TRUE(ProblemReportClient::reportPayloadIsValid("me@example.org", "It does not open links.",
                                                                  report.diagnostics(), report.logTail()))
                << "value " << value.substr(0, 40) << " log " << log.substr(0, 40);
            // Passing the rules is not enough: the same values must also encode into a request
            // body.
            EXPECT_TRUE(ProblemReportClient::encodedBody("me@example.org", "It does not open links.",
                                                         report.diagnostics(), report.logTail()));
            ++checked;
        }
    }
    // 11 values with 9 logs make 99 pairs, and the count proves that the loops covered them.
    EXPECT_EQ(checked, values.size() * logs.size());
}

}  // namespace
}  // namespace gw
