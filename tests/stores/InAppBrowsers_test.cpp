#include "stores/InAppBrowsers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace gw {
namespace {

namespace fs = std::filesystem;

TEST(InAppBrowsers, KnownListKeepsItsEntriesAndFixes) {
    const auto known = InAppBrowsers::known();
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known[0].name, "X");
    EXPECT_TRUE(known[0].bundleIds.empty());  // no Linux application: never detected
    EXPECT_TRUE(known[0].interceptsByDefault);
    EXPECT_EQ(known[0].fix,
              "In X, open Settings and privacy → Accessibility, display and languages → Display and sound, and turn "
              "off “Use in-app browser”.");
    EXPECT_EQ(known[1].name, "Microsoft Teams");
    EXPECT_EQ(known[1].bundleIds, (std::vector<std::string>{"com.microsoft.Teams", "teams", "teams-insiders"}));
    EXPECT_FALSE(known[1].interceptsByDefault);
    EXPECT_EQ(known[1].fix,
              "In Teams, open the ••• menu → Settings → Files and links, and set “Link open preference” to “Default "
              "browser”.");
    EXPECT_EQ(InAppBrowsers::known(), known);
    EXPECT_FALSE(known[0].installedURL());
}

// GIO reads the application folders once per process, so each installation is looked at in a
// child process that sets its XDG folders before its first GIO call. The child answers one
// "<name>\t<desktop file>" line per detected app.
std::vector<std::string> detectedWith(const fs::path& root, const std::vector<std::string>& installed,
                                      const std::vector<std::string>& hidden = {}) {
    const fs::path data = root / "share";
    fs::create_directories(data / "applications");
    fs::create_directories(root / "home-data");
    const auto put = [&](const std::string& id, bool isHidden) {
        std::ofstream(data / "applications" / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=/bin/sh\n"
            << (isHidden ? "Hidden=true\n" : "");
    };
    for (const auto& id : installed) put(id, false);
    for (const auto& id : hidden) put(id, true);
    // An unrelated browser, to show that only the listed IDs count.
    put("org.mozilla.firefox", false);

    int fds[2];
    if (pipe(fds) != 0) return {"pipe failed"};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setenv("XDG_DATA_DIRS", data.c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "home-data").c_str(), 1);
        std::string out;
        for (const auto& app : InAppBrowsers::detected()) {
            out += app.name + "\t" + app.installedURL().value_or("(none)").string() + "\n";
        }
        const bool written = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"child failed"};
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(InAppBrowsers, DetectsExactlyTheInstalledApps) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        std::vector<std::string> hidden;
        std::vector<std::string> expected;  // names and desktop files, relative to the data folder
    };
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"older-package-only", {"teams"}, {}, {"Microsoft Teams\tapplications/teams.desktop"}},
        {"insiders-only", {"teams-insiders"}, {}, {"Microsoft Teams\tapplications/teams-insiders.desktop"}},
        {"flatpak-and-package", {"teams", "com.microsoft.Teams"}, {},
         {"Microsoft Teams\tapplications/com.microsoft.Teams.desktop"}},
        {"hidden-entry", {}, {"teams"}, {}},
        {"twitter-lookalike", {"com.twitter.twitter", "x"}, {}, {}},
    };
    for (const Case& c : cases) {
        std::string pattern = (fs::temp_directory_path() / "gw-inapp-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        const fs::path root = pattern;
        std::vector<std::string> expected;
        for (const auto& line : c.expected) {
            const auto tab = line.find('\t');
            expected.push_back(line.substr(0, tab + 1) + (root / "share" / line.substr(tab + 1)).string());
        }
        EXPECT_EQ(detectedWith(root, c.installed, c.hidden), expected) << c.name;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

}  // namespace
}  // namespace gw
