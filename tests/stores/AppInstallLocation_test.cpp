#include "stores/AppInstallLocation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace gw {
namespace {

namespace fs = std::filesystem;

TEST(AppInstallLocation, ResolvedPathRule) {
    struct Case {
        const char* executable;
        const char* home;
        bool eligible;
    };
    const Case cases[] = {
        {"/usr/bin/glintwatch", "/home/ann", true},
        {"/usr/local/bin/glintwatch", "/home/ann", true},
        {"/usr/libexec/glintwatch/glintwatch-app", "/home/ann", true},
        {"/opt/Glintwatch/bin/glintwatch", "/home/ann", true},
        {"/home/ann/.local/bin/glintwatch", "/home/ann", true},
        {"/home/ann/.local/opt/glintwatch/bin/glintwatch", "/home/ann/", true},
        {"/home/ann/Downloads/glintwatch", "/home/ann", false},
        {"/home/ann/Desktop/glintwatch", "/home/ann", false},
        {"/home/ann/.localx/bin/glintwatch", "/home/ann", false},
        {"/home/bob/.local/bin/glintwatch", "/home/ann", false},
        {"/home/ann/.local", "/home/ann", false},
        {"/usrlocal/bin/glintwatch", "/home/ann", false},
        {"/optional/glintwatch", "/home/ann", false},
        {"/usr", "/home/ann", false},
        {"/tmp/glintwatch", "/home/ann", false},
        {"/tmp/.mount_Glint/usr/bin/glintwatch", "/home/ann", false},
        {"/var/tmp/glintwatch", "/home/ann", false},
        {"/dev/shm/glintwatch", "/home/ann", false},
        {"/run/user/1000/glintwatch", "/home/ann", false},
        {"/tmp/home/.local/bin/glintwatch", "/tmp/home", false},  // a home in /tmp is still temporary
        {"/.local/bin/glintwatch", "/", false},
        {"/home/ann/.local/bin/glintwatch", "", false},
        {"usr/bin/glintwatch", "/home/ann", false},
        {"", "/home/ann", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppInstallLocation::isEligibleResolvedPath(c.executable, c.home), c.eligible)
            << c.executable << " with home " << c.home;
    }
}

class InstallLocationOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-install-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static void touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    fs::path root_;
};

TEST_F(InstallLocationOnDisk, JudgesTheRealPath) {
    // A system program stands in for an installed copy; a link to it is judged by what it names.
    const fs::path system = fs::canonical("/usr/bin/env");
    ASSERT_TRUE(AppInstallLocation::isEligibleResolvedPath(system.native(), "/nonexistent-home"));
    EXPECT_TRUE(AppInstallLocation::isEligible(system, root_));
    fs::create_symlink(system, root_ / "linked");
    EXPECT_TRUE(AppInstallLocation::isEligible(root_ / "linked", root_));

    // A copy in a temporary folder is not eligible, nor is a link to it.
    touch(root_ / "Downloads" / "glintwatch");
    fs::create_symlink(root_ / "Downloads" / "glintwatch", root_ / "linked-copy");
    EXPECT_FALSE(AppInstallLocation::isEligible(root_ / "linked-copy", root_));
    EXPECT_FALSE(AppInstallLocation::isEligible(root_ / "Downloads" / "glintwatch", root_));
    // Relative, missing and empty paths never are.
    EXPECT_FALSE(AppInstallLocation::isEligible("usr/bin/env", root_));
    EXPECT_FALSE(AppInstallLocation::isEligible("/usr/bin/no-such-program-here", root_));
    EXPECT_FALSE(AppInstallLocation::isEligible("", root_));
}

TEST_F(InstallLocationOnDisk, BuildTreesAreFoundInAnyAncestor) {
    touch(root_ / "build" / "CMakeCache.txt");
    touch(root_ / "build" / "bin" / "glintwatch");
    touch(root_ / "build" / "libexec" / "glintwatch" / "glintwatch-app");
    touch(root_ / "elsewhere" / "bin" / "glintwatch");
    EXPECT_TRUE(AppInstallLocation::isInsideBuildTree(root_ / "build" / "bin" / "glintwatch"));
    EXPECT_TRUE(AppInstallLocation::isInsideBuildTree(root_ / "build" / "libexec" / "glintwatch" / "glintwatch-app"));
    EXPECT_FALSE(AppInstallLocation::isInsideBuildTree(root_ / "elsewhere" / "bin" / "glintwatch"));
    EXPECT_FALSE(AppInstallLocation::isInsideBuildTree(fs::canonical("/usr/bin/env")));
    // This test program lives in a build tree: not an installed copy.
    EXPECT_TRUE(AppInstallLocation::isInsideBuildTree(AppInstallLocation::runningExecutable()));
    EXPECT_FALSE(AppInstallLocation::isEligible(AppInstallLocation::runningExecutable(), root_));
}

// Why a copy is not eligible: an install into a temporary home's ~/.local is a temporary folder,
// not a build tree and not a copy outside the install folders.
TEST_F(InstallLocationOnDisk, PlacementNamesTheReason) {
    using Placement = AppInstallLocation::Placement;
    const fs::path home = root_ / "home";
    touch(home / ".local/bin/glintwatch");
    touch(root_ / "build/CMakeCache.txt");
    touch(root_ / "build/bin/glintwatch");
    if (!fs::canonical(root_).native().starts_with("/tmp/")) GTEST_SKIP() << "the temporary folder is " << root_;
    EXPECT_EQ(AppInstallLocation::placement(home / ".local/bin/glintwatch", home), Placement::temporary);
    EXPECT_EQ(AppInstallLocation::placement(root_ / "build/bin/glintwatch", home), Placement::buildTree);
    EXPECT_EQ(AppInstallLocation::placement(fs::canonical("/usr/bin/env"), home), Placement::eligible);
    EXPECT_EQ(AppInstallLocation::placement("/usr/bin/no-such-program-here", home), Placement::outside);
    EXPECT_EQ(AppInstallLocation::placement("/etc/passwd", home), Placement::outside);
    EXPECT_EQ(AppInstallLocation::placement(AppInstallLocation::runningExecutable(), home), Placement::buildTree);
}

TEST_F(InstallLocationOnDisk, TemporaryFileSystems) {
    if (fs::is_directory("/dev/shm")) {
        EXPECT_TRUE(AppInstallLocation::isOnTemporaryFileSystem("/dev/shm"));
    }
    EXPECT_FALSE(AppInstallLocation::isOnTemporaryFileSystem(fs::canonical("/usr/bin/env")));
}

TEST(AppInstallLocation, LauncherOfTheRunningProgram) {
    const fs::path self = AppInstallLocation::runningExecutable();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(self.is_absolute());
    // A test program is not the application in libexec, so it names itself.
    EXPECT_EQ(AppInstallLocation::launcherExecutable(), self);
}

}  // namespace
}  // namespace gw
