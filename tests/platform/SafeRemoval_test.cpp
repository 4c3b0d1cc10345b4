// Removing Glintwatch's folders and install: links removed as links (their targets survive),
// refused roots, bounds, the manifest's own entries only, and the desktop registration cleanup.
#include "platform/SafeRemoval.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/DesktopRegistration.h"
#include "tests/platform/DesktopSandbox.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

using desktoptest::readFile;
using desktoptest::writeFile;

using SafeRemovalTest = desktoptest::TemporaryHomeTest;

// Links are planted at two depths, a folder link at the top of the tree and a file link a level
// down, so a walk that followed either one would reach outside/precious.txt.
TEST_F(SafeRemovalTest, TreeIsRemovedAndLinksAreNotFollowed) {
    const fs::path data = home_ / ".local/share/Glintwatch";
    const fs::path outside = root_ / "outside";
    writeFile(outside / "precious.txt", "keep me");
    writeFile(data / "settings.json", "{}", fs::perms(0600));
    writeFile(data / "threat-data/deep/a/b/c/list.txt", "x");
    fs::create_directory_symlink(outside, data / "link-to-outside");
    fs::create_symlink(outside / "precious.txt", data / "threat-data/file-link");
    // Set last, because list.txt has to be created below the folder first. Mode 0500 denies an
    // ordinary user the deletion of entries in it, so the removal must restore write permission
    // before it can empty the folder.
    fs::permissions(data / "threat-data/deep/a", fs::perms(0500));  // a read-only folder still goes

    EXPECT_EQ(SafeRemoval::removeTree(data, home_), std::nullopt);
    // symlink_status looks at the path itself, so even a dangling link left under this name would
    // count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
    EXPECT_EQ(readFile(outside / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::exists(home_ / ".local/share"));  // the parent stays

    EXPECT_EQ(SafeRemoval::removeTree(data, home_), std::nullopt);  // missing counts as removed
}

TEST_F(SafeRemovalTest, RootThatIsALinkIsRemovedAsALink) {
    const fs::path target = root_ / "elsewhere/Glintwatch";
    writeFile(target / "file", "x");
    // Creating a link does not create its parent folder, so .config has to exist first.
    fs::create_directories(home_ / ".config");
    fs::create_directory_symlink(target, home_ / ".config/Glintwatch");
    EXPECT_EQ(SafeRemoval::removeTree(home_ / ".config/Glintwatch", home_), std::nullopt);
    // Asked of the link, not its target: plain exists would also give false if the target had been
    // deleted and the link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / ".config/Glintwatch")));
    EXPECT_TRUE(fs::exists(target / "file"));
}

TEST_F(SafeRemovalTest, RefusedRoots) {
    const Error invalid = Error::posix(EINVAL);
    // Each root in the list breaks a rule: not a folder below home, relative, the home folder
    // itself, a last name other than Glintwatch, or a ".." inside or at the end. "Glintwatch/"
    // fails too, since its last path component is empty. Several of these do not exist, and a
    // missing root that passes the checks gives nullopt, so EINVAL also shows that the path is
    // judged before the disk.
    for (const fs::path& root :
         {fs::path("/"), fs::path("relative/Glintwatch"), home_, home_ / "Other", home_ / "x/../Glintwatch",
          home_ / "Glintwatch/", fs::path("/Glintwatch/..")}) {
        EXPECT_EQ(SafeRemoval::removeTree(root, home_), invalid) << root;
    }
    // The home folder itself named Glintwatch is still the home folder.
    const fs::path oddHome = root_ / "Glintwatch";
    fs::create_directories(oddHome);
    // The name is right and the folder exists, so what is left to refuse it is that root and home
    // are the same path.
    EXPECT_EQ(SafeRemoval::removeTree(oddHome, oddHome), invalid);
    EXPECT_TRUE(fs::exists(oddHome));
}

TEST_F(SafeRemovalTest, DepthIsBounded) {
    fs::path deep = home_ / "Glintwatch";
    // Two levels past the limit, so the result does not hinge on whether the root itself counts as
    // a level.
    for (int i = 0; i < SafeRemoval::maximumDepth + 2; ++i) deep /= "d";
    fs::create_directories(deep);
    EXPECT_EQ(SafeRemoval::removeTree(home_ / "Glintwatch", home_), Error::posix(ELOOP));
    EXPECT_TRUE(fs::exists(home_ / "Glintwatch"));
}

// The private runtime folder goes once empty. A folder that still holds something stays, and so do
// a link of its name (and the folder it points to) and a folder in a cache folder that is a link.
TEST_F(SafeRemovalTest, TheRuntimeFolderGoesOnlyWhenItIsAnEmptyFolder) {
    // One path is used in turn as an empty folder, a missing one, a filled one, a link, and a
    // folder below a linked parent. Each step clears what the one before left, so the steps cannot
    // be reordered freely.
    const fs::path cache = home_ / ".cache";
    const fs::path folder = cache / "glintwatch-run";
    fs::create_directories(folder);
    // nullopt does not tell whether the folder went: the calls below that leave it in place return
    // the same. That is why the disk is checked after the call.
    EXPECT_EQ(SafeRemoval::removeEmptyRuntimeFolder(folder), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_EQ(SafeRemoval::removeEmptyRuntimeFolder(folder), std::nullopt) << "a missing folder is gone";

    writeFile(folder / "app.glintwatch.Glintwatch.sock", "");
    EXPECT_EQ(SafeRemoval::removeEmptyRuntimeFolder(folder), std::nullopt);
    EXPECT_TRUE(fs::exists(folder / "app.glintwatch.Glintwatch.sock"));
    // The name must be free again, or creating the link below would fail.
    fs::remove_all(folder);

    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", folder);
    EXPECT_EQ(SafeRemoval::removeEmptyRuntimeFolder(folder), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder)));
    EXPECT_TRUE(fs::is_directory(root_ / "elsewhere"));
    // Removes the link and leaves elsewhere alone. It also leaves .cache empty, which the next
    // removal needs, since fs::remove refuses a folder with content.
    fs::remove(folder);

    fs::remove(cache);
    fs::create_directories(root_ / "other-cache/glintwatch-run");
    fs::create_directory_symlink(root_ / "other-cache", cache);
    // Seen through the link, the last component is a real, empty folder that would qualify for
    // removal. It is the linked parent that has to keep it.
    EXPECT_EQ(SafeRemoval::removeEmptyRuntimeFolder(folder), std::nullopt);
    EXPECT_TRUE(fs::is_directory(root_ / "other-cache/glintwatch-run"));

    // A relative path is reported as an error, unlike the folders above that are quietly left
    // alone.
    EXPECT_EQ(SafeRemoval::removeEmptyRuntimeFolder("relative/glintwatch-run"), Error::posix(EINVAL));
}

// --- The install ---------------------------------------------------------------------------------

const std::string appID = "app.glintwatch.Glintwatch";

TEST_F(SafeRemovalTest, ManifestEntriesAreLimitedToGlintwatchsOwnFiles) {
    // Works on text alone; none of these files is created. The entries that must drop out include
    // near misses: GlintwatchOther.svg begins with the app ID but continues it with a letter,
    // where the accepted icons go on with "." or "-", and the ".." entry begins with an accepted
    // folder but leads to bin/other.
    const std::string manifest =
        "bin/glintwatch\nlibexec/glintwatch/glintwatch-app\nshare/glintwatch/images/app-icon.svg\n"
        "share/applications/app.glintwatch.Glintwatch.desktop\n"
        "share/icons/hicolor/scalable/apps/app.glintwatch.Glintwatch.svg\n"
        "share/icons/hicolor/scalable/apps/app.glintwatch.Glintwatch-tray-paused-symbolic.svg\n"
        "share/icons/hicolor/scalable/apps/app.glintwatch.GlintwatchOther.svg\n"
        "bin/other\n/etc/passwd\nshare/glintwatch/../../bin/other\nshare/applications/firefox.desktop\n"
        "share/icons/hicolor/scalable/apps/firefox.svg\n\nbin/glintwatch\nlibexec/glintwatch/"
        "install-manifest.txt\n";
    // Fifteen lines go in, counting the empty one, and six come back in manifest order. The second
    // bin/glintwatch is dropped as a duplicate. The manifest's own line is left out as well,
    // although it lies in libexec/glintwatch.
    EXPECT_EQ(SafeRemoval::removableEntries(manifest, appID),
              (std::vector<std::string>{"bin/glintwatch", "libexec/glintwatch/glintwatch-app",
                                        "share/glintwatch/images/app-icon.svg",
                                        "share/applications/app.glintwatch.Glintwatch.desktop",
                                        "share/icons/hicolor/scalable/apps/app.glintwatch.Glintwatch.svg",
                                        "share/icons/hicolor/scalable/apps/"
                                        "app.glintwatch.Glintwatch-tray-paused-symbolic.svg"}));
}

TEST_F(SafeRemovalTest, UserInstallIsRemovedFileByFileAndSharedFoldersStay) {
    const fs::path prefix = home_ / ".local";
    writeFile(prefix / "bin/glintwatch", "launcher", fs::perms(0755));
    writeFile(prefix / "bin/other-tool", "not ours", fs::perms(0755));
    writeFile(prefix / "libexec/glintwatch/glintwatch-app", "app", fs::perms(0755));
    writeFile(prefix / "share/glintwatch/translations/glintwatch_en.qm", "qm");
    writeFile(prefix / "share/applications/app.glintwatch.Glintwatch.desktop", "[Desktop Entry]\n");
    writeFile(root_ / "precious", "keep");
    fs::create_symlink(root_ / "precious", prefix / "share/glintwatch/linked");
    // The manifest names bin/other-tool too, so that being listed is shown not to be enough for
    // deletion.
    writeFile(
        SafeRemoval::manifestPath(prefix),
        "bin/glintwatch\nlibexec/glintwatch/glintwatch-app\nshare/glintwatch/translations/glintwatch_en.qm\n"
        "share/applications/app.glintwatch.Glintwatch.desktop\nbin/other-tool\n"
        "libexec/glintwatch/install-manifest.txt\n");

    const auto install = SafeRemoval::classify(prefix / "bin/glintwatch", home_);
    // Fatal on failure, because the prefix found here is handed to removeInstall, which deletes
    // files below it.
    ASSERT_EQ(install.kind, SafeRemoval::InstallKind::userInstall);
    // The prefix comes back with links resolved, so the expected path has to be made canonical
    // before comparing.
    EXPECT_EQ(install.prefix, fs::canonical(prefix));
    EXPECT_EQ(SafeRemoval::removeInstall(install.prefix, appID), std::nullopt);

    EXPECT_FALSE(fs::exists(prefix / "bin/glintwatch"));
    EXPECT_FALSE(fs::exists(prefix / "libexec/glintwatch"));
    EXPECT_FALSE(fs::exists(prefix / "share/glintwatch/translations"));
    EXPECT_FALSE(fs::exists(prefix / "share/applications/app.glintwatch.Glintwatch.desktop"));
    EXPECT_TRUE(fs::exists(prefix / "bin/other-tool"));  // listed, but not Glintwatch's
    // This folder and libexec are empty by now. They stay because no record of folders made by the
    // install was written here.
    EXPECT_TRUE(fs::is_directory(prefix / "share/applications"));
    EXPECT_TRUE(fs::is_directory(prefix / "libexec"));
    // A link that is not in the manifest keeps share/glintwatch; its target is untouched.
    EXPECT_TRUE(fs::is_symlink(prefix / "share/glintwatch/linked"));
    EXPECT_EQ(readFile(root_ / "precious"), "keep");
}

// The shared folders the install recorded as its own go once empty; a recorded one that holds
// something else, and every folder the record does not name, stay.
TEST_F(SafeRemovalTest, FoldersTheInstallMadeGoWhenEmpty) {
    // Ten lines go in and six come back, deepest first: the five-part icon path ahead of its
    // parents, the one-part names last. That order lets each folder be emptied of its subfolders
    // before its own turn. Absolute paths, paths with "..", and the unknown name "home" are
    // dropped.
    EXPECT_EQ(SafeRemoval::removableFolders("bin\nshare/icons\n/etc\nshare/glintwatch/../..\n..\nlibexec\n"
                                            "share/icons/hicolor/scalable/apps\nshare/icons/hicolor\n"
                                            "share/icons/hicolor/scalable\nhome\n"),
              (std::vector<std::string>{"share/icons/hicolor/scalable/apps", "share/icons/hicolor/scalable",
                                        "share/icons/hicolor", "share/icons", "libexec", "bin"}));

    const fs::path prefix = home_ / ".local";
    const std::string icon = "share/icons/hicolor/scalable/apps/app.glintwatch.Glintwatch.svg";
    writeFile(prefix / "bin/glintwatch", "launcher", fs::perms(0755));
    writeFile(prefix / "libexec/glintwatch/glintwatch-app", "app", fs::perms(0755));
    writeFile(prefix / icon, "<svg/>");
    writeFile(prefix / "share/applications/app.glintwatch.Glintwatch.desktop", "[Desktop Entry]\n");
    writeFile(prefix / "share/applications/other.desktop", "[Desktop Entry]\n");  // added since
    fs::create_directories(prefix / "share/Glintwatch");  // the data folder, removed later
    fs::create_directories(prefix / "lib");               // the user's, empty
    // The record also names share, share/applications and lib. The first two stay because they
    // still hold other things; lib is empty and recorded, yet it is not among the folder names
    // that are accepted for removal.
    writeFile(SafeRemoval::createdFoldersPath(prefix),
              "bin\nlibexec\nlibexec/glintwatch\nshare\nshare/applications\nshare/icons\nshare/icons/hicolor\n"
              "share/icons/hicolor/scalable\nshare/icons/hicolor/scalable/apps\nlib\n");
    // The folder record is listed as an entry of its own, so it is deleted with the rest and
    // libexec/glintwatch can become empty. It comes first in the list, so it has to be read before
    // the entries are deleted.
    writeFile(SafeRemoval::manifestPath(prefix),
              "libexec/glintwatch/install-folders.txt\nbin/glintwatch\nlibexec/glintwatch/glintwatch-app\n" + icon +
                  "\nshare/applications/app.glintwatch.Glintwatch.desktop\nlibexec/glintwatch/install-manifest.txt\n");

    EXPECT_EQ(SafeRemoval::removeInstall(fs::canonical(prefix), appID), std::nullopt);
    // share/icons can go only after the three folders nested in it have gone, so this one check
    // covers the whole chain.
    for (const char* gone : {"bin", "libexec", "share/icons"}) EXPECT_FALSE(fs::exists(prefix / gone)) << gone;
    EXPECT_TRUE(fs::exists(prefix / "share/applications/other.desktop"));
    EXPECT_TRUE(fs::is_directory(prefix / "share/Glintwatch"));
    EXPECT_TRUE(fs::is_directory(prefix / "lib")) << "not a folder an install makes";

    // Without a record nothing but Glintwatch's own folders goes: the user had the others.
    writeFile(prefix / "bin/glintwatch", "launcher", fs::perms(0755));
    writeFile(prefix / "libexec/glintwatch/glintwatch-app", "app", fs::perms(0755));
    // No folder record is written this time, and the earlier one went with libexec. The same bin
    // and libexec that were removed above therefore stay, although they end up empty.
    writeFile(SafeRemoval::manifestPath(prefix),
              "bin/glintwatch\nlibexec/glintwatch/glintwatch-app\nlibexec/glintwatch/install-manifest.txt\n");
    EXPECT_EQ(SafeRemoval::removeInstall(fs::canonical(prefix), appID), std::nullopt);
    EXPECT_TRUE(fs::is_directory(prefix / "bin"));
    EXPECT_TRUE(fs::is_directory(prefix / "libexec"));
    EXPECT_FALSE(fs::exists(prefix / "libexec/glintwatch"));
}

TEST_F(SafeRemovalTest, ALinkListedInTheManifestIsRefused) {
    const fs::path prefix = home_ / ".local";
    writeFile(root_ / "precious", "keep");
    // Makes the bin folder, which must exist before the link can be created in it.
    writeFile(prefix / "bin/placeholder", "");
    fs::create_symlink(root_ / "precious", prefix / "bin/glintwatch");
    writeFile(prefix / "libexec/glintwatch/glintwatch-app", "app", fs::perms(0755));
    // The app stands before the link in the list. If entries were checked one at a time while
    // deleting, the app would be gone before the link was met; the expectations below need the
    // whole list checked first.
    writeFile(SafeRemoval::manifestPath(prefix),
              "libexec/glintwatch/glintwatch-app\nbin/glintwatch\nlibexec/glintwatch/install-manifest.txt\n");
    EXPECT_EQ(SafeRemoval::removeInstall(fs::canonical(prefix), appID), Error::posix(ELOOP));
    EXPECT_TRUE(fs::exists(prefix / "libexec/glintwatch/glintwatch-app"));  // nothing went
    EXPECT_TRUE(fs::is_symlink(prefix / "bin/glintwatch"));
    EXPECT_TRUE(fs::exists(SafeRemoval::manifestPath(prefix)));  // kept for another try
    EXPECT_EQ(readFile(root_ / "precious"), "keep");
}

TEST_F(SafeRemovalTest, Classify) {
    // The cache file sits one level above bin, and that is what sets this launcher apart from the
    // Downloads one below.
    writeFile(root_ / "build/CMakeCache.txt", "");
    writeFile(root_ / "build/bin/glintwatch", "", fs::perms(0755));
    EXPECT_EQ(SafeRemoval::classify(root_ / "build/bin/glintwatch", home_).kind,
              SafeRemoval::InstallKind::buildTree);

    writeFile(home_ / "Downloads/bin/glintwatch", "", fs::perms(0755));
    EXPECT_EQ(SafeRemoval::classify(home_ / "Downloads/bin/glintwatch", home_).kind,
              SafeRemoval::InstallKind::elsewhere);

    // The same location as the user install tested earlier, without the manifest. The place alone
    // does not make it a user install.
    writeFile(home_ / ".local/bin/glintwatch", "", fs::perms(0755));  // no manifest
    EXPECT_EQ(SafeRemoval::classify(home_ / ".local/bin/glintwatch", home_).kind,
              SafeRemoval::InstallKind::elsewhere);

    if (fs::exists("/usr/bin/env")) {
        // The program is not Glintwatch's, so the answer comes from where the file lies and not
        // from its name.
        EXPECT_EQ(SafeRemoval::classify("/usr/bin/env", home_).kind,
                  SafeRemoval::InstallKind::packageManager);
    }
}

// --- Desktop registration ------------------------------------------------------------------------

TEST_F(SafeRemovalTest, AssociationsLoseOnlyGlintwatch) {
    const fs::path list = home_ / ".config/mimeapps.list";
    writeFile(
        list,
        "# my comment\n[Default Applications]\nx-scheme-handler/http=firefox.desktop\n"
        "x-scheme-handler/https=app.glintwatch.Glintwatch.desktop\ntext/html=firefox.desktop\n\n"
        "[Added Associations]\nx-scheme-handler/http=app.glintwatch.Glintwatch.desktop;firefox.desktop;\n"
        "x-scheme-handler/https=app.glintwatch.Glintwatch.desktop;\n",
        fs::perms(0640));
    // Does not contain the ID, so it must not be written at all. Comparing the modification time
    // catches even a rewrite with identical content.
    const fs::path untouched = home_ / ".config/kde-mimeapps.list";
    writeFile(untouched, "[Default Applications]\nx-scheme-handler/http=firefox.desktop\n");
    const auto before = fs::last_write_time(untouched);

    EXPECT_EQ(DesktopRegistration::removeAssociations({list, untouched, home_ / "missing.list"},
                                                      "app.glintwatch.Glintwatch.desktop"),
              std::nullopt);
    const std::string text = readFile(list);
    EXPECT_EQ(text.find("glintwatch"), std::string::npos) << text;
    EXPECT_NE(text.find("# my comment"), std::string::npos);
    // The two searches differ by the semicolon before the line end, so they cannot match the same
    // line. The first finds the default, which was never Glintwatch's; the second finds the added
    // association, cut from two entries to firefox.desktop alone.
    EXPECT_NE(text.find("x-scheme-handler/http=firefox.desktop\n"), std::string::npos) << text;
    EXPECT_NE(text.find("x-scheme-handler/http=firefox.desktop;\n"), std::string::npos) << text;
    // 0640 was set on purpose when the list was written: a rewritten file that took default
    // permissions would show up here.
    EXPECT_EQ((fs::status(list).permissions() & fs::perms::all), fs::perms(0640));
    EXPECT_EQ(fs::last_write_time(untouched), before);

    // A list that is a link (a dotfile manager's) loses the ID in the file it links to, and stays a
    // link; a link that leads to no file is refused, and nothing is made where it points.
    const fs::path linked = home_ / ".config/gnome-mimeapps.list";
    fs::create_symlink(untouched, linked);
    // Asks for firefox.desktop, because the file behind the link has no Glintwatch entry to lose.
    EXPECT_EQ(DesktopRegistration::removeAssociations({linked}, "firefox.desktop"), std::nullopt);
    EXPECT_EQ(readFile(untouched).find("firefox"), std::string::npos) << readFile(untouched);
    EXPECT_TRUE(fs::is_symlink(linked));
    const fs::path dangling = home_ / ".config/xfce-mimeapps.list";
    fs::create_symlink(home_ / "nowhere.list", dangling);
    EXPECT_EQ(DesktopRegistration::removeAssociations({dangling}, "firefox.desktop"), Error::posix(EPERM));
    EXPECT_FALSE(fs::exists(home_ / "nowhere.list"));
    EXPECT_TRUE(fs::is_symlink(dangling));
}

TEST_F(SafeRemovalTest, DesktopEntryIsRemovedOnlyWhenItStartsThisInstall) {
    // The space in the folder name means the path is quoted in Exec further down, so a match needs
    // the quotes taken off first.
    const fs::path launcher = home_ / "my apps/bin/glintwatch";
    writeFile(launcher, "", fs::perms(0755));
    const fs::path entry = home_ / ".local/share/applications/app.glintwatch.Glintwatch.desktop";

    // The program name is the same and the path is not, so comparing names alone would delete an
    // entry that belongs to another install.
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=/usr/bin/glintwatch %U\n");
    EXPECT_EQ(DesktopRegistration::removeDesktopEntry(entry, launcher), std::nullopt);
    EXPECT_TRUE(fs::exists(entry));  // another install's entry

    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=\"" + launcher.string() + "\" %U\n");
    fs::create_symlink(entry, home_ / "linked.desktop");
    // Behind the link is an entry that does start this launcher, so its content would pass; the
    // link itself has to be the reason for leaving it. As above, nullopt also covers an entry that
    // was kept.
    EXPECT_EQ(DesktopRegistration::removeDesktopEntry(home_ / "linked.desktop", launcher), std::nullopt);
    EXPECT_TRUE(fs::exists(entry));  // a link is never taken for the entry

    EXPECT_EQ(DesktopRegistration::removeDesktopEntry(entry, launcher), std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace gw
