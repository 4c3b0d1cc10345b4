// One update check against a scripted fetcher: every outcome and its causes, what is fetched,
// the byte limits of each request, the download directory and the log line of a failed fetch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/threatdata/ThreatDataUpdaterFixture.h"

namespace gw::testing {
namespace {

using namespace std::chrono_literals;
using Kind = Outcome::Kind;

const std::string unavailableLine = "threat-data: update fetch unavailable";

class ThreatDataUpdaterCheck : public UpdaterFixture {
protected:
    std::unique_ptr<ThreatDataUpdater> makeUpdater(std::optional<ServerEndpoint> endpoint = FakeServer::endpoint(),
                                                   ThreatData::FileSystem* fileSystem = nullptr,
                                                   std::optional<fs::path> seed = std::nullopt) {
        ThreatDataUpdater::Dependencies dependencies;
        dependencies.fetcher = server.fetcher();
        dependencies.fileSystem = fileSystem;
        return std::make_unique<ThreatDataUpdater>(std::move(endpoint), installed, std::move(seed), publicKey, 3600.0,
                                                   std::vector<double>{900, 3600, 21600}, std::move(dependencies));
    }

    ThreatDataUpdater::Check check(ThreatDataUpdater& updater, Clock::time_point now = freshNow(),
                                   bool accepted = true) {
        auto result = updater.checkOnce({accepted}, now);
        EXPECT_TRUE(stagingLeftovers().empty()) << "a staging directory outlived the check";
        return result;
    }

    FakeServer server;
};

TEST_F(ThreatDataUpdaterCheck, IneligibleChecksSendNothing) {
    server.serve(servedBundle(2));
    auto updater = makeUpdater();
    EXPECT_EQ(check(*updater, freshNow(), false).outcome, Outcome::ineligible());
    updater->stop();
    EXPECT_EQ(check(*updater).outcome, Outcome::ineligible());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(installed));
}

TEST_F(ThreatDataUpdaterCheck, WithoutAServerTheCheckIsUnavailableAndSilent) {
    auto updater = makeUpdater(std::nullopt);
    EXPECT_EQ(check(*updater).outcome, Outcome::unavailable());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(logLines().empty());
}

TEST_F(ThreatDataUpdaterCheck, FirstBundleIsDownloadedWholeInstalledAndLoaded) {
    server.serve(servedBundle(3));
    auto updater = makeUpdater();
    const auto result = check(*updater);
    ASSERT_EQ(result.outcome, Outcome::installed("3"));
    ASSERT_TRUE(result.lists);
    EXPECT_EQ(result.lists->version(), "3");
    EXPECT_TRUE(result.lists->badDomains().contains("v3.test"));
    EXPECT_EQ(verifiedVersion(installed), 3u);
    const std::vector<std::string> all = {"manifest.json", "manifest.json.sig", "bad-domains.txt", "brands.txt",
                                          "public_suffix_list.dat", "shorteners.txt"};
    EXPECT_EQ(server.requestedNames(), all);
    EXPECT_EQ(fs::status(app).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(logLines(), std::vector<std::string>{"threat-data: installed verified version 3"});
}

TEST_F(ThreatDataUpdaterCheck, OnlyTheChangedListIsFetchedWithItsSizeAsLimit) {
    placeBundle(installed, 1);
    auto files = listFiles(1);
    files["brands.txt"] = "acme=acme.test,acme-mail.test\n";
    server.serve(servedBundle(2, std::nullopt, files));
    auto updater = makeUpdater();
    const auto result = check(*updater);
    ASSERT_EQ(result.outcome, Outcome::installed("2"));
    EXPECT_EQ(server.requestedNames(), (std::vector<std::string>{"manifest.json", "manifest.json.sig", "brands.txt"}));
    const auto requests = server.requests();
    EXPECT_EQ(requests[0].limit, 65'536u);
    EXPECT_EQ(requests[1].limit, 256u);
    EXPECT_EQ(requests[2].limit, files["brands.txt"].size());
    EXPECT_EQ(verifiedVersion(installed), 2u);
    EXPECT_EQ(verifiedVersion(lastKnownGood), 1u);
}

TEST_F(ThreatDataUpdaterCheck, ANewManifestOverPresentFilesFetchesNoList) {
    placeBundle(installed, 1);
    server.serve(servedBundle(2, std::nullopt, listFiles(1)));
    auto updater = makeUpdater();
    EXPECT_EQ(check(*updater).outcome, Outcome::installed("2"));
    EXPECT_EQ(server.requestedNames(), (std::vector<std::string>{"manifest.json", "manifest.json.sig"}));
}

TEST_F(ThreatDataUpdaterCheck, TheInstalledVersionIsNotModifiedAndTouchesNoFolder) {
    placeBundle(installed, 4);
    server.serve(servedBundle(4));
    FaultyFileSystem counting;
    auto updater = makeUpdater(FakeServer::endpoint(), &counting);
    const auto result = check(*updater);
    EXPECT_EQ(result.outcome, Outcome::notModified("4"));
    EXPECT_FALSE(result.lists);
    EXPECT_EQ(counting.steps(), 0);
    EXPECT_EQ(server.requestedNames(), (std::vector<std::string>{"manifest.json", "manifest.json.sig"}));
    EXPECT_TRUE(logLines().empty());
}

TEST_F(ThreatDataUpdaterCheck, TheInstalledVersionWithANewerSeedIsRefused) {
    placeBundle(installed, 4);
    placeBundle(seedDirectory, 5);
    server.serve(servedBundle(4));
    auto updater = makeUpdater(FakeServer::endpoint(), nullptr, seedDirectory);
    EXPECT_EQ(check(*updater).outcome, Outcome::refused());
    EXPECT_EQ(verifiedVersion(installed), 4u);
}

// Every cause of a refusal leaves the installed bundle as it was and logs no fetch failure.
TEST_F(ThreatDataUpdaterCheck, RefusalsLeaveTheInstalledBundle) {
    struct Case {
        const char* name;
        std::function<ServedFiles()> served;
        std::size_t listRequests;  // list files asked for before the refusal
    };
    const auto now = freshNow();
    const auto refusals = std::vector<Case>{
        {"signature file is not Base64", [&] { auto s = servedBundle(2); s["manifest.json.sig"] = "not base64\n"; return s; }, 0},
        {"signature of other bytes", [&] { auto s = servedBundle(2); s["manifest.json.sig"] = signatureFile("{}"); return s; }, 0},
        {"manifest changed after signing", [&] { auto s = servedBundle(2); s["manifest.json"] += " "; return s; }, 0},
        {"older than seven days", [&] { return servedBundle(7, std::chrono::floor<std::chrono::seconds>(now) - 604'801s); }, 0},
        {"more than a day ahead", [&] { return servedBundle(7, std::chrono::floor<std::chrono::seconds>(now) + 86'401s); }, 0},
        {"older version than installed", [&] { return servedBundle(1, dateOfVersion(6)); }, 0},
        {"newer version, earlier date", [&] { return servedBundle(7, dateOfVersion(4)); }, 0},
        {"list shorter than its size", [&] { auto s = servedBundle(7); s["bad-domains.txt"].pop_back(); return s; }, 1},
        {"list with other bytes of its size",
         [&] { auto s = servedBundle(7); s["bad-domains.txt"] = "v8.test\n"; return s; }, 1},
        {"list that does not parse",
         [&] { auto f = listFiles(7); f["bad-domains.txt"] = "Not A Host!\n"; return servedBundle(7, std::nullopt, f); }, 1},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        fs::remove_all(installed);
        fs::remove_all(lastKnownGood);
        placeBundle(installed, 5);
        const auto before = installedSnapshot();
        clearLog();
        server.clearRequests();
        server.serve(refusal.served());
        auto updater = makeUpdater();
        EXPECT_EQ(check(*updater, now).outcome, Outcome::refused());
        EXPECT_EQ(installedSnapshot(), before);
        EXPECT_FALSE(fs::exists(lastKnownGood));
        EXPECT_EQ(server.requests().size(), 2 + refusal.listRequests);
        EXPECT_FALSE(hasLogLine(unavailableLine));
    }
}

TEST_F(ThreatDataUpdaterCheck, FreshnessIncludesBothEnds) {
    const auto date = dateOfVersion(2);
    const std::vector<std::pair<Clock::time_point, Kind>> cases = {
        {date + 604'800s, Kind::installed},  // exactly seven days old
        {date + 604'801s, Kind::refused},
        {date - 86'400s, Kind::installed},  // exactly one day ahead
        {date - 86'401s, Kind::refused},
    };
    for (const auto& [now, expected] : cases) {
        SCOPED_TRACE(kindName(expected));
        fs::remove_all(installed);
        fs::remove_all(lastKnownGood);
        placeBundle(installed, 1);
        server.serve(servedBundle(2));
        auto updater = makeUpdater();
        EXPECT_EQ(check(*updater, now).outcome.kind, expected);
    }
}

// Failed fetches and file-system errors are unavailable, logged once, and change nothing.
TEST_F(ThreatDataUpdaterCheck, FailedFetchesAreUnavailableAndLogged) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"manifest cannot be reached", [&] { server.fail("manifest.json", URLError::make(URLError::cannotConnectToHost)); }},
        {"manifest answer is not 200", [&] { server.fail("manifest.json", URLError::make(URLError::badServerResponse)); }},
        {"signature is missing", [&] { server.fail("manifest.json.sig", URLError::make(URLError::timedOut)); }},
        {"manifest of 65,537 bytes", [&] { server.set("manifest.json", std::string(65'537, ' ')); }},
        {"signature file of 257 bytes", [&] { server.set("manifest.json.sig", std::string(257, ' ')); }},
        {"list file is missing", [&] { server.fail("bad-domains.txt", URLError::make(URLError::networkConnectionLost)); }},
        {"list file one byte over its size", [&] { server.set("bad-domains.txt", "v7.test\n\n"); }},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.name);
        fs::remove_all(installed);
        placeBundle(installed, 5);
        const auto before = installedSnapshot();
        clearLog();
        server.clearFailures();
        server.serve(servedBundle(7));
        failure.arrange();
        auto updater = makeUpdater();
        EXPECT_EQ(check(*updater).outcome, Outcome::unavailable());
        EXPECT_EQ(installedSnapshot(), before);
        EXPECT_EQ(logLines(), std::vector<std::string>{unavailableLine});
    }
}

TEST_F(ThreatDataUpdaterCheck, ACancelledTransferIsNotLogged) {
    server.serve(servedBundle(2));
    server.fail("manifest.json", URLError::make(URLError::cancelled));
    auto updater = makeUpdater();
    EXPECT_EQ(check(*updater).outcome, Outcome::unavailable());
    EXPECT_TRUE(logLines().empty());
}

TEST_F(ThreatDataUpdaterCheck, FileSystemFailuresAreUnavailable) {
    // The steps of a first download: the folder, the download directory, four list files.
    FaultyFileSystem counting;
    server.serve(servedBundle(2));
    ASSERT_EQ(makeUpdater(FakeServer::endpoint(), &counting)->checkOnce({true}, freshNow()).outcome.kind,
              Kind::installed);
    ASSERT_EQ(counting.names()[0], "createDirectories");
    ASSERT_EQ(counting.names()[1], "createDirectory");
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(counting.names()[static_cast<std::size_t>(step - 1)]);
        fs::remove_all(installed);
        fs::remove_all(lastKnownGood);
        placeBundle(installed, 1);
        clearLog();
        FaultyFileSystem failing(FaultyFileSystem::Mode::failBefore, step);
        auto updater = makeUpdater(FakeServer::endpoint(), &failing);
        EXPECT_EQ(check(*updater).outcome, Outcome::unavailable());
        EXPECT_EQ(verifiedVersion(installed), 1u);
        EXPECT_EQ(logLines(), std::vector<std::string>{unavailableLine});
    }
}

TEST_F(ThreatDataUpdaterCheck, AFolderThatIsALinkIsUnavailable) {
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    fs::remove_all(app);
    fs::create_directory_symlink(elsewhere, app);
    server.serve(servedBundle(2));
    auto updater = makeUpdater();
    EXPECT_EQ(updater->checkOnce({true}, freshNow()).outcome, Outcome::unavailable());
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A file system whose final move into place reports success without moving anything.
class LostRenameFileSystem : public FaultyFileSystem {
public:
    std::optional<Error> rename(const Path& from, const Path& to) override {
        if (to.filename() == "threat-data") return std::nullopt;
        return FaultyFileSystem::rename(from, to);
    }
};

TEST_F(ThreatDataUpdaterCheck, AnInstalledBundleThatDoesNotLoadIsRefused) {
    server.serve(servedBundle(2));
    LostRenameFileSystem lost;
    auto updater = makeUpdater(FakeServer::endpoint(), &lost);
    EXPECT_EQ(updater->checkOnce({true}, freshNow()).outcome, Outcome::refused());
}

// stop() between fetches ends the check as ineligible at the next step, and nothing is installed.
TEST_F(ThreatDataUpdaterCheck, StopBetweenFetchesIsIneligible) {
    for (const std::string stopAt : {"manifest.json", "manifest.json.sig", "bad-domains.txt", "shorteners.txt"}) {
        SCOPED_TRACE(stopAt);
        fs::remove_all(installed);
        placeBundle(installed, 1);
        server.clearRequests();
        ThreatData::DataFiles files = listFiles(2);
        files["shorteners.txt"] = "sh.rt\n";  // two list files to fetch: bad-domains.txt and shorteners.txt
        server.serve(servedBundle(2, std::nullopt, files));
        auto updater = makeUpdater();
        server.onRequest([&](const std::string& name) {
            if (name == stopAt) updater->stop();
        });
        EXPECT_EQ(check(*updater).outcome, Outcome::ineligible());
        EXPECT_EQ(server.requestedNames().back(), stopAt);
        EXPECT_EQ(verifiedVersion(installed), 1u);
        server.onRequest({});
    }
}

// Padded to the byte: a manifest of 65,536 bytes and a signature file of 256 bytes are accepted,
// and so is a list file of the largest size a manifest may give it; one byte more is not.
TEST_F(ThreatDataUpdaterCheck, EachLimitHoldsAtItsValue) {
    auto paddedManifest = [&](std::size_t total) {
        auto files = listFiles(2);
        std::string manifest = manifestFor(2, dateOfVersion(2), files);
        manifest.append(total - manifest.size(), ' ');
        ServedFiles served(files.begin(), files.end());
        served["manifest.json"] = manifest;
        served["manifest.json.sig"] = signatureFile(manifest);
        return served;
    };
    auto paddedSignature = [&](std::size_t total) {
        auto served = servedBundle(2);
        std::string text = served["manifest.json.sig"];
        served["manifest.json.sig"] = std::string(total - text.size(), ' ') + text;
        return served;
    };
    auto largestShorteners = [&](std::int64_t size) {
        auto files = listFiles(2);
        const std::string line = "#" + std::string(4094, 'x') + "\n";
        std::string text;
        const std::string last = "\nsho.rt\n";
        const auto total = static_cast<std::size_t>(size);
        while (text.size() + line.size() + last.size() <= total) text += line;
        text += std::string(total - text.size() - last.size(), '#') + last;
        files["shorteners.txt"] = text;
        return servedBundle(2, std::nullopt, files);
    };
    struct Case {
        const char* name;
        ServedFiles served;
        Kind expected;
    };
    const std::vector<Case> cases = {
        {"manifest of 65,536 bytes", paddedManifest(65'536), Kind::installed},
        {"manifest of 65,537 bytes", paddedManifest(65'537), Kind::unavailable},
        {"signature file of 256 bytes", paddedSignature(256), Kind::installed},
        {"signature file of 257 bytes", paddedSignature(257), Kind::unavailable},
        {"shorteners of 2,097,152 bytes", largestShorteners(2'097'152), Kind::installed},
        {"shorteners declared at 2,097,153 bytes", largestShorteners(2'097'153), Kind::refused},
    };
    for (const auto& limit : cases) {
        SCOPED_TRACE(limit.name);
        fs::remove_all(installed);
        fs::remove_all(lastKnownGood);
        server.clearRequests();
        server.serve(limit.served);
        auto updater = makeUpdater();
        EXPECT_EQ(check(*updater).outcome.kind, limit.expected);
        for (const auto& request : server.requests()) {
            std::size_t expected = 65'536;
            if (request.name == "manifest.json.sig") expected = 256;
            if (request.name == "shorteners.txt") expected = limit.served.at("shorteners.txt").size();
            if (request.name == "manifest.json" || request.name == "manifest.json.sig" ||
                request.name == "shorteners.txt") {
                EXPECT_EQ(request.limit, expected) << request.name;
            }
        }
    }
}

}  // namespace
}  // namespace gw::testing
