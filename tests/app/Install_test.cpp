// `cmake --install` into a temporary prefix: the layout, the modes (readable by every user), the
// desktop entry naming the installed launcher, and the manifest listing every installed file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/BuildInstall.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

using gw::test::installBuild;
using gw::test::readFile;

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
