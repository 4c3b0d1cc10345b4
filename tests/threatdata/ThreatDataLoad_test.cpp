#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "ThreatDataFixture.h"
#include "ThreatDataPublicKey.h"
#include "platform/AppPaths.h"

namespace gw {
namespace {

using testing::FaultyFileSystem;
using testing::versionOf;
namespace fs = std::filesystem;

constexpr const char* recoveredLine = "threat-data: recovered last-known-good bundle";
constexpr const char* recoveredNewerLine = "threat-data: recovered newer last-known-good bundle";
constexpr const char* supersedesLine = "threat-data: bundled baseline supersedes older installed data";
constexpr const char* nothingLine = "threat-data: no verified installed bundle and no usable seed";

// What one of the three places holds.
struct Place {
    enum Kind { missing, valid, damaged } kind = missing;
    std::uint64_t version = 0;
};
constexpr Place none{};
constexpr Place good(std::uint64_t version) { return Place{Place::valid, version}; }
constexpr Place broken(std::uint64_t version) { return Place{Place::damaged, version}; }

// Every file under folder with its content (links and other entries by kind), for "unchanged".
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(fs::symlink_status(folder))) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        const std::string name = entry.path().lexically_relative(folder).string();
        if (fs::is_symlink(status)) {
            files[name] = "link:" + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status)) {
            files[name] = testing::readFile(entry.path());
        } else {
            files[name] = fs::is_directory(status) ? "dir" : "other";
        }
    }
    return files;
}

class ThreatDataLoad : public testing::ThreatDataFixture {
protected:
    void place(const fs::path& directory, Place place, const std::string& marker = "") {
        if (place.kind == Place::missing) return;
        auto files = listFiles(place.version);
        if (!marker.empty()) files["bad-domains.txt"] = marker + std::to_string(place.version) + ".test\n";
        placeBundle(directory, place.version, std::nullopt, files);
        if (place.kind == Place::damaged) damage(directory);
    }

    // Empties the application folder and lays out the installed and last-known-good bundles.
    void arrange(Place live, Place previous) {
        fs::remove_all(app);
        fs::create_directories(app);
        place(installed, live);
        place(lastKnownGood, previous);
    }

    ThreatLists loadWith(bool repair, bool withSeed, ThreatData::FileSystem& fileSystem = ThreatData::FileSystem::live()) {
        return ThreatData::load(installed, withSeed ? std::optional<fs::path>(seedDirectory) : std::nullopt, publicKey,
                                repair, fileSystem);
    }
};

TEST_F(ThreatDataLoad, DecisionTable) {
    struct Case {
        const char* name;
        Place live, previous, seed;
        std::uint64_t lists;      // the version of the lists returned; 0 for the empty lists
        bool fromSeed;            // the lists are the seed's
        std::vector<std::string> lines;
        std::optional<std::uint64_t> repairedLive;  // the live bundle's version after a repairing load
    };
    const std::vector<Case> cases = {
        {"nothing anywhere", none, none, none, 0, false, {nothingLine}, std::nullopt},
        {"live only", good(5), none, none, 5, false, {}, 5},
        {"live newer than last-known-good", good(5), good(4), none, 5, false, {}, 5},
        {"live equal to last-known-good", good(4), good(4), none, 4, false, {}, 4},
        {"last-known-good newer", good(3), good(4), none, 4, false, {recoveredNewerLine}, 4},
        {"live broken", broken(5), good(4), none, 4, false, {recoveredLine}, 4},
        {"live missing", none, good(4), none, 4, false, {recoveredLine}, 4},
        {"both broken", broken(5), broken(4), none, 0, false, {nothingLine}, std::nullopt},
        {"nothing verifies, seed broken", broken(5), none, broken(6), 0, false, {nothingLine}, std::nullopt},
        {"seed only", none, none, good(5), 5, true, {}, std::nullopt},
        {"seed equal to live", good(5), none, good(5), 5, true, {}, 5},
        {"seed newer", good(5), none, good(7), 7, true, {supersedesLine}, 5},
        {"seed older", good(7), none, good(5), 7, false, {}, 7},
        {"seed older than last-known-good", good(3), good(7), good(5), 7, false, {recoveredNewerLine}, 7},
        {"live broken, seed newer than last-known-good", broken(9), good(4), good(5), 5, true,
         {recoveredLine, supersedesLine}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(seedDirectory);
        place(seedDirectory, c.seed, "seed");
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(repair ? "repairing" : "not repairing");
            arrange(c.live, c.previous);
            const auto before = snapshot(app);
            const auto previousBefore = snapshot(lastKnownGood);
            clearLog();
            const ThreatLists lists = loadWith(repair, true);
            EXPECT_EQ(versionOf(lists), c.lists);
            if (c.lists == 0) {
                EXPECT_EQ(lists.version(), "none");
                EXPECT_TRUE(lists.badDomains().empty());
            } else {
                const std::string marker = (c.fromSeed ? "seed" : "v") + std::to_string(c.lists) + ".test";
                EXPECT_TRUE(lists.badDomains().contains(marker)) << marker;
            }
            EXPECT_EQ(logLines(), c.lines);
            EXPECT_EQ(snapshot(lastKnownGood), previousBefore);
            EXPECT_TRUE(stagingLeftovers().empty());
            if (!repair) {
                EXPECT_EQ(snapshot(app), before);
            } else {
                EXPECT_EQ(verifiedVersion(installed), c.repairedLive);
            }
        }
    }
}

TEST_F(ThreatDataLoad, InstalledVersionIsTheHigherOfLiveAndLastKnownGood) {
    EXPECT_EQ(ThreatData::currentInstalledVersion(installed, publicKey), std::nullopt);
    arrange(good(3), good(4));
    EXPECT_EQ(ThreatData::currentInstalledVersion(installed, publicKey), 4u);
    arrange(good(6), broken(8));
    EXPECT_EQ(ThreatData::currentInstalledVersion(installed, publicKey), 6u);
    arrange(broken(6), none);
    EXPECT_EQ(ThreatData::currentInstalledVersion(installed, publicKey), std::nullopt);
    // The same bundles under another key verify nowhere.
    arrange(good(6), good(7));
    const auto otherKey = Ed25519::SigningKey::fromSeed(std::string(32, '\x07'));
    ASSERT_TRUE(otherKey);
    EXPECT_EQ(ThreatData::currentInstalledVersion(installed, Base64::encode(otherKey->publicKey())), std::nullopt);
}

TEST_F(ThreatDataLoad, LinkedLastKnownGoodIsNeverCopied) {
    arrange(broken(5), none);
    const fs::path elsewhere = root / "elsewhere";
    placeBundle(elsewhere, 4);
    fs::create_directory_symlink(elsewhere, lastKnownGood);
    const auto outside = snapshot(elsewhere);
    const auto live = snapshot(installed);
    const ThreatLists lists = loadWith(true, false);
    EXPECT_EQ(versionOf(lists), 0u);
    EXPECT_EQ(logLines(), std::vector<std::string>{nothingLine});
    EXPECT_EQ(snapshot(installed), live);
    EXPECT_EQ(snapshot(elsewhere), outside);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(lastKnownGood)));
}

// A FIFO or a link in the live bundle must be refused at once (never opened for a blocking read)
// and the bundle replaced from the last-known-good copy; links are removed, never followed.
TEST_F(ThreatDataLoad, PlantedFifoOrLinkIsRefusedPromptly) {
    // A read that blocks on a FIFO ends the program after 30 seconds instead of hanging.
    struct Watchdog {
        Watchdog() { ::alarm(30); }
        ~Watchdog() { ::alarm(0); }
    } watchdog;
    const fs::path elsewhere = root / "elsewhere";
    placeBundle(elsewhere, 9);
    const auto outside = snapshot(elsewhere);
    struct Plant {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Plant> plants = {
        {"FIFO instead of a list file",
         [&] {
             fs::remove(installed / "brands.txt");
             ASSERT_EQ(::mkfifo((installed / "brands.txt").c_str(), 0600), 0);
         }},
        {"FIFO instead of the manifest",
         [&] {
             fs::remove(installed / "manifest.json");
             ASSERT_EQ(::mkfifo((installed / "manifest.json").c_str(), 0600), 0);
         }},
        {"extra FIFO", [&] { ASSERT_EQ(::mkfifo((installed / ".pipe").c_str(), 0600), 0); }},
        {"list file linked to a good copy",
         [&] {
             fs::remove(installed / "shorteners.txt");
             fs::create_symlink(elsewhere / "shorteners.txt", installed / "shorteners.txt");
         }},
        {"live folder linked to a good bundle",
         [&] {
             fs::remove_all(installed);
             fs::create_directory_symlink(elsewhere, installed);
         }},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        arrange(good(5), good(4));
        plant.make();
        clearLog();
        const ThreatLists lists = loadWith(true, false);
        EXPECT_EQ(versionOf(lists), 4u);
        EXPECT_EQ(logLines(), std::vector<std::string>{recoveredLine});
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(installed)));
        EXPECT_EQ(verifiedVersion(installed), 4u);
        EXPECT_EQ(snapshot(elsewhere), outside);
    }
}

TEST_F(ThreatDataLoad, StagingLeftoversAreRemovedByTheRepairingLoadOnly) {
    arrange(good(5), none);
    const std::string uuid = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    const fs::path outside = root / "outside";
    fs::create_directories(outside / "keep");
    testing::writeFile(outside / "keep" / "file", "x");
    const std::vector<std::string> leftovers = {".threat-data.incoming-" + uuid, ".threat-data.download-" + uuid,
                                                ".threat-data.recovery-" + uuid};
    for (const auto& name : leftovers) {
        fs::create_directories(app / name / "nested");
        testing::writeFile(app / name / "bad-domains.txt", "x");
        fs::create_directory_symlink(outside, app / name / "link");
        ASSERT_EQ(::mkfifo((app / name / "pipe").c_str(), 0600), 0);
    }
    const std::string linked = ".threat-data.incoming-" + std::string("0123ABCD-0000-4000-8000-000000000000");
    fs::create_directory_symlink(outside, app / linked);
    const std::vector<std::string> kept = {".threat-data.incoming-not-a-uuid", ".threat-data.incoming-" + uuid + "0",
                                           ".threat-data.other-" + uuid, ".threat-data.incoming-" + uuid.substr(0, 35) + "a",
                                           "threat-data.incoming-" + uuid, ".settings.json.write-" + uuid};
    for (const auto& name : kept) fs::create_directory(app / name);

    const auto before = snapshot(app);
    EXPECT_EQ(versionOf(loadWith(false, false)), 5u);
    EXPECT_EQ(snapshot(app), before);

    EXPECT_EQ(versionOf(loadWith(true, false)), 5u);
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(app / name))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(app / linked)));
    for (const auto& name : kept) EXPECT_TRUE(fs::is_directory(app / name)) << name;
    EXPECT_EQ(testing::readFile(outside / "keep" / "file"), "x");
    EXPECT_EQ(verifiedVersion(installed), 5u);
}

TEST_F(ThreatDataLoad, RestoredBundleIsPrivate) {
    arrange(broken(5), good(4));
    ::chmod(installed.c_str(), 0755);
    ASSERT_EQ(versionOf(loadWith(true, false)), 4u);
    struct stat info {};
    ASSERT_EQ(::stat(installed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    for (const auto& name : ThreatData::installedFileNames()) {
        ASSERT_EQ(::stat((installed / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
    // The restored copy holds exactly the last-known-good bytes.
    for (const auto& name : ThreatData::installedFileNames()) {
        EXPECT_EQ(testing::readFile(installed / name), testing::readFile(lastKnownGood / name)) << name;
    }
}

// The states a restore starts from; the last-known-good copy (version 2) is always the best.
struct RestoreStart {
    const char* name;
    Place live;
};
const std::vector<RestoreStart> restoreStarts = {
    {"live broken", broken(3)}, {"live older", good(1)}, {"live missing", none}};

TEST_F(ThreatDataLoad, FailureAtEveryRestoreStepKeepsTheBestBundle) {
    using Mode = FaultyFileSystem::Mode;
    for (const auto& start : restoreStarts) {
        SCOPED_TRACE(start.name);
        arrange(start.live, good(2));
        FaultyFileSystem counting;
        ASSERT_EQ(versionOf(loadWith(true, false, counting)), 2u);
        ASSERT_GT(counting.steps(), 5);
        for (const Mode mode : {Mode::failBefore, Mode::failAfter, Mode::corruptWrite}) {
            for (int step = 1; step <= counting.steps(); ++step) {
                if (mode == Mode::corruptWrite && counting.names()[step - 1].rfind("writeNewFile", 0) != 0) continue;
                SCOPED_TRACE("step " + std::to_string(step) + " " + counting.names()[step - 1] + " mode " +
                             std::to_string(static_cast<int>(mode)));
                arrange(start.live, good(2));
                const auto previous = snapshot(lastKnownGood);
                const auto live = snapshot(installed);
                FaultyFileSystem faulty(mode, step);
                // The lists of this run do not depend on the restore.
                EXPECT_EQ(versionOf(loadWith(true, false, faulty)), 2u);
                EXPECT_TRUE(faulty.struck());
                EXPECT_EQ(snapshot(lastKnownGood), previous);
                // A failed restore leaves the installed directory as it was (or absent when only the
                // final rename failed); a corrupted copy is never put in place.
                const std::string& name = counting.names()[step - 1];
                if (mode == Mode::corruptWrite) {
                    EXPECT_EQ(snapshot(installed), live);
                } else if (mode == Mode::failBefore && verifiedVersion(installed) != 2u) {
                    if (name.rfind("rename", 0) == 0) {
                        EXPECT_FALSE(fs::exists(fs::symlink_status(installed)));
                    } else {
                        EXPECT_EQ(snapshot(installed), live);
                    }
                }
                // The next load finds a verified bundle at least as new, and no staging directory.
                FaultyFileSystem unflushed;
                EXPECT_EQ(versionOf(loadWith(true, false, unflushed)), 2u);
                EXPECT_EQ(verifiedVersion(installed), 2u);
                EXPECT_TRUE(stagingLeftovers().empty());
                EXPECT_EQ(snapshot(lastKnownGood), previous);
            }
        }
    }
}

TEST_F(ThreatDataLoad, ProcessEndingAtEveryRestoreStepKeepsTheBestBundle) {
    using Mode = FaultyFileSystem::Mode;
    for (const auto& start : restoreStarts) {
        SCOPED_TRACE(start.name);
        arrange(start.live, good(2));
        FaultyFileSystem counting;
        ASSERT_EQ(versionOf(loadWith(true, false, counting)), 2u);
        for (const Mode mode : {Mode::exitBefore, Mode::exitAfter}) {
            for (int step = 1; step <= counting.steps(); ++step) {
                SCOPED_TRACE("step " + std::to_string(step) + " " + counting.names()[step - 1]);
                arrange(start.live, good(2));
                Log::stop();  // the child must not touch the log's queue
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    FaultyFileSystem ending(mode, step);
                    (void)ThreatData::load(installed, std::nullopt, publicKey, true, ending);
                    ::_exit(3);  // the step was never reached
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                clearLog();
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 0);
                FaultyFileSystem unflushed;
                EXPECT_EQ(versionOf(loadWith(true, false, unflushed)), 2u);
                EXPECT_EQ(verifiedVersion(installed), 2u);
                EXPECT_EQ(verifiedVersion(lastKnownGood), 2u);
                EXPECT_TRUE(stagingLeftovers().empty());
            }
        }
    }
}

TEST_F(ThreatDataLoad, LocationsFollowTheApplicationFolders) {
    EXPECT_EQ(ThreatData::directory(), AppPaths::applicationSupport() / "threat-data");
    EXPECT_EQ(ThreatData::lastKnownGoodDirectory(ThreatData::directory()),
              AppPaths::applicationSupport() / "threat-data.last-known-good");
    const auto seed = ThreatData::bundledSeedDirectory();
    ASSERT_TRUE(seed);
    EXPECT_EQ(*seed, AppPaths::resources() / "threat-data-seed");
    const fs::path staging = ThreatData::stagingDirectory(installed, ThreatData::recoveryStagingSuffix);
    EXPECT_EQ(staging.parent_path(), app);
    EXPECT_TRUE(ThreatData::isStagingName(staging.filename().string(), "threat-data")) << staging;
    EXPECT_EQ(staging.filename().string().size(), std::string(".threat-data.recovery-").size() + 36);
}

// The application's own load reads the seed built with this program and the build's key.
TEST_F(ThreatDataLoad, ApplicationLoadUsesTheBuiltSeed) {
    const auto seed = ThreatData::bundledSeedDirectory();
    ASSERT_TRUE(seed);
    const auto bundle = ThreatData::verifiedInstalledBundle(*seed, build::threatDataPublicKey);
    if (!bundle) GTEST_SKIP() << "no seed built beside this test program";
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const ThreatLists lists = ThreatData::load(false);
    EXPECT_EQ(lists.version(), bundle->manifest().versionString);
    EXPECT_FALSE(fs::exists(root / "data"));  // loading without repair creates nothing
    if (previous) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace gw
