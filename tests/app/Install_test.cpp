// `cmake --install` into a temporary prefix: the layout, the modes (readable by every user), the
// desktop entry naming the installed launcher, and the manifest listing every installed file; into
// a private home's ~/.local, the web roles the home had.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "platform/BrowserEntries.h"
#include "platform/DesktopRegistration.h"
#include "platform/Interception.h"
#include "platform/XdgUtilsDefault.h"
#include "tests/platform/DesktopSandbox.h"
#include "tests/support/BuildInstall.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

using gw::test::installBuild;
using gw::test::readFile;
using gw::test::shellQuoted;
using gw::test::writeFile;

// Every folder 0755 and every other file 0644 (or 0755 for the three programs).
void expectReadableByEveryone(const fs::path& prefix) {
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        EXPECT_FALSE(S_ISLNK(info.st_mode)) << entry.path();
        const unsigned mode = info.st_mode & 07777;
        if (S_ISDIR(info.st_mode) || entry.path().parent_path().filename() == "bin" ||
            entry.path().filename() == "glintwatch-app" || entry.path().filename() == "glintwatch-verify") {
            EXPECT_EQ(mode, 0755u) << entry.path();
        } else {
            EXPECT_EQ(mode, 0644u) << entry.path();
        }
    }
}

TEST(Install, LayoutModesEntryAndManifest) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path prefix = fs::path(folder.path().toStdString()) / "my prefix";
    ASSERT_EQ(installBuild(prefix), 0);

    const std::string id = "app.glintwatch.Glintwatch";
    for (const fs::path& program :
         {prefix / "bin/glintwatch", prefix / "libexec/glintwatch/glintwatch-app",
          prefix / "libexec/glintwatch/glintwatch-verify"}) {
        struct stat info {};
        ASSERT_EQ(::lstat(program.c_str(), &info), 0) << program;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << program;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps" / (id + ".svg")));
    EXPECT_TRUE(fs::is_directory(prefix / "share/glintwatch"));
    EXPECT_FALSE(fs::exists(prefix / "share/glintwatch" / (id + ".desktop.in")));

    expectReadableByEveryone(prefix);

    // The path holds a space, so Exec quotes it.
    const std::string desktop = readFile(prefix / "share/applications" / (id + ".desktop"));
    EXPECT_NE(desktop.find("\nExec=\"" + (prefix / "bin/glintwatch").string() + "\" %U\n"), std::string::npos)
        << desktop;
    EXPECT_NE(desktop.find("\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"), std::string::npos);

    // The manifest names exactly the files installed, relative to the prefix.
    std::set<std::string> listed;
    std::istringstream lines(readFile(prefix / "libexec/glintwatch/install-manifest.txt"));
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.empty() || line.front() == '/' || line.find("..") != std::string::npos) << line;
        listed.insert(line);
    }
    std::set<std::string> present;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        if (entry.is_regular_file()) present.insert(fs::relative(entry.path(), prefix).string());
    }
    EXPECT_EQ(listed, present);
}

// An administrator with a strict umask still installs a copy every user can start.
TEST(Install, ModesDoNotFollowTheInstallersUmask) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path prefix = fs::path(folder.path().toStdString()) / "strict";
    ASSERT_EQ(installBuild(prefix, "077"), 0);
    for (const char* made : {"bin", "libexec", "libexec/glintwatch", "share", "share/glintwatch",
                             "share/glintwatch/threat-data-seed", "share/applications", "share/icons/hicolor"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((prefix / made).c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << made;
    }
    expectReadableByEveryone(prefix);
    // A second install over the first (an upgrade) keeps the modes.
    ASSERT_EQ(installBuild(prefix, "077"), 0);
    expectReadableByEveryone(prefix);
}

}  // namespace

// The install records the folders below the prefix it made, and only those: a folder the user had
// is not named, and installing again over the same prefix keeps what the first install made.
TEST(Install, RecordsTheFoldersItMade) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path prefix = fs::path(folder.path().toStdString()) / "home/.local";
    fs::create_directories(prefix / "bin");  // the user's own
    const auto recorded = [&] {
        std::set<std::string> folders;
        std::istringstream lines(readFile(prefix / "libexec/glintwatch/install-folders.txt"));
        for (std::string line; std::getline(lines, line);) folders.insert(line);
        return folders;
    };
    const std::set<std::string> made = {"libexec", "libexec/glintwatch", "share", "share/glintwatch",
                                        "share/applications", "share/icons", "share/icons/hicolor",
                                        "share/icons/hicolor/scalable", "share/icons/hicolor/scalable/apps"};
    ASSERT_EQ(installBuild(prefix), 0);
    EXPECT_EQ(recorded(), made);
    ASSERT_EQ(installBuild(prefix), 0);
    EXPECT_EQ(recorded(), made) << "an upgrade forgets nothing the first install made";
}

namespace {

// A home of its own in `root`: the user's folders are the defaults below HOME, the system's data
// and configuration folders are root/sys and root/sysconfig, no desktop is named.
void useHome(const fs::path& root) {
    setenv("HOME", (root / "home").c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_CURRENT_DESKTOP",
                             "DBUS_SESSION_BUS_ADDRESS"}) {
        unsetenv(name);
    }
    setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
}

}  // namespace

// Installed into ~/.local as scripts/run installs it, Glintwatch's entry lies in the folder GIO
// searches first, and where nothing names a default browser GIO takes the first entry it finds for
// the links. The handler in force before the install stays in force: the browser of the system's
// folder (whose cache of which entry takes which links the system's package tools keep), or
// Glintwatch when the user had chosen it, or nobody else when no other browser exists. It still
// holds after the user's folder's cache is refreshed once more, as the next install of any other
// application refreshes it.
TEST(Install, AFirstInstallLeavesTheDefaultBrowserAsItWas) {
    const std::string own = "app.glintwatch.Glintwatch.desktop";
    const std::string chosenGlintwatch =
        "[Default Applications]\nx-scheme-handler/http=" + own + "\nx-scheme-handler/https=" + own + "\n";
    struct Case {
        const char* what;
        bool otherBrowser;
        std::string mimeapps;  // ~/.config/mimeapps.list before the install; empty: none
        std::string expected;
    };
    const Case cases[] = {
        {"nothing named, another browser installed", true, "", "otherbrowser.desktop"},
        {"the user chose Glintwatch before", true, chosenGlintwatch, own},
        {"no other browser", false, "", own},
        {"the user chose another browser in CRLF lines xdg-utils pass over", true,
         "# mine\r\n[Default Applications]\r\nx-scheme-handler/http=otherbrowser.desktop\r\n"
         "x-scheme-handler/https=otherbrowser.desktop\r\ntext/html=otherbrowser.desktop\r\n",
         "otherbrowser.desktop"},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const fs::path root = folder.path().toStdString();
        const fs::path home = root / "home";
        const fs::path applications = home / ".local/share/applications";
        const fs::path mimeapps = home / ".config/mimeapps.list";
        for (const char* made : {"home", "sys/applications", "sysconfig"}) {
            fs::create_directories(root / made);
        }
        if (scenario.otherBrowser) {
            writeFile(root / "sys/applications/otherbrowser.desktop",
                      "[Desktop Entry]\nType=Application\nName=Other Browser\nExec=/bin/true %u\n"
                      "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
            writeFile(root / "sys/applications/mimeinfo.cache",
                      "[MIME Cache]\nx-scheme-handler/http=otherbrowser.desktop;\n"
                      "x-scheme-handler/https=otherbrowser.desktop;\n");
        }
        if (!scenario.mimeapps.empty()) writeFile(mimeapps, scenario.mimeapps);

        gw::desktoptest::inChildProcess([&] { useHome(root); }, [&] {
            ASSERT_EQ(installBuild(home / ".local"), 0);
            const std::string refresh = "update-desktop-database -q " + shellQuoted(applications.string());
            ASSERT_EQ(std::system(refresh.c_str()), 0);
        });
        gw::desktoptest::inChildProcess([&] { useHome(root); }, [&] {
            for (const char* scheme : {"http", "https"}) {
                const auto handler = gw::BrowserEntries::handlerFor(scheme);
                EXPECT_EQ(gw::BrowserEntries::desktopID(handler.get()).value_or(""), scenario.expected) << scheme;
                // xdg-open's reading (where no desktop of its own opens links) is the same.
                EXPECT_EQ(gw::XdgUtilsDefault::queryDefault(std::string("x-scheme-handler/") + scheme).desktopID,
                          scenario.expected)
                    << scheme;
            }
        });
        if (scenario.expected == own) {
            // Nothing was named: what the user had is as it was.
            EXPECT_EQ(fs::exists(mimeapps) ? readFile(mimeapps) : "", scenario.mimeapps);
        } else if (!scenario.mimeapps.empty()) {
            // Only the lines of the web types changed, to the form both readers take.
            EXPECT_EQ(readFile(mimeapps),
                      "# mine\r\n[Default Applications]\r\nx-scheme-handler/http=otherbrowser.desktop;\r\n"
                      "x-scheme-handler/https=otherbrowser.desktop;\r\ntext/html=otherbrowser.desktop\r\n\n"
                      "[Added Associations]\nx-scheme-handler/http=otherbrowser.desktop;\n"
                      "x-scheme-handler/https=otherbrowser.desktop;\n");
        }
    }
}

namespace {

// What a command prints on standard output, without the last line feed.
std::string outputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
        ::pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

}  // namespace

// A fresh home with the system's browser (its folder's cache lists it) and, in the user's own
// applications folder, another browser entry that folder's cache does not list yet (there is no
// cache there): GIO, xdg-mime and xdg-settings all name the system's browser, and nothing names a
// default. After the install they still name it: the install reads what is in force before it
// writes its entry or refreshes the cache (which would list the other entry, and Glintwatch's,
// ahead of the system's), and records exactly that.
TEST(Install, AFirstInstallRecordsTheDefaultThatWasInForceBeforeAnyRefresh) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = folder.path().toStdString();
    const fs::path home = root / "home";
    const fs::path applications = home / ".local/share/applications";
    for (const fs::path& made : {home, applications, root / "sys/applications", root / "sysconfig"}) {
        fs::create_directories(made);
    }
    const std::string browser = "[Desktop Entry]\nType=Application\nExec=/bin/true %u\n"
                                "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n";
    writeFile(root / "sys/applications/chromium.desktop", browser + "Name=Chromium\n");
    writeFile(root / "sys/applications/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/http=chromium.desktop;\nx-scheme-handler/https=chromium.desktop;\n"
              "text/html=chromium.desktop;\n");
    writeFile(applications / "otherbrowser.desktop", browser + "Name=Other Browser\n");

    // No desktop is detected, so the xdg tools read the association lists and caches themselves.
    const auto useThisHome = [&] {
        useHome(root);
        for (const char* name : {"DESKTOP_SESSION", "XDG_SESSION_DESKTOP", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"}) {
            unsetenv(name);
        }
    };
    const auto expectInForce = [&](const char* when) {
        gw::desktoptest::inChildProcess(useThisHome, [&] {
            SCOPED_TRACE(when);
            for (const char* scheme : {"http", "https"}) {
                const auto handler = gw::BrowserEntries::handlerFor(scheme);
                EXPECT_EQ(gw::BrowserEntries::desktopID(handler.get()).value_or(""), "chromium.desktop") << scheme;
                EXPECT_EQ(outputOf(std::string("xdg-mime query default x-scheme-handler/") + scheme),
                          "chromium.desktop")
                    << scheme;
            }
            EXPECT_EQ(outputOf("xdg-settings get default-web-browser"), "chromium.desktop");
        });
    };
    expectInForce("before the install");

    gw::desktoptest::inChildProcess(useThisHome, [&] { ASSERT_EQ(installBuild(home / ".local"), 0); });
    expectInForce("after the install");
    const std::string mimeapps = readFile(home / ".config/mimeapps.list");
    EXPECT_NE(mimeapps.find("x-scheme-handler/http=chromium.desktop;"), std::string::npos) << mimeapps;
    EXPECT_NE(mimeapps.find("x-scheme-handler/https=chromium.desktop;"), std::string::npos) << mimeapps;
    EXPECT_EQ(mimeapps.find("otherbrowser"), std::string::npos) << mimeapps;
}

namespace {

// The lines of the user's list other than the web types' own.
std::string withoutWebLines(const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("x-scheme-handler/http") == std::string::npos) kept += line + "\n";
    }
    return kept;
}

}  // namespace

// The user's association list holds what the user (or another program) put there: other types, a
// comment, a line GLib cannot parse, or it is a link a dotfile manager keeps. Naming a default
// browser, whether the install keeps the one in force, the guide makes Glintwatch the default at
// the user's click, or the uninstaller hands the role back, changes only the web types' lines of a
// list GLib reads and keeps every other byte and the list's mode; so does the uninstaller's removal
// of Glintwatch's own entries, which touches only the lines that name it. A list that is a link is
// edited in the file it links to, and stays a link; a list GLib cannot parse is left exactly as it
// was, and the install still succeeds.
TEST(Install, TheAssociationFileKeepsEveryOtherLine) {
    const std::string own = "app.glintwatch.Glintwatch.desktop";
    const std::string others =
        "# Set by hand: PDFs in the document viewer\r\n"
        "[Default Applications]\n"
        "application/pdf=org.gnome.Evince.desktop\n"
        "  text/plain = org.gnome.TextEditor.desktop\n"
        "\n"
        "# and the pictures\n"
        "[Added Associations]\n"
        "image/png=org.gnome.eog.desktop;\n";
    struct ListCase {
        const char* what;
        std::string text;
        bool link;
        bool readable;  // GLib parses it: the web lines are written (through the link)
    };
    const ListCase lists[] = {
        {"a line GLib cannot parse", others + "a line without an equals sign\n", false, false},
        {"a symbolic link to a file of the user's (a dotfile manager's)", others, true, true},
        {"comments, other types and a CRLF line", others, false, true},
    };
    enum class Operation { install, guide, handback, removal };
    const struct {
        const char* what;
        Operation operation;
        std::string expected;  // the web default GIO reads afterwards when the list was written
    } operations[] = {
        {"the install", Operation::install, "otherbrowser.desktop"},
        {"the guide's direct set", Operation::guide, own},
        {"the uninstaller's hand-back", Operation::handback, "otherbrowser.desktop"},
        {"the uninstaller's removal of its entries", Operation::removal, "otherbrowser.desktop"},
    };
    const std::string browser = "[Desktop Entry]\nType=Application\nExec=/bin/true %u\n"
                                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    for (const auto& operation : operations) {
        for (const ListCase& list : lists) {
            SCOPED_TRACE(std::string(operation.what) + ", " + list.what);
            QTemporaryDir folder;
            ASSERT_TRUE(folder.isValid());
            const fs::path root = folder.path().toStdString();
            const fs::path home = root / "home";
            const fs::path mimeapps = home / ".config/mimeapps.list";
            for (const fs::path& made : {home / ".config", root / "sys/applications", root / "sysconfig", root / "dotfiles"}) {
                fs::create_directories(made);
            }
            writeFile(root / "sys/applications/otherbrowser.desktop", browser + "Name=Other Browser\n");
            std::string cache = "[MIME Cache]\nx-scheme-handler/http=otherbrowser.desktop;\n"
                                "x-scheme-handler/https=otherbrowser.desktop;\n";
            if (operation.operation != Operation::install) {
                // Glintwatch is installed; for the hand-back, the system's list names it.
                writeFile(root / "sys/applications" / own, browser + "Name=Glintwatch\n");
                cache = "[MIME Cache]\nx-scheme-handler/http=otherbrowser.desktop;" + own +
                        ";\nx-scheme-handler/https=otherbrowser.desktop;" + own + ";\n";
            }
            writeFile(root / "sys/applications/mimeinfo.cache", cache);
            if (operation.operation == Operation::handback) {
                writeFile(root / "sysconfig/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=" + own +
                                                                "\nx-scheme-handler/https=" + own + "\n");
            }
            const fs::path written = list.link ? root / "dotfiles/mimeapps.list" : mimeapps;
            // For the removal, the list names Glintwatch: a default of its own, first of an added
            // list, and alone in another.
            std::string text = list.text;
            std::string removed = list.text;
            if (operation.operation == Operation::removal) {
                const std::string pdf = "application/pdf=org.gnome.Evince.desktop\n";
                text.replace(text.find(pdf), pdf.size(), pdf + "x-scheme-handler/http=" + own + "\n");
                text += "x-scheme-handler/http=" + own +
                        ";otherbrowser.desktop;\nx-scheme-handler/https=" + own + ";\n";
                removed += "x-scheme-handler/http=otherbrowser.desktop;\n";
            }
            writeFile(written, text);
            fs::permissions(written, fs::perms(0640));
            if (list.link) fs::create_symlink(written, mimeapps);

            gw::desktoptest::inChildProcess([&] { useHome(root); }, [&] {
                switch (operation.operation) {
                    case Operation::install:
                        EXPECT_EQ(installBuild(home / ".local"), 0) << "the install stands";
                        break;
                    case Operation::guide:
                        EXPECT_EQ(gw::Interception::makeDefaultBrowser(), list.readable);
                        break;
                    case Operation::handback: {
                        std::optional<bool> verified;
                        gw::Interception::restoreDefaultBrowser(std::string("otherbrowser"), std::chrono::seconds(3), 10,
                                                                std::chrono::milliseconds(150), std::nullopt,
                                                                [&](bool ok) { verified = ok; });
                        ASSERT_TRUE(gw::test::waitUntil([&] { return verified.has_value(); }));
                        EXPECT_EQ(*verified, list.readable);
                        break;
                    }
                    case Operation::removal:
                        EXPECT_EQ(gw::DesktopRegistration::removeAssociations({mimeapps}, own).has_value(),
                                  !list.readable);
                        break;
                }
            });

            struct stat info {};
            ASSERT_EQ(::lstat(mimeapps.c_str(), &info), 0);
            EXPECT_EQ(S_ISLNK(info.st_mode), list.link) << "a link stays a link";
            const std::string after = readFile(written);
            if (!list.readable) {
                EXPECT_EQ(after, text) << "left as it was";
                if (list.link && fs::is_symlink(mimeapps)) {
                    EXPECT_EQ(fs::read_symlink(mimeapps), written);
                }
                continue;
            }
            if (operation.operation == Operation::removal) {
                EXPECT_EQ(after, removed) << "only its own lines changed";
            }
            EXPECT_EQ(withoutWebLines(after), withoutWebLines(list.text)) << after;
            EXPECT_EQ(after.rfind(list.text.substr(0, list.text.find("\n# and")), 0), 0u)
                << "the first group keeps its lines, its line ends and their order: " << after;
            ASSERT_EQ(::stat(written.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u) << "the list keeps its mode";
            gw::desktoptest::inChildProcess([&] { useHome(root); }, [&] {
                for (const char* scheme : {"http", "https"}) {
                    const auto handler = gw::BrowserEntries::handlerFor(scheme);
                    EXPECT_EQ(gw::BrowserEntries::desktopID(handler.get()).value_or(""), operation.expected) << scheme;
                }
            });
        }
    }
}

namespace {

// The lines of `text` that start with `start`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& start) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0) found.push_back(line);
    }
    return found;
}

}  // namespace

// The user's list names no web default, and the install cannot name the one in force there: GLib
// cannot read the list (GIO then ignores all of it), or it is a link into a dotfiles folder. The
// desktop never picks Glintwatch's new entry: the linked list's own file names the browser in force
// (the link stays, the file keeps its mode and every other line); a list GLib cannot read stays as
// it is and the older list of the applications folder names it; where that cannot either, the entry
// claims no web links. With or without a desktop named, and after the folder's cache is refreshed
// again. The install says so in one line, with the file, what is wrong in it and the fix.
TEST(Install, ALinkedOrUnreadableListNeverMakesUsTheDefault) {
    const std::string own = "app.glintwatch.Glintwatch.desktop";
    const std::string others = "# mine\n[Default Applications]\napplication/pdf=org.gnome.Evince.desktop\n"
                               "\n[Added Associations]\nimage/png=org.gnome.eog.desktop;\n";
    const std::string unreadable = "[Default Applications]\napplication/pdf=org.gnome.Evince.desktop\n"
                                   "a line without an equals sign\n";
    enum class Shape { unreadable, linked, unreadableAndOlderListNowhere };
    const struct {
        const char* what;
        Shape shape;
        const char* desktop;  // XDG_CURRENT_DESKTOP, or none
        std::vector<std::string> said;  // in the install's one line about the default
    } cases[] = {
        {"a line GLib cannot read", Shape::unreadable, nullptr,
         {"otherbrowser.desktop", ".local/share/applications/mimeapps.list", ".config/mimeapps.list",
          "line 3: \"a line without an equals sign\"", "correct or delete line 3"}},
        {"a line GLib cannot read, on a desktop GIO knows", Shape::unreadable, "GNOME",
         {"otherbrowser.desktop", "line 3", "correct or delete line 3"}},
        {"a link into a dotfiles folder", Shape::linked, nullptr, {"otherbrowser.desktop", "dotfiles/mimeapps.list"}},
        {"a line GLib cannot read, and the older list a link to nothing", Shape::unreadableAndOlderListNowhere,
         nullptr, {"Glintwatch takes no web links until you make it your default browser", "line 3", "does not exist"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const fs::path root = folder.path().toStdString();
        const fs::path home = root / "home";
        const fs::path applications = home / ".local/share/applications";
        const fs::path mimeapps = home / ".config/mimeapps.list";
        const fs::path dotfile = root / "dotfiles/mimeapps.list";
        for (const fs::path& made : {home / ".config", applications, root / "sys/applications", root / "sysconfig",
                                     root / "dotfiles"}) {
            fs::create_directories(made);
        }
        writeFile(root / "sys/applications/otherbrowser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Other Browser\nExec=/bin/true %u\n"
                  "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        writeFile(root / "sys/applications/mimeinfo.cache",
                  "[MIME Cache]\nx-scheme-handler/http=otherbrowser.desktop;\n"
                  "x-scheme-handler/https=otherbrowser.desktop;\n");
        if (c.shape == Shape::linked) {
            writeFile(dotfile, others);
            fs::permissions(dotfile, fs::perms(0640));
            fs::create_symlink(dotfile, mimeapps);
        } else {
            writeFile(mimeapps, unreadable);
        }
        if (c.shape == Shape::unreadableAndOlderListNowhere) {
            fs::create_symlink(root / "nowhere/mimeapps.list", applications / "mimeapps.list");
        }
        const auto useThisHome = [&] {
            useHome(root);
            if (c.desktop != nullptr) setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
        };
        const fs::path output = root / "install.out";
        gw::desktoptest::inChildProcess(useThisHome, [&] {
            ASSERT_EQ(installBuild(home / ".local", "", output), 0);
        });
        const std::vector<std::string> said = linesStartingWith(readFile(output), "Default browser: ");
        ASSERT_EQ(said.size(), 1u) << readFile(output);
        for (const std::string& part : c.said) EXPECT_NE(said[0].find(part), std::string::npos) << part << " in " << said[0];

        for (const bool refreshed : {false, true}) {
            if (refreshed) {
                const std::string refresh = "update-desktop-database -q " + shellQuoted(applications.string());
                ASSERT_EQ(std::system(refresh.c_str()), 0);
            }
            gw::desktoptest::inChildProcess(useThisHome, [&] {
                SCOPED_TRACE(refreshed ? "after another refresh" : "after the install");
                for (const char* scheme : {"http", "https"}) {
                    const auto handler = gw::BrowserEntries::handlerFor(scheme);
                    EXPECT_EQ(gw::BrowserEntries::desktopID(handler.get()).value_or(""), "otherbrowser.desktop")
                        << scheme;
                }
                EXPECT_FALSE(gw::Interception::isDefaultBrowser());
            });
        }

        struct stat info {};
        ASSERT_EQ(::lstat(mimeapps.c_str(), &info), 0);
        if (c.shape == Shape::linked) {
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
            EXPECT_EQ(fs::read_symlink(mimeapps), dotfile);
            const std::string after = readFile(dotfile);
            EXPECT_EQ(withoutWebLines(after), others) << after;
            EXPECT_NE(after.find("x-scheme-handler/https=otherbrowser.desktop"), std::string::npos) << after;
            ASSERT_EQ(::stat(dotfile.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u) << "the file keeps its mode";
        } else {
            EXPECT_EQ(readFile(mimeapps), unreadable) << "the user's list is not Glintwatch's to repair";
        }
        const std::string entry = readFile(applications / own);
        EXPECT_EQ(entry.find("x-scheme-handler/http") == std::string::npos,
                  c.shape == Shape::unreadableAndOlderListNowhere)
            << entry;
    }
}
