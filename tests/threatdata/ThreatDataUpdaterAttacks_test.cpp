// The update check against a real HTTPS server on the loopback interface, under the attacks a
// signed-update client must resist: rollback, freeze, endless data, mix-and-match, a wrong or
// small-order key, and redirects off the server's origin. Each attempt is refused, leaves the
// installed bundle exactly as it was, and the next honest check installs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/support/LoopbackHTTPSServer.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/threatdata/ThreatDataUpdaterFixture.h"

namespace gw::testing {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPSServer;
using test::Reply;
using Kind = Outcome::Kind;

constexpr std::uint64_t installedVersion = 5;
constexpr std::uint64_t honestVersion = 6;

class ThreatDataUpdaterAttacks : public UpdaterFixture {
protected:
    void SetUp() override {
        UpdaterFixture::SetUp();
        placeBundle(installed, installedVersion);
        before = installedSnapshot();
    }

    std::unique_ptr<ThreatDataUpdater> makeUpdater(const std::string& key) {
        ThreatDataUpdater::Dependencies dependencies;
        dependencies.extraTrustedCAPEM = authority.certificatePEM();
        auto endpoint = ServerEndpoint::resolve({std::string(ServerEndpoint::overrideArgument) + server.baseURL()},
                                                std::nullopt, true);
        EXPECT_TRUE(endpoint);
        return std::make_unique<ThreatDataUpdater>(std::move(endpoint), installed, std::nullopt, key, 3600.0,
                                                   std::vector<double>{900}, std::move(dependencies));
    }
    std::unique_ptr<ThreatDataUpdater> makeUpdater() { return makeUpdater(publicKey); }

    void offer(const ServedFiles& files) {
        for (const auto& [name, bytes] : files) server.handle("GET", "/threat-data/" + name, Reply::bytes(bytes));
    }

    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) paths.push_back(request.rawPath);
        return paths;
    }

    // The attempt changed nothing, and the same updater then installs an honest newer bundle.
    void expectResisted(ThreatDataUpdater& updater, const ThreatDataUpdater::Check& attempt, Kind expected) {
        EXPECT_EQ(kindName(attempt.outcome.kind), std::string(kindName(expected)));
        EXPECT_FALSE(attempt.lists);
        EXPECT_EQ(installedSnapshot(), before);
        EXPECT_FALSE(fs::exists(lastKnownGood));
        EXPECT_TRUE(stagingLeftovers().empty());
        offer(servedBundle(honestVersion));
        const auto next = updater.checkOnce({true}, freshNow());
        EXPECT_EQ(next.outcome, Outcome::installed(std::to_string(honestVersion)));
        EXPECT_EQ(verifiedVersion(installed), honestVersion);
        // Back to the starting point for the next attempt of the same test.
        fs::remove_all(installed);
        fs::remove_all(lastKnownGood);
        placeBundle(installed, installedVersion);
        before = installedSnapshot();
    }

    test::TestCertificateAuthority authority;
    LoopbackHTTPSServer server{authority};
    std::map<std::string, std::string> before;
};

TEST_F(ThreatDataUpdaterAttacks, AnHonestUpdateUsesPlainBoundedGETs) {
    auto files = listFiles(installedVersion);
    files["brands.txt"] = "acme=acme.test,acme-mail.test\n";
    offer(servedBundle(honestVersion, std::nullopt, files));
    auto updater = makeUpdater();
    const auto result = updater->checkOnce({true}, freshNow());
    ASSERT_EQ(result.outcome, Outcome::installed("6"));
    EXPECT_EQ(result.lists->version(), "6");
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/threat-data/manifest.json", "/threat-data/manifest.json.sig",
                                                          "/threat-data/brands.txt"}));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("Accept"), "application/octet-stream");
        EXPECT_TRUE(request.body.empty());
        EXPECT_FALSE(request.header("Cookie"));
        EXPECT_FALSE(request.header("Authorization"));
    }
}

TEST_F(ThreatDataUpdaterAttacks, RollbackToAnOlderOrEqualVersionIsRefused) {
    struct Case {
        const char* name;
        ServedFiles served;
        Kind expected;
    };
    auto otherLists = listFiles(installedVersion);
    otherLists["bad-domains.txt"] = "other.test\n";
    const std::vector<Case> cases = {
        {"older version", servedBundle(4), Kind::refused},
        {"older version with a newer date", servedBundle(4, dateOfVersion(9)), Kind::refused},
        {"newer version with an older date", servedBundle(9, dateOfVersion(4)), Kind::refused},
        // The same version again, even with other lists, installs nothing.
        {"equal version, same bundle", servedBundle(installedVersion), Kind::notModified},
        {"equal version, other lists", servedBundle(installedVersion, dateOfVersion(8), otherLists), Kind::notModified},
    };
    for (const auto& attack : cases) {
        SCOPED_TRACE(attack.name);
        offer(attack.served);
        auto updater = makeUpdater();
        expectResisted(*updater, updater->checkOnce({true}, freshNow()), attack.expected);
    }
}

TEST_F(ThreatDataUpdaterAttacks, AFrozenServerIsRefused) {
    const auto newerDate = dateOfVersion(honestVersion);
    struct Case {
        const char* name;
        ServedFiles served;
        ThreatDataUpdater::Clock::time_point now;
    };
    const std::vector<Case> cases = {
        {"newer bundle more than seven days old", servedBundle(honestVersion), newerDate + 604'801s},
        {"newer bundle more than a day ahead",
         servedBundle(honestVersion, std::chrono::floor<std::chrono::seconds>(freshNow()) + 86'401s), freshNow()},
        // A server stuck on the installed bundle is not "not modified" once its manifest is stale.
        {"the installed bundle replayed after eight days", servedBundle(installedVersion),
         dateOfVersion(installedVersion) + 8 * 86'400s},
    };
    for (const auto& attack : cases) {
        SCOPED_TRACE(attack.name);
        offer(attack.served);
        auto updater = makeUpdater();
        expectResisted(*updater, updater->checkOnce({true}, attack.now), Kind::refused);
    }
}

TEST_F(ThreatDataUpdaterAttacks, EndlessDataIsCutOffAtItsBound) {
    const auto honest = servedBundle(honestVersion);
    const std::string endless(1 << 20, 'x');
    struct Case {
        const char* name;
        std::string path;
        Reply reply;
    };
    Reply chunked = Reply::bytes(endless);
    chunked.chunked = true;
    const std::vector<Case> cases = {
        {"list file longer than its manifest size", "/threat-data/bad-domains.txt", Reply::bytes(endless)},
        {"list file streamed without a length", "/threat-data/bad-domains.txt", chunked},
        {"manifest longer than 65,536 bytes", "/threat-data/manifest.json", chunked},
        {"signature longer than 256 bytes", "/threat-data/manifest.json.sig", Reply::bytes(std::string(257, ' '))},
    };
    for (const auto& attack : cases) {
        SCOPED_TRACE(attack.name);
        offer(honest);
        server.handle("GET", attack.path, attack.reply);
        auto updater = makeUpdater();
        expectResisted(*updater, updater->checkOnce({true}, freshNow()), Kind::unavailable);
    }

    // A manifest that gives a list file more than its bound is refused before any list is asked for.
    auto files = listFiles(honestVersion);
    files["shorteners.txt"] = std::string(2'097'153, 'x');
    offer(servedBundle(honestVersion, std::nullopt, files));
    server.clearRequests();
    auto updater = makeUpdater();
    const auto attempt = updater->checkOnce({true}, freshNow());
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{"/threat-data/manifest.json", "/threat-data/manifest.json.sig"}));
    expectResisted(*updater, attempt, Kind::refused);
}

TEST_F(ThreatDataUpdaterAttacks, MixAndMatchIsRefused) {
    const auto other = servedBundle(honestVersion + 1);  // the same sizes, other contents
    // An honest bundle with new brands (so brands.txt must be fetched), and another bundle whose
    // brands file is longer.
    auto newBrands = listFiles(honestVersion);
    newBrands["brands.txt"] = "acme=acme.test,acme.example\n";
    auto longerBrands = listFiles(honestVersion + 2);
    longerBrands["brands.txt"] = "acme=acme.test,acme-mail.test\n";
    const auto longer = servedBundle(honestVersion + 2, std::nullopt, longerBrands);
    struct Case {
        const char* name;
        ServedFiles served;
        std::string file;
        std::string bytes;
        Kind expected;
    };
    const std::vector<Case> cases = {
        {"a list file of the same size from another bundle", servedBundle(honestVersion), "bad-domains.txt",
         other.at("bad-domains.txt"), Kind::refused},
        {"the signature of another bundle's manifest", servedBundle(honestVersion), "manifest.json.sig",
         other.at("manifest.json.sig"), Kind::refused},
        {"a longer list file from another bundle", servedBundle(honestVersion, std::nullopt, newBrands), "brands.txt",
         longer.at("brands.txt"), Kind::unavailable},
    };
    for (const auto& attack : cases) {
        SCOPED_TRACE(attack.name);
        auto served = attack.served;
        served[attack.file] = attack.bytes;
        offer(served);
        auto updater = makeUpdater();
        expectResisted(*updater, updater->checkOnce({true}, freshNow()), attack.expected);
    }
}

TEST_F(ThreatDataUpdaterAttacks, AManifestSignedWithAnotherKeyIsRefused) {
    auto otherKey = Ed25519::SigningKey::fromSeed(std::string(32, '\x07'));
    ASSERT_TRUE(otherKey);
    auto served = servedBundle(honestVersion);
    served["manifest.json.sig"] = Base64::encode(*otherKey->sign(served["manifest.json"])) + "\n";
    offer(served);
    auto updater = makeUpdater();
    expectResisted(*updater, updater->checkOnce({true}, freshNow()), Kind::refused);
}

// Under a key of small order the signature R = identity, S = 0 "verifies" for every message in
// a verifier that does not screen keys. An updater built with such a key accepts nothing.
TEST_F(ThreatDataUpdaterAttacks, ASmallOrderKeyAcceptsNoForgery) {
    std::string identity(32, '\0');
    identity[0] = 1;
    std::string orderTwo(32, '\xff');  // y = p - 1
    orderTwo[0] = '\xec';
    orderTwo[31] = '\x7f';
    const std::string orderFour(32, '\0');  // y = 0
    std::string forged(64, '\0');
    forged[0] = 1;  // R = the identity, S = 0
    auto served = servedBundle(honestVersion);
    served["manifest.json.sig"] = Base64::encode(forged) + "\n";
    for (const std::string& smallOrder : {identity, orderTwo, orderFour}) {
        offer(served);
        auto forgedUpdater = makeUpdater(Base64::encode(smallOrder));
        EXPECT_EQ(forgedUpdater->checkOnce({true}, freshNow()).outcome, Outcome::refused());
        // Nor does an honest bundle get in through it.
        offer(servedBundle(honestVersion));
        EXPECT_EQ(forgedUpdater->checkOnce({true}, freshNow()).outcome, Outcome::refused());
        offer(served);
        auto updater = makeUpdater();
        expectResisted(*updater, updater->checkOnce({true}, freshNow()), Kind::refused);
    }
}

TEST_F(ThreatDataUpdaterAttacks, RedirectsOffTheOriginAreRefused) {
    LoopbackHTTPSServer elsewhere{authority};  // trusted, but another origin (another port)
    const auto honest = servedBundle(honestVersion);
    for (const auto& [name, bytes] : honest) elsewhere.handle("GET", "/threat-data/" + name, Reply::bytes(bytes));
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* name;
        std::string path;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"manifest to another port", "/threat-data/manifest.json", elsewhere.url("/threat-data/manifest.json")},
        {"manifest to another host name", "/threat-data/manifest.json",
         "https://localhost:" + std::to_string(elsewhere.port()) + "/threat-data/manifest.json"},
        {"signature to plain http", "/threat-data/manifest.json.sig", plain + "/threat-data/manifest.json.sig"},
        {"list file to another port", "/threat-data/bad-domains.txt", elsewhere.url("/threat-data/bad-domains.txt")},
        {"list file to plain http", "/threat-data/bad-domains.txt", plain + "/threat-data/bad-domains.txt"},
    };
    for (const auto& attack : cases) {
        SCOPED_TRACE(attack.name);
        offer(honest);
        server.handle("GET", attack.path, Reply::redirect(302, attack.location));
        auto updater = makeUpdater();
        expectResisted(*updater, updater->checkOnce({true}, freshNow()), Kind::unavailable);
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);

    // A redirect within the origin is followed.
    offer(honest);
    server.handle("GET", "/threat-data/manifest.json", Reply::redirect(302, "/mirror/manifest.json"));
    server.handle("GET", "/mirror/manifest.json", Reply::bytes(honest.at("manifest.json")));
    EXPECT_EQ(makeUpdater()->checkOnce({true}, freshNow()).outcome, Outcome::installed("6"));
}

// A transfer that stalls (slow retrieval) ends at once when the updater is stopped, unlogged.
TEST_F(ThreatDataUpdaterAttacks, StopEndsAStalledTransferPromptly) {
    auto honest = servedBundle(honestVersion);
    offer(honest);
    auto updater = makeUpdater();
    Reply stalled = Reply::bytes(honest.at("manifest.json"));
    stalled.stallAfter = 10;
    stalled.stallFor = 30s;
    std::chrono::steady_clock::time_point stoppedAt;
    stalled.onStall = [&] {
        stoppedAt = std::chrono::steady_clock::now();
        updater->stop();
    };
    server.handle("GET", "/threat-data/manifest.json", stalled);
    const auto result = updater->checkOnce({true}, freshNow());
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(result.outcome == Outcome::unavailable() || result.outcome == Outcome::ineligible());
    EXPECT_LT(ended - stoppedAt, 2s);
    EXPECT_FALSE(hasLogLine("threat-data: update fetch unavailable"));
    EXPECT_EQ(installedSnapshot(), before);
    EXPECT_EQ(updater->checkOnce({true}, freshNow()).outcome, Outcome::ineligible());
    server.stop();
}

}  // namespace
}  // namespace gw::testing
