// The target browser's desktop entry kept between clicks: handed out again only while its file is
// unchanged and GIO reports no change to the installed applications; what may be done with it is
// still decided on every click.
#include "platform/DesktopEntryCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/Interception.h"
#include "tests/platform/DesktopSandbox.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using desktoptest::DesktopSandbox;
using desktoptest::inFreshProcess;
using desktoptest::waitUntil;

std::string fileOf(const BrowserEntries::AppInfo& info) {
    return BrowserEntries::entryFile(info.get());
}

std::string nameOf(const BrowserEntries::AppInfo& info) {
    return BrowserEntries::entryName(info.get(), false).value_or("");
}

// The hand-off's answer, once it has come.
std::optional<bool> handOff(const std::string& target) {
    auto answer = std::make_shared<std::optional<bool>>();
    Interception::open("https://example.com/", target, [answer](bool opened) { *answer = opened; });
    EXPECT_TRUE(waitUntil([&] { return answer->has_value(); }));
    return *answer;
}

TEST(DesktopEntryCache, TheSameEntryWhileItsFileIsUnchanged) {
    DesktopSandbox sandbox;
    sandbox.addBrowser("firefox", "Firefox");
    inFreshProcess(sandbox, [&] {
        const auto first = DesktopEntryCache::byBundleID("firefox");
        ASSERT_TRUE(first);
        EXPECT_EQ(DesktopEntryCache::byBundleID("firefox").get(), first.get());
        EXPECT_FALSE(DesktopEntryCache::byBundleID("not-installed"));
        EXPECT_FALSE(DesktopEntryCache::byBundleID("../firefox"));
        // Another identifier in between does not drop the kept entry.
        EXPECT_EQ(DesktopEntryCache::byBundleID("firefox").get(), first.get());
    });
}

TEST(DesktopEntryCache, AFileRewrittenInPlaceIsReadAgainAtOnce) {
    DesktopSandbox sandbox;
    sandbox.addBrowser("firefox", "Firefox");
    inFreshProcess(sandbox, [&] {
        const auto first = DesktopEntryCache::byBundleID("firefox");
        ASSERT_TRUE(first);
        // Same size, same folder, no event loop turn in between: only the bytes tell.
        sandbox.addBrowser("firefox", "Firefax");
        const auto second = DesktopEntryCache::byBundleID("firefox");
        ASSERT_TRUE(second);
        EXPECT_NE(second.get(), first.get());
        EXPECT_EQ(nameOf(second), "Firefax");

        std::filesystem::remove(sandbox.root / "data/applications/firefox.desktop");
        EXPECT_FALSE(DesktopEntryCache::byBundleID("firefox"));
    });
}

TEST(DesktopEntryCache, AnEntryShadowedInAnEarlierFolderIsUsedOnceGIOReportsIt) {
    DesktopSandbox sandbox;
    sandbox.addEntry("firefox", "Name=System Firefox\nExec=" + sandbox.recorderCommand("firefox") +
                                    " %u\nMimeType=x-scheme-handler/https;\n",
                     "sys");
    inFreshProcess(sandbox, [&] {
        const auto system = DesktopEntryCache::byBundleID("firefox");
        ASSERT_TRUE(system);
        EXPECT_EQ(nameOf(system), "System Firefox");
        sandbox.addBrowser("firefox", "User Firefox");
        EXPECT_TRUE(waitUntil([] { return nameOf(DesktopEntryCache::byBundleID("firefox")) == "User Firefox"; }, 10s));
        EXPECT_EQ(fileOf(DesktopEntryCache::byBundleID("firefox")),
                  (sandbox.root / "data/applications/firefox.desktop").string());
    });
}

TEST(DesktopEntryCache, AKeptEntryIsCheckedAgainOnEveryClick) {
    DesktopSandbox sandbox;
    sandbox.addBrowser("firefox", "Firefox");
    sandbox.addProgram("xdg-open");
    inFreshProcess(sandbox, [&] {
        EXPECT_EQ(handOff("firefox"), std::optional<bool>(true));
        EXPECT_TRUE(sandbox.arguments("firefox").has_value());
        // Between two clicks the entry comes to run a generic opener: the second click is refused.
        sandbox.addEntry("firefox", "Name=Firefox\nExec=xdg-open %u\nMimeType=x-scheme-handler/https;\n");
        EXPECT_EQ(handOff("firefox"), std::optional<bool>(false));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        EXPECT_FALSE(sandbox.ran("xdg-open"));
    });
}

}  // namespace
}  // namespace gw
