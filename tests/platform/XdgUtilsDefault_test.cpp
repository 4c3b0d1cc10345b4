// What xdg-utils name as the default for web links, read from the files directly, is what the real
// `xdg-mime query default` and `xdg-settings get default-web-browser` print, for lists of every
// form GLib reads (and some it refuses), in a private home and desktop.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/XdgUtilsDefault.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

// A desktop ID is the file name of an entry in an applications folder, so the tests use these
// strings both as file names and as the answers they expect.
const std::string own = "app.glintwatch.Glintwatch.desktop";
const std::string firefox = "firefox-esr.desktop";

// The line pattern once for http and once for https links ("TYPE" stands for the type).
std::string both(const std::string& pattern) {
    // For example "TYPE=a.desktop\n" becomes "x-scheme-handler/http=a.desktop\n" followed by
    // "x-scheme-handler/https=a.desktop\n".
    std::string text;
    for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https"}) {
        std::string line = pattern;
        // The search starts again from the front after each replacement. It ends because neither
        // type name contains "TYPE".
        for (std::size_t at = line.find("TYPE"); at != std::string::npos; at = line.find("TYPE")) line.replace(at, 4, type);
        text += line;
    }
    return text;
}

class XdgUtilsDefaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both tests compare with the real scripts, so without them there is nothing to check
        // against; a skip in SetUp also keeps the test body from running.
        if (!fs::exists("/usr/bin/xdg-mime") || !fs::exists("/usr/bin/xdg-settings"))
            GTEST_SKIP() << "xdg-utils are not installed (scripts/bootstrap installs them)";
        ASSERT_TRUE(folder_.isValid());
        useHome(folder_.path().toStdString());
    }

    // Makes `root` the home, the XDG folders below it and the system's too.
    void useHome(const fs::path& root) {
        // Called by SetUp and again for every case of the table, so it must put back everything
        // that an earlier call or case may have changed. The environment belongs to the whole test
        // process.
        root_ = root;
        for (const char* sub : {"config", "sysconfig", "data/applications", "sys/applications", "bin"})
            fs::create_directories(root_ / sub);
        // The programs do nothing, but they must exist and be executable, because an entry whose
        // program is not found is passed over.
        for (const char* name : {"glintwatch", "firefox-esr"})
            test::writeFile(root_ / "bin" / name, "#!/bin/sh\nexit 0\n", fs::perms(0755));
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ / "sysconfig").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "sys").c_str(), 1);
        // The private bin comes first so that its firefox-esr is found before an installed one;
        // the system folders stay because the scripts and their tools live there.
        setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
        // The xdg scripts use such variables to recognise the desktop and the browser. Left in
        // place, the session of whoever runs the tests would change the answers.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_MENU_PREFIX", "BROWSER", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "DESKTOP_SESSION",
                                 "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "KDE_SESSION_VERSION"})
            unsetenv(name);
    }

    // Writes an entry that claims both link types, so that it can also be found as a fallback when
    // no list names one. The name shown is the file name without its last extension.
    void entry(const fs::path& file, const std::string& exec) {
        test::writeFile(file, "[Desktop Entry]\nType=Application\nName=" + file.stem().string() + "\nExec=" + exec +
                                  "\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    }

    // The home that SetUp prepares; the table test moves on to a fresh folder for each case.
    QTemporaryDir folder_;
    fs::path root_;
};

// Each list as xdg-mime reads it: the answer read here is the real scripts' answer, and says
// where it came from.
TEST_F(XdgUtilsDefaultTest, ReadsTheListsAsTheRealScriptsDo) {
    using From = XdgUtilsDefault::Answer::From;
    // A list that names our entry for both types, used where a case needs one good list.
    const std::string ok = "[Default Applications]\n" + both("TYPE=" + own + "\n");
    const struct {
        const char* what;
        // These are written after the standard files of each case, so a case can also replace one
        // of those: an empty sys/applications/mimeinfo.cache takes away the cache's answer.
        std::map<std::string, std::string> files;  // under the root
        std::map<std::string, std::string> variables;
        std::string named;  // what both name ("" for a fallback the reading does not name)
        // Compared only with the reading for xdg-mime; for xdg-settings the test looks at the name
        // alone.
        From from;
    } cases[] = {
        {"a plain list", {{"config/mimeapps.list", ok}}, {}, own, From::list},
        {"CRLF without a \";\": the carriage return is part of the name, the cache answers",
         {{"config/mimeapps.list", "[Default Applications]\r\n" + both("TYPE=" + own + "\r\n")}}, {}, firefox,
         From::cache},
        {"CRLF with a \";\"", {{"config/mimeapps.list", "[Default Applications]\r\n" + both("TYPE=" + own + ";\r\n")}},
         {}, own, From::list},
        {"spaces around \"=\"", {{"config/mimeapps.list", "[Default Applications]\n" + both("TYPE = " + own + "\n")}},
         {}, firefox, From::cache},
        {"a space after \"=\"", {{"config/mimeapps.list", "[Default Applications]\n" + both("TYPE= " + own + "\n")}},
         {}, firefox, From::cache},
        {"an indented key", {{"config/mimeapps.list", "[Default Applications]\n" + both("\tTYPE=" + own + "\n")}}, {},
         firefox, From::cache},
        {"an indented heading: the line counts in the group above it",
         {{"config/mimeapps.list",
           "[Default Applications]\ntext/html=a.desktop\n  [Added Associations]\n" + both("TYPE=" + firefox + ";\n") +
               "  [Default Applications]\n" + both("TYPE=" + own + "\n")}},
         {}, firefox, From::list},
        {"a key given twice: the first line counts",
         {{"config/mimeapps.list", "[Default Applications]\n" + both("TYPE=" + firefox + "\n") +
                                       "[Default Applications]\n" + both("TYPE=" + own + "\n")}},
         {}, firefox, From::list},
        {"a first item that cannot run: the next list answers, not the next item",
         {{"config/mimeapps.list", "[Default Applications]\n" + both("TYPE=gone.desktop;" + own + "\n")},
          {"data/applications/mimeapps.list", ok}},
         {}, own, From::list},
        {"an entry whose program is not found",
         {{"config/mimeapps.list", "[Default Applications]\n" + both("TYPE=broken.desktop\n")},
          {"sys/applications/broken.desktop", "[Desktop Entry]\nType=Application\nExec=no-such-program %u\n"}},
         {}, firefox, From::cache},
        {"the desktop's own list first",
         {{"config/openbox-mimeapps.list", "[Default Applications]\n" + both("TYPE=" + firefox + "\n")},
          {"config/mimeapps.list", ok}},
         {{"XDG_CURRENT_DESKTOP", "Openbox"}}, firefox, From::list},
        {"a list GLib refuses is read all the same",
         {{"config/mimeapps.list", "[Default Applications]\nnot a setting\n" + both("TYPE=" + firefox + "\n")},
          {"data/applications/mimeapps.list", ok}},
         {}, firefox, From::list},
        {"a byte-order mark hides the first heading",
         {{"config/mimeapps.list", "\xEF\xBB\xBF[Default Applications]\n" + both("TYPE=" + own + "\n")}}, {}, firefox,
         From::cache},
        {"defaults.list before the cache, its name taken unchecked",
         {{"data/applications/defaults.list", "[Default Applications]\n" + both("TYPE=gone.desktop;\n")}}, {},
         "gone.desktop", From::cache},
        {"nothing names one: the first entry of the highest preference, the user's folder first",
         {{"sys/applications/mimeinfo.cache", ""}}, {}, own, From::fallback},
        {"nothing names one: a higher preference wins",
         {{"sys/applications/mimeinfo.cache", ""},
          {"sys/applications/" + firefox, "[Desktop Entry]\nType=Application\nExec=firefox-esr %u\n"
                                          "InitialPreference=3\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"}},
         {}, firefox, From::fallback},
    };
    // Read here case by case (the environment names the case's home); the real scripts of every
    // case run at once afterwards.
    std::vector<std::unique_ptr<QTemporaryDir>> homes;
    // Two commands are added per case, xdg-mime first, so the outputs of case i are found at 2 * i
    // and 2 * i + 1; case 3 has 6 and 7.
    std::vector<test::Command> commands;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A QTemporaryDir deletes its folder when it is destroyed. The homes are collected here
        // because the real scripts read them only after the loop has ended.
        homes.push_back(std::make_unique<QTemporaryDir>());
        ASSERT_TRUE(homes.back()->isValid());
        useHome(homes.back()->path().toStdString());
        // Our entry is in the user's folder and Firefox in the system's, which lets the fallback
        // cases show that the user's folder comes first at equal preference.
        entry(root_ / "data/applications" / own, (root_ / "bin/glintwatch").string() + " %U");
        entry(root_ / "sys/applications" / firefox, "firefox-esr %u");
        // The cache puts Firefox before our entry. A case whose list names ours but is not
        // understood therefore answers Firefox, which tells a list that was read from one that was
        // ignored.
        test::writeFile(root_ / "sys/applications/mimeinfo.cache",
                        "[MIME Cache]\n" + both("TYPE=" + firefox + ";" + own + ";\n"));
        for (const auto& [file, text] : c.files) test::writeFile(root_ / file, text);
        for (const auto& [name, value] : c.variables) setenv(name.c_str(), value.c_str(), 1);

        const XdgUtilsDefault::Answer mime = XdgUtilsDefault::queryDefault("x-scheme-handler/https");
        const XdgUtilsDefault::Answer settings = XdgUtilsDefault::defaultWebBrowser();
        EXPECT_TRUE(mime.known);
        EXPECT_EQ(mime.from, c.from);
        EXPECT_EQ(mime.desktopID, c.named);
        EXPECT_EQ(settings.desktopID, c.named);
        // Taken inside the loop, while the variables still describe this case; the next useHome
        // points them to another folder.
        const std::vector<std::string> environment = test::environmentWith({});
        commands.push_back({{"xdg-mime", "query", "default", "x-scheme-handler/https"}, environment});
        commands.push_back({{"xdg-settings", "get", "default-web-browser"}, environment});
        // Only the environment saved with the commands keeps the case's variables, so they cannot
        // reach the next case.
        for (const auto& [name, value] : c.variables) unsetenv(name.c_str());
    }
    const std::vector<std::optional<std::string>> real = test::outputsOf(commands);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The output is an optional, and an empty one equals no string, so a script that gave no
        // result fails here too.
        EXPECT_EQ(real[2 * i], cases[i].named) << "xdg-mime";
        EXPECT_EQ(real[2 * i + 1], cases[i].named) << "xdg-settings";
    }
}

// Where xdg-settings prefers $BROWSER (a desktop it knows by no name of its own), it names the
// visible entry that runs that program; xdg-mime does not look at it.
TEST_F(XdgUtilsDefaultTest, XdgSettingsFollowsBrowserWhereItPrefersIt) {
    entry(root_ / "data/applications" / own, (root_ / "bin/glintwatch").string() + " %U");
    entry(root_ / "sys/applications" / firefox, "firefox-esr %u");
    // The list names our entry, so Firefox as an answer below can only come from $BROWSER.
    test::writeFile(root_ / "config/mimeapps.list", "[Default Applications]\n" + both("TYPE=" + own + "\n"));
    // The value is a list separated by colons, and its first program decides in the second row. A
    // program that no entry runs leaves the choice to the list, which names ours.
    for (const auto& [browser, named] : std::vector<std::pair<std::string, std::string>>{
             {"firefox-esr", firefox}, {"firefox-esr:glintwatch", firefox}, {"no-such-browser", own}}) {
        SCOPED_TRACE(browser);
        setenv("BROWSER", browser.c_str(), 1);
        EXPECT_EQ(XdgUtilsDefault::defaultWebBrowser().desktopID, named);
        // Asked again in each round to show that the value of $BROWSER leaves this answer
        // unchanged.
        EXPECT_EQ(XdgUtilsDefault::queryDefault("x-scheme-handler/http").desktopID, own);
        const auto real = test::outputsOf({{{"xdg-settings", "get", "default-web-browser"}},
                                           {{"xdg-mime", "query", "default", "x-scheme-handler/http"}}});
        EXPECT_EQ(real[0], named);
        EXPECT_EQ(real[1], own);
    }
    // The variable belongs to the whole process and would otherwise outlast this test.
    unsetenv("BROWSER");
}

}  // namespace
}  // namespace gw
