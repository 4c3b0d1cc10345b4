#include "threatdata/ThreatDataInstall.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "ThreatDataFixture.h"

namespace gw {
namespace {

using testing::FaultyFileSystem;
using testing::dateOfVersion;
using testing::versionOf;
namespace fs = std::filesystem;
using ThreatData::Baseline;

constexpr const char* unsafeLine = "threat-data: unsafe destination refused";
constexpr const char* refusedLine = "threat-data: candidate verification refused";
constexpr const char* olderLine = "threat-data: equal, older, or date-regressing bundle refused";
constexpr const char* failedLine = "threat-data: install failed; previous bundle preserved";

std::string installedLine(std::uint64_t version) {
    return "threat-data: installed verified version " + std::to_string(version);
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(fs::symlink_status(folder))) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        files[name] = fs::is_regular_file(entry.symlink_status()) ? testing::readFile(entry.path()) : "entry";
    }
    return files;
}

// The start states of an install of version 3 (or 4 where the last-known-good copy holds 3).
struct Start {
    const char* name;
    std::optional<std::uint64_t> live;  // a verified live bundle of this version
    bool liveBroken;                    // a damaged live bundle instead
    std::optional<std::uint64_t> previous;
    std::uint64_t candidate;
};
const std::vector<Start> starts = {
    {"live and older last-known-good", 2, false, 1, 3},
    {"live only", 2, false, std::nullopt, 3},
    {"live broken", std::nullopt, true, 2, 3},
    {"nothing installed", std::nullopt, false, std::nullopt, 3},
    {"last-known-good newer than live", 2, false, 3, 4},
};

class ThreatDataInstall : public testing::ThreatDataFixture {
protected:
    void arrange(const Start& start) {
        fs::remove_all(app);
        fs::create_directories(app);
        if (start.live) placeBundle(installed, *start.live);
        if (start.liveBroken) {
            placeBundle(installed, 5);
            damage(installed);
        }
        if (start.previous) placeBundle(lastKnownGood, *start.previous);
    }

    bool install(const Candidate& c, std::optional<Baseline> minimum = std::nullopt,
                 std::optional<fs::path> seed = std::nullopt, std::optional<fs::path> destination = std::nullopt,
                 ThreatData::FileSystem& fileSystem = ThreatData::FileSystem::live()) {
        return ThreatData::install(c.staged, c.manifest, c.signature, destination ? *destination : installed, publicKey,
                                   minimum, seed, fileSystem);
    }

    // The version the application would use now, without changing anything.
    std::uint64_t inUse() { return versionOf(ThreatData::load(installed, std::nullopt, publicKey, false)); }
};

TEST_F(ThreatDataInstall, VerifiedLiveBundleBecomesLastKnownGood) {
    arrange(starts[0]);
    const auto oldLive = snapshot(installed);
    ASSERT_TRUE(install(candidate(3)));
    EXPECT_EQ(logLines(), std::vector<std::string>{installedLine(3)});
    EXPECT_EQ(verifiedVersion(installed), 3u);
    EXPECT_EQ(snapshot(lastKnownGood), oldLive);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(app)) entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"threat-data", "threat-data.last-known-good"}));
    struct stat info {};
    ASSERT_EQ(::stat(installed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    for (const auto& name : ThreatData::installedFileNames()) {
        ASSERT_EQ(::stat((installed / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
}

TEST_F(ThreatDataInstall, BrokenLiveBundleIsReplacedAndLastKnownGoodKept) {
    arrange(starts[2]);
    const auto previous = snapshot(lastKnownGood);
    ASSERT_TRUE(install(candidate(3)));
    EXPECT_EQ(verifiedVersion(installed), 3u);
    EXPECT_EQ(snapshot(lastKnownGood), previous);
}

TEST_F(ThreatDataInstall, NewerLastKnownGoodIsKept) {
    arrange(starts[4]);
    const auto previous = snapshot(lastKnownGood);
    ASSERT_TRUE(install(candidate(4)));
    EXPECT_EQ(verifiedVersion(installed), 4u);
    EXPECT_EQ(snapshot(lastKnownGood), previous);
}

TEST_F(ThreatDataInstall, MissingFoldersAreCreatedPrivate) {
    const fs::path destination = root / "fresh" / "data" / "Glintwatch" / "threat-data";
    ASSERT_TRUE(install(candidate(3), std::nullopt, std::nullopt, destination));
    EXPECT_EQ(verifiedVersion(destination), 3u);
    for (const fs::path& folder : {root / "fresh", root / "fresh" / "data", root / "fresh" / "data" / "Glintwatch"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
}

TEST_F(ThreatDataInstall, RefusalsLeaveTheDiskUntouched) {
    const auto sameDate = dateOfVersion(2);
    const auto otherKey = Ed25519::SigningKey::fromSeed(std::string(32, '\x07'));
    ASSERT_TRUE(otherKey);
    struct Case {
        const char* name;
        std::function<Candidate()> make;
        std::optional<Baseline> minimum;
        bool withSeed;
        std::string destinationName;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"destination named otherwise", [&] { return candidate(3); }, std::nullopt, false, "threat-data-2", unsafeLine},
        {"destination with a trailing slash", [&] { return candidate(3); }, std::nullopt, false, "threat-data/", unsafeLine},
        {"signature of another key",
         [&] {
             auto c = candidate(3);
             c.signature = *otherKey->sign(c.manifest);
             return c;
         },
         std::nullopt, false, "threat-data", refusedLine},
        {"fifth staged entry",
         [&] {
             auto c = candidate(3);
             testing::writeFile(c.staged / "extra.txt", "x");
             return c;
         },
         std::nullopt, false, "threat-data", refusedLine},
        {"staged manifest too",
         [&] {
             auto c = candidate(3);
             testing::writeFile(c.staged / "manifest.json", c.manifest);
             return c;
         },
         std::nullopt, false, "threat-data", refusedLine},
        {"missing list file",
         [&] {
             auto c = candidate(3);
             fs::remove(c.staged / "brands.txt");
             return c;
         },
         std::nullopt, false, "threat-data", refusedLine},
        {"list file one byte longer",
         [&] {
             auto c = candidate(3);
             testing::writeFile(c.staged / "shorteners.txt", "sho.rt\n\n");
             return c;
         },
         std::nullopt, false, "threat-data", refusedLine},
        {"list file with another digest",
         [&] {
             auto c = candidate(3);
             testing::writeFile(c.staged / "shorteners.txt", "sho.ru\n");
             return c;
         },
         std::nullopt, false, "threat-data", refusedLine},
        {"staged folder is a link",
         [&] {
             auto c = candidate(3);
             const fs::path link = root / "staged-link";
             fs::create_directory_symlink(c.staged, link);
             c.staged = link;
             return c;
         },
         std::nullopt, false, "threat-data", refusedLine},
        {"same version as live, later date", [&] { return candidate(2, dateOfVersion(9)); }, std::nullopt, false,
         "threat-data", olderLine},
        {"older version, later date", [&] { return candidate(1, dateOfVersion(9)); }, std::nullopt, false,
         "threat-data", olderLine},
        {"newer version, earlier date", [&] { return candidate(3, dateOfVersion(1)); }, std::nullopt, false,
         "threat-data", olderLine},
        {"below the minimum baseline", [&] { return candidate(3); }, Baseline{3, dateOfVersion(0)}, false, "threat-data",
         olderLine},
        {"before the minimum baseline's date", [&] { return candidate(3); }, Baseline{2, dateOfVersion(9)}, false,
         "threat-data", olderLine},
        {"older than the seed", [&] { return candidate(3); }, std::nullopt, true, "threat-data", olderLine},
    };
    placeBundle(seedDirectory, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        arrange(starts[0]);
        const Candidate made = c.make();
        const auto before = snapshot(app);
        const auto staged = snapshot(made.staged);
        clearLog();
        EXPECT_FALSE(install(made, c.minimum, c.withSeed ? std::optional<fs::path>(seedDirectory) : std::nullopt,
                             app / c.destinationName));
        EXPECT_EQ(logLines(), std::vector<std::string>{c.line});
        EXPECT_EQ(snapshot(app), before);
        EXPECT_EQ(snapshot(made.staged), staged);
    }
    // A greater version with the same date as the baseline is accepted.
    arrange(starts[0]);
    EXPECT_TRUE(install(candidate(3, sameDate)));
}

TEST_F(ThreatDataInstall, UnverifiedEverythingAcceptsAnyVerifiedCandidate) {
    fs::create_directories(installed);
    testing::writeFile(installed / "junk", "x");
    placeBundle(lastKnownGood, 8);
    damage(lastKnownGood);
    placeBundle(seedDirectory, 9);
    damage(seedDirectory);
    ASSERT_TRUE(install(candidate(1), std::nullopt, seedDirectory));
    EXPECT_EQ(verifiedVersion(installed), 1u);
    EXPECT_FALSE(fs::exists(installed / "junk"));
}

TEST_F(ThreatDataInstall, HighestVerifiedBaselinePrefersVersionOverDate) {
    EXPECT_EQ(ThreatData::highestVerifiedBaseline(installed, seedDirectory, publicKey), std::nullopt);
    const auto lastYear = dateOfVersion(0) - std::chrono::days(365);
    placeBundle(installed, 4, dateOfVersion(100));
    placeBundle(lastKnownGood, 5, lastYear);
    EXPECT_EQ(ThreatData::highestVerifiedBaseline(installed, std::nullopt, publicKey), (Baseline{5, lastYear}));
    placeBundle(seedDirectory, 5, dateOfVersion(7));
    EXPECT_EQ(ThreatData::highestVerifiedBaseline(installed, seedDirectory, publicKey), (Baseline{5, dateOfVersion(7)}));
    damage(seedDirectory);
    damage(lastKnownGood);
    EXPECT_EQ(ThreatData::highestVerifiedBaseline(installed, seedDirectory, publicKey),
              (Baseline{4, dateOfVersion(100)}));
}

TEST_F(ThreatDataInstall, ReusableDataFilesComeFromTheNewestMatchingBundle) {
    // Live and seed share version 5; the live bundle's files win on equal entries.
    auto live = listFiles(5);
    live["brands.txt"] = "acme=acme.test\n";
    live["shorteners.txt"] = "live.rt\n";
    auto seed = listFiles(5);
    seed["shorteners.txt"] = "sho.rt\n";
    auto previous = listFiles(4);
    previous["public_suffix_list.dat"] = "example\n";
    previous["shorteners.txt"] = "old.rt\n";
    placeBundle(installed, 5, std::nullopt, live);
    placeBundle(lastKnownGood, 4, std::nullopt, previous);
    placeBundle(seedDirectory, 5, dateOfVersion(9), seed);

    auto wanted = listFiles(6);
    wanted["shorteners.txt"] = "sho.rt\n";           // only the seed has it
    wanted["public_suffix_list.dat"] = "example\n";  // only the last-known-good copy has it
    wanted["bad-domains.txt"] = "new.test\n";         // nobody has it
    const auto manifest =
        ThreatData::verifyManifest(manifestFor(6, dateOfVersion(6), wanted), *key->sign(manifestFor(6, dateOfVersion(6), wanted)), publicKey);
    ASSERT_TRUE(manifest);
    const auto reusable = ThreatData::reusableDataFiles(installed, *manifest, publicKey, seedDirectory);
    EXPECT_EQ(reusable, (ThreatData::DataFiles{{"brands.txt", "acme=acme.test\n"},
                                               {"public_suffix_list.dat", "example\n"},
                                               {"shorteners.txt", "sho.rt\n"}}));
    // Without the seed the shortener list must be downloaded.
    EXPECT_FALSE(ThreatData::reusableDataFiles(installed, *manifest, publicKey, std::nullopt).contains("shorteners.txt"));
    EXPECT_TRUE(ThreatData::reusableDataFiles(root / "none" / "threat-data", *manifest, publicKey, std::nullopt).empty());
}

// Fails, or corrupts, every single step of an install in turn: the install answers false (or
// true when only the flush after the final rename failed), leaves no staging directory, keeps the
// bundle in use unless the new one is in place, and the next repairing load finds a verified
// bundle at least as new as before.
TEST_F(ThreatDataInstall, FailureAtEveryStepKeepsTheBestBundle) {
    using Mode = FaultyFileSystem::Mode;
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        const Candidate c = candidate(start.candidate);
        arrange(start);
        const std::uint64_t before = inUse();
        FaultyFileSystem counting;
        ASSERT_TRUE(install(c, std::nullopt, std::nullopt, std::nullopt, counting));
        ASSERT_GT(counting.steps(), 8);
        for (const Mode mode : {Mode::failBefore, Mode::failAfter, Mode::corruptWrite}) {
            for (int step = 1; step <= counting.steps(); ++step) {
                const std::string& name = counting.names()[step - 1];
                if (mode == Mode::corruptWrite && name.rfind("writeNewFile", 0) != 0) continue;
                SCOPED_TRACE("step " + std::to_string(step) + " " + name + " mode " +
                             std::to_string(static_cast<int>(mode)));
                arrange(start);
                clearLog();
                FaultyFileSystem faulty(mode, step);
                const bool installedNow = install(c, std::nullopt, std::nullopt, std::nullopt, faulty);
                EXPECT_TRUE(faulty.struck());
                EXPECT_TRUE(stagingLeftovers().empty());
                const bool lastFlush = step == counting.steps();
                EXPECT_EQ(installedNow, lastFlush);
                EXPECT_EQ(logLines(), std::vector<std::string>{installedNow ? installedLine(start.candidate) : failedLine});
                if (mode != Mode::failAfter && !installedNow) {
                    EXPECT_EQ(inUse(), before);
                }
                // A verified live bundle that is the newest present is back in place.
                if (!installedNow && start.live && !(start.previous > start.live)) {
                    const auto live = verifiedVersion(installed);
                    if (mode == Mode::failAfter && live == start.candidate) {
                        EXPECT_EQ(name, "rename .threat-data.incoming- threat-data");
                    } else {
                        EXPECT_EQ(live, start.live);
                    }
                }
                FaultyFileSystem unflushed;
                const ThreatLists after = ThreatData::load(installed, std::nullopt, publicKey, true, unflushed);
                EXPECT_GE(versionOf(after), before);
                EXPECT_EQ(verifiedVersion(installed).value_or(0), versionOf(after));
                EXPECT_TRUE(stagingLeftovers().empty());
            }
        }
    }
}

// Ends the installing process before and after every step; a load afterwards finds a verified
// bundle at least as new as before and removes what the install left behind.
TEST_F(ThreatDataInstall, ProcessEndingAtEveryStepKeepsTheBestBundle) {
    using Mode = FaultyFileSystem::Mode;
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        const Candidate c = candidate(start.candidate);
        arrange(start);
        const std::uint64_t before = inUse();
        FaultyFileSystem counting;
        ASSERT_TRUE(install(c, std::nullopt, std::nullopt, std::nullopt, counting));
        for (const Mode mode : {Mode::exitBefore, Mode::exitAfter}) {
            for (int step = 1; step <= counting.steps(); ++step) {
                SCOPED_TRACE("step " + std::to_string(step) + " " + counting.names()[step - 1] +
                             (mode == Mode::exitBefore ? " before" : " after"));
                arrange(start);
                Log::stop();  // the child must not touch the log's queue
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    FaultyFileSystem ending(mode, step);
                    (void)ThreatData::install(c.staged, c.manifest, c.signature, installed, publicKey, std::nullopt,
                                              std::nullopt, ending);
                    ::_exit(3);  // the step was never reached
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                clearLog();
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 0);
                FaultyFileSystem unflushed;
                const ThreatLists after = ThreatData::load(installed, std::nullopt, publicKey, true, unflushed);
                EXPECT_GE(versionOf(after), before);
                EXPECT_EQ(verifiedVersion(installed).value_or(0), versionOf(after));
                EXPECT_TRUE(stagingLeftovers().empty());
            }
        }
    }
}

}  // namespace
}  // namespace gw
