#include "platform/SourceApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace gw {
namespace {

namespace fs = std::filesystem;

class SourceApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-source-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "system");
    }
    void TearDown() override { fs::remove_all(root_); }

    void entry(const std::string& dir, const std::string& file, const std::string& body) {
        std::ofstream(root_ / dir / file) << body;
    }
    std::vector<std::string> dirs() const { return {(root_ / "home").string(), (root_ / "system").string()}; }

    fs::path root_;
};

TEST_F(SourceApplicationTest, NamesAnExecutableThroughTheDesktopEntryThatRunsIt) {
    entry("system", "org.example.Mailer.desktop",
          "[Desktop Entry]\nName=Mailer\nName[de]=Post\nExec=env GDK_BACKEND=x11 \"/opt/mailer/mailer-bin\" %u\n"
          "[Desktop Action compose]\nName=Compose\nExec=other\n");
    entry("system", "other.desktop", "[Desktop Entry]\nName=Other\nExec=/usr/bin/other\n");
    auto found = SourceApplication::forExecutable("/opt/mailer/mailer-bin", "app.glintwatch.Glintwatch", dirs());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Mailer");
    EXPECT_EQ(found->desktopID, "org.example.Mailer");
}

TEST_F(SourceApplicationTest, EarlierFolderWinsAndHiddenEntryShadowsTheSystemOne) {
    entry("home", "chat.desktop", "[Desktop Entry]\nName=Chat\nExec=chat\nHidden=true\n");
    entry("system", "chat.desktop", "[Desktop Entry]\nName=Chat System\nExec=/usr/bin/chat\n");
    entry("system", "zchat.desktop", "[Desktop Entry]\nName=Chat Beta\nExec=/usr/bin/chat --beta\n");
    auto found = SourceApplication::forExecutable("/usr/bin/chat", "app.glintwatch.Glintwatch", dirs());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Chat Beta");
    EXPECT_EQ(found->desktopID, "zchat");
}

TEST_F(SourceApplicationTest, WithoutAnEntryTheExecutableNameServesAndGlintwatchItselfIsNoSender) {
    auto plain = SourceApplication::forExecutable("/usr/lib/tool/tool\x1b[1m", "app.glintwatch.Glintwatch", dirs());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->name, "tool[1m");
    EXPECT_FALSE(plain->desktopID);

    entry("system", "app.glintwatch.Glintwatch.desktop", "[Desktop Entry]\nName=Glintwatch\nExec=/opt/gw/glintwatch %U\n");
    EXPECT_FALSE(SourceApplication::forExecutable("/opt/gw/glintwatch", "app.glintwatch.Glintwatch", dirs()));
}

TEST(SourceApplication, DisplayNameDropsControlsAndCutsAtACharacterBoundary) {
    EXPECT_EQ(SourceApplication::displayName("Ma\til\x7f\xc2\x85!"), "Mail!");
    const std::string longName = std::string(255, 'a') + "\xc3\xa9" + "tail";
    const std::string cut = SourceApplication::displayName(longName);
    EXPECT_EQ(cut, std::string(255, 'a'));
    EXPECT_TRUE(SourceApplication::isDisplayName(cut));
    EXPECT_FALSE(SourceApplication::isDisplayName(""));
}

TEST(SourceApplication, DesktopIDRules) {
    for (const char* good : {"firefox-esr", "org.mozilla.firefox", "a_b"}) {
        EXPECT_TRUE(SourceApplication::isDesktopID(good)) << good;
    }
    for (const char* bad : {"", "-x", ".x", "a..b", "a/b", "a b", "caf\xc3\xa9"}) {
        EXPECT_FALSE(SourceApplication::isDesktopID(bad)) << bad;
    }
    EXPECT_TRUE(SourceApplication::isDesktopID(std::string(255, 'a')));
    EXPECT_FALSE(SourceApplication::isDesktopID(std::string(256, 'a')));
}

}  // namespace
}  // namespace gw
