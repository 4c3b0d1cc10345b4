// The default-browser guide with the live role operations, against the real readers of the role:
// "You're all set" only when GIO and xdg-utils (xdg-mime, xdg-settings, and so xdg-open) all name
// Glintwatch, for lists of several forms, each in a home and desktop of its own.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AssociationFile.h"
#include "platform/BrowserRoleReading.h"
#include "platform/Interception.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/setup/SetupTestSupport.h"
#include "ui/kit/AttributedLabel.h"
#include "ui/kit/PillButton.h"
#include "ui/setup/DefaultBrowserGuide.h"
#include "ui/setup/DefaultBrowserGuideViews.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

class GuideTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::controlAppearance();
        announcements_ = test::recordAnnouncements();
    }
    std::shared_ptr<std::vector<test::Announcement>> announcements_;
};

// Texts of the visible labels inside a window, in order.
QStringList visibleTexts(QWidget* window) {
    QStringList texts;
    for (AttributedLabel* label : window->findChildren<AttributedLabel*>()) {
        if (label->isVisibleTo(window)) texts << label->plainText();
    }
    return texts;
}

// What `gio mime TYPE` prints first: "Default application for “TYPE”: ID".
std::string gioDefault(const std::optional<std::string>& printed) {
    if (!printed) return {};
    const std::string first = printed->substr(0, printed->find('\n'));
    const std::size_t colon = first.rfind(": ");
    return colon == std::string::npos ? std::string() : first.substr(colon + 2);
}

// Every real reader of the role names `id` for http and https links: `xdg-mime query default`,
// `gio mime` and `xdg-settings get default-web-browser`, asked at once; what each said in `said`.
bool everyReaderNames(const std::string& id, std::string* said) {
    std::vector<test::Command> commands;
    for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https"}) {
        commands.push_back({{"xdg-mime", "query", "default", type}});
        commands.push_back({{"gio", "mime", type}});
    }
    commands.push_back({{"xdg-settings", "get", "default-web-browser"}});
    const std::vector<std::optional<std::string>> printed = test::outputsOf(commands);
    bool agree = true;
    said->clear();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string named = commands[i].argv.front() == "gio" ? gioDefault(printed[i]) : printed[i].value_or("");
        *said += commands[i].argv.front() + " " + commands[i].argv.back() + ": " + named + "\n";
        agree = agree && named == id;
    }
    return agree;
}

// The association lists of the cases below, each in a home and desktop of its own.
struct ReadersCase {
    const char* name;
    std::map<std::string, std::string> files;  // under the home's root
    std::map<std::string, std::string> variables;
    bool chosenBefore;        // GIO names Glintwatch before the click
    bool setAfterClick;       // every reader names it after "Make Glintwatch Default"
    std::string names;        // what the guide names while they differ: the file and its line
};

std::string bothTypes(const std::string& pattern) {
    std::string text;
    for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https"}) {
        std::string line = pattern;
        line.replace(line.find("TYPE"), 4, type);
        text += line;
    }
    return text;
}

const std::string glintwatchID = "app.glintwatch.Glintwatch.desktop";

std::vector<ReadersCase> readersCases() {
    const std::string firefox = "firefox-esr.desktop";
    return {
        {"a plain list naming another browser", {{"config/mimeapps.list", "[Default Applications]\n" + bothTypes("TYPE=" + firefox + "\n")}},
         {}, false, true, ""},
        {"a CRLF list naming another browser",
         {{"config/mimeapps.list", "# mine\r\n[Default Applications]\r\n" + bothTypes("TYPE=" + firefox + "\r\n")}}, {},
         false, true, ""},
        {"a list with spaces around \"=\"",
         {{"config/mimeapps.list", "[Default Applications]\n" + bothTypes("TYPE = " + firefox + "\n")}}, {}, false,
         true, ""},
        {"Glintwatch named already, in a CRLF line GLib reads and xdg-utils do not",
         {{"config/mimeapps.list", "[Default Applications]\r\n" + bothTypes("TYPE=" + glintwatchID + "\r\n")}}, {},
         true, true, "config/mimeapps.list"},
        {"a list of the desktop's own, which GLib refuses and xdg-utils read first",
         {{"config/openbox-mimeapps.list", "[Default Applications]\nnot a setting\n" + bothTypes("TYPE=" + firefox + "\n")},
          {"config/mimeapps.list", "[Default Applications]\r\n" + bothTypes("TYPE=" + firefox + "\r\n")}},
         {{"XDG_CURRENT_DESKTOP", "Openbox"}}, false, false, "config/openbox-mimeapps.list, line 3"},
    };
}

// One case of the test below, in a process of its own (GIO reads the folders once a process):
// the guide with the live role operations, checked against the real readers.
void runReadersCase(const ReadersCase& c, const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    DefaultBrowserGuideInterface::Callbacks callbacks;
    callbacks.canOpenSettings = [] { return false; };
    callbacks.onOpenSettings = [] { return false; };
    callbacks.isDefaultNow = [] { return Interception::isDefaultBrowser(); };
    callbacks.makeDefault = [] { return Interception::makeDefaultBrowser(); };
    callbacks.desktopID = glintwatchID;
    callbacks.listRefusal = []() -> std::optional<AssociationFile::Result> {
        AssociationFile::Result fits = AssociationFile::check(AssociationFile::userList());
        if (fits.changed()) return std::nullopt;
        return fits;
    };
    callbacks.whyNotDefault = []() -> std::optional<BrowserRoleReading::Reading> {
        const BrowserRoleReading::Reading reading = Interception::roleReading();
        if (reading.verdict == BrowserRoleReading::Reading::Verdict::readersDiffer ||
            reading.verdict == BrowserRoleReading::Reading::Verdict::fallback)
            return reading;
        return std::nullopt;
    };
    DefaultBrowserGuide guide(callbacks, 20ms);
    guide.show();
    std::string said;
    const QString success = QStringLiteral("You\u2019re all set");
    const auto window = [&] { return visibleTexts(guide.window()).join('\n'); };

    // Before the click: "set" only when every real reader names Glintwatch.
    EXPECT_EQ(guide.succeeded(), everyReaderNames(glintwatchID, &said)) << said;
    EXPECT_FALSE(guide.succeeded());
    EXPECT_FALSE(window().contains(success));
    EXPECT_EQ(gioDefault(test::outputsOf({{{"gio", "mime", "x-scheme-handler/https"}}})[0]) == glintwatchID,
              c.chosenBefore);
    if (c.chosenBefore) {
        // The desktop names Glintwatch: the guide says which reader does not, and where it reads.
        EXPECT_TRUE(guide.disagreement().contains("xdg-open")) << guide.disagreement().toStdString();
        EXPECT_TRUE(guide.disagreement().contains(QString::fromStdString((root / c.names).string())))
            << guide.disagreement().toStdString();
        EXPECT_TRUE(guide.disagreement().contains("Firefox")) << guide.disagreement().toStdString();
    }

    guide.primaryButton()->click();
    // GIO learns of the change from its watch of the folder; the guide looks every 20 ms.
    if (c.setAfterClick) test::spinUntil([&] { return guide.succeeded(); }, 5000);
    const bool agree = everyReaderNames(glintwatchID, &said);
    EXPECT_EQ(agree, c.setAfterClick) << said;
    EXPECT_EQ(guide.succeeded(), agree) << said << guide.statusLabel()->plainText().toStdString();
    if (!agree) {
        EXPECT_FALSE(window().contains(success));
        const QString why = guide.disagreement();
        EXPECT_TRUE(why.contains("xdg-open")) << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromStdString((root / c.names).string()).section(',', 0, 0)))
            << why.toStdString();
        EXPECT_TRUE(why.contains("line 3")) << why.toStdString();
        return;
    }
    EXPECT_TRUE(guide.disagreement().isEmpty()) << "nothing differs any more";
    EXPECT_FALSE(window().contains("xdg-open")) << window().toStdString();
    // The link a mail program opens with xdg-open reaches Glintwatch.
    const std::string link = "http://paypa1-secure-login.example.com/account";
    ASSERT_EQ(test::runProgram("/usr/bin/xdg-open", {link},
                               test::environmentWith({{"DISPLAY", ":73"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}})),
              0);
    EXPECT_EQ(test::readFile(root / "opened-by-glintwatch"), link + "\n");
    EXPECT_FALSE(fs::exists(root / "opened-by-firefox-esr")) << "nothing went round Glintwatch";
}

// The guide says "You're all set" only when GIO and xdg-utils (xdg-mime, xdg-settings, and so
// xdg-open) all name Glintwatch for http and https links, with lists in CRLF and with spaces around
// "=" as well as plain ones; "Make Glintwatch Default" writes them so that every reader does, and
// where one still does not, the guide names it and the line it reads. The real programs are asked,
// in a home and desktop of each case's own, each case in a process of its own, all at once.
TEST_F(GuideTest, DefaultIsSetOnlyWhenGioAndXdgUtilsBothNameUs) {
    namespace fs = std::filesystem;
    for (const char* program : {"/usr/bin/xdg-mime", "/usr/bin/xdg-settings", "/usr/bin/xdg-open", "/usr/bin/gio"}) {
        if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed (scripts/bootstrap installs it)";
    }
    const std::vector<ReadersCase> cases = readersCases();
    if (const char* index = std::getenv("GW_GUIDE_READERS_CASE")) {
        const ReadersCase& c = cases.at(std::stoul(index));
        SCOPED_TRACE(c.name);
        runReadersCase(c, std::getenv("HOME"));
        return;
    }
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ReadersCase& c = cases[i];
        folders.push_back(std::make_unique<QTemporaryDir>());
        ASSERT_TRUE(folders.back()->isValid());
        const fs::path root = folders.back()->path().toStdString();
        for (const char* sub : {"config", "sysconfig", "data/applications", "sys/applications", "bin"})
            fs::create_directories(root / sub);
        // Two browsers that note the links they get: Glintwatch's entry in the user's folder (as
        // the install puts it) and the system's browser, in the system's cache as on a desktop
        // (where no update-desktop-database made one in the user's folder).
        for (const std::string program : {"glintwatch", "firefox-esr"}) {
            test::writeFile(root / "bin" / program,
                            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root / ("opened-by-" + program)).string() + "'\n",
                            fs::perms(0755));
        }
        const auto entry = [&](const fs::path& file, const std::string& name, const std::string& program) {
            test::writeFile(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" +
                                      (root / "bin" / program).string() +
                                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        };
        entry(root / "data/applications" / glintwatchID, "Glintwatch", "glintwatch");
        entry(root / "sys/applications/firefox-esr.desktop", "Firefox", "firefox-esr");
        test::writeFile(root / "sys/applications/mimeinfo.cache", "[MIME Cache]\n" + bothTypes("TYPE=firefox-esr.desktop;\n"));
        for (const auto& [file, text] : c.files) test::writeFile(root / file, text);

        std::map<std::string, std::string> variables = {
            {"GW_GUIDE_READERS_CASE", std::to_string(i)},
            {"HOME", root.string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_CONFIG_DIRS", (root / "sysconfig").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_DATA_DIRS", (root / "sys").string()},
            {"PATH", (root / "bin").string() + ":/usr/bin:/bin"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
            {"XDG_CURRENT_DESKTOP", ""},
            {"BROWSER", ""},
            {"DISPLAY", ""},
        };
        for (const auto& [name, value] : c.variables) variables[name] = value;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        children.push_back(test::spawnProgram(
            self, {"--gtest_filter=GuideTest.DefaultIsSetOnlyWhenGioAndXdgUtilsBothNameUs"},
            test::environmentWith(variables)));
        ASSERT_GT(children.back(), 0);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(test::waitForExit(children[i], std::chrono::seconds(110)), 0) << "the case's own output says why";
    }
}

}  // namespace
}  // namespace gw
