// The app's real updater fetching the threat data the site publishes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "services/site/ThreatDataShelf.h"
#include "stores/Log.h"
#include "threatdata/ThreatDataUpdater.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"

namespace gw {
namespace {

// Adds two things to the site fixture: a client of the app that trusts the test site, and a log
// file of its own. The site publishes from threat-data under the folder and the client installs
// under app/threat-data, so the two sides meet only over HTTP.
class SiteThreatData : public test::SiteFixture {
protected:
    void SetUp() override {
        SiteFixture::SetUp();
        Log::resetForTesting(folder_.path() / "Glintwatch.log");
    }
    // The client checks bundles against the public key as it is when this is called. The site's CA
    // is passed as an extra trusted one, because the certificate chain belongs to the test.
    std::unique_ptr<ThreatDataUpdater> updater() {
        ThreatDataUpdater::Dependencies dependencies;
        dependencies.extraTrustedCAPEM = siteCA_.certificatePEM();
        return std::make_unique<ThreatDataUpdater>(endpoint(), folder_.path() / "app" / "threat-data", std::nullopt,
                                                   threatDataPublicKey(), 3600.0, std::vector<double>{900.0},
                                                   std::move(dependencies));
    }
    // One check whose result is there on return, so a test can place a check exactly between two
    // publications.
    ThreatDataUpdater::Outcome checkNow(ThreatDataUpdater& updater) {
        return updater.checkOnce({true}, std::chrono::system_clock::now()).outcome;
    }
};

// One client makes five checks against the same running site: v1 is installed, nothing is new, v2
// is installed, then nothing is new for the damaged v3 nor for v4 with its foreign signature.
TEST_F(SiteThreatData, UpdaterInstallsTheNewerBundleAndNeverSeesATamperedOne) {
    // Only the parent is made here; the threat-data folder below it is left to the updater.
    std::filesystem::create_directories(folder_.path() / "app");
    // The bundles are dated two hours ago, one hour ago and now. Each is newer than the last, so
    // age cannot be why a later one is not installed.
    const auto first = publishBundle("v1", {"first-bad.example"}, now() - std::chrono::hours(2));
    startSite();
    auto client = updater();
    const auto installed = checkNow(*client);
    ASSERT_EQ(installed.kind, ThreatDataUpdater::Outcome::Kind::installed);
    EXPECT_EQ(checkNow(*client).kind, ThreatDataUpdater::Outcome::Kind::notModified);

    // A newer bundle is published by swapping the link: the updater installs it.
    publishBundle("v2", {"second-bad.example"}, now() - std::chrono::hours(1));
    const auto newer = checkNow(*client);
    ASSERT_EQ(newer.kind, ThreatDataUpdater::Outcome::Kind::installed);
    EXPECT_NE(newer.version, installed.version);
    // This asks the site itself, not the client: its own lookups must have moved to v2 along with
    // the files it serves.
    const auto listed = test::post(site_->port(), folder_.path() / "site-ca.pem", "/api/v1/cloudcheck",
                                   R"({"registrable_domain":"second-bad.example"})");
    EXPECT_NE(listed.body.find("known_bad_domain"), std::string::npos) << listed.body;

    // A newer bundle damaged after signing is refused by the site: v2 stays in service whole, and
    // the updater has nothing new to install.
    const auto third = publishBundle("v3", {"third-bad.example"}, now());
    {
        // The stream is a temporary that closes at the end of the statement, so the extra line is
        // on disk before the next check.
        std::ofstream(third / "brands.txt", std::ios::app) << "# changed\n";
    }
    EXPECT_EQ(checkNow(*client).kind, ThreatDataUpdater::Outcome::Kind::notModified);
    // The client's answer alone does not show what the site serves, so the manifest is fetched
    // directly and must still carry v2's version.
    const auto manifest = test::get(site_->port(), folder_.path() / "site-ca.pem", "/threat-data/manifest.json");
    EXPECT_NE(manifest.body.find(newer.version), std::string::npos);
    bool refusedLine = false;
    for (const auto& line : logLines()) refusedLine |= line.find("did not verify") != std::string::npos;
    EXPECT_TRUE(refusedLine);

    // The same bundle signed with another key is refused the same way.
    const auto other = test::newKey();
    // The signing key is replaced before v4 is published, while the client keeps the public key it
    // was built with. The files of v4 are left untouched, so the signature is the only thing wrong
    // with it.
    std::filesystem::remove(folder_.path() / "threat-data.key");
    services::KeyFile::write(folder_.path() / "threat-data.key", test::pemOf(other));
    publishBundle("v4", {"fourth-bad.example"}, now());
    EXPECT_EQ(checkNow(*client).kind, ThreatDataUpdater::Outcome::Kind::notModified);
    (void)first;
}

TEST_F(SiteThreatData, ReadersDuringSwapsAlwaysGetOneWholeBundle) {
    // Readers ask for the bundle without a lock while the link is swapped back and forth: each
    // answer is one verified bundle whose lists are that bundle's own.
    const auto one = publishBundle("one", {"one-bad.example"}, now() - std::chrono::hours(2));
    const auto two = publishBundle("two", {"two-bad.example"}, now() - std::chrono::hours(1));
    services::site::ThreatDataShelf shelf(folder_.path() / "threat-data", threatDataPublicKey(),
                                          std::chrono::milliseconds(0));
    std::atomic<bool> done{false};
    // Four readers count at once, hence atomics; the totals are compared only after the threads
    // are joined.
    std::atomic<int> seenOne{0}, seenTwo{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                // The answer is held for the whole round, so the folder name and the lists come
                // from one bundle even if the link moves in between.
                const auto published = shelf.current();
                // A missing answer counts as wrong: a swap must not open a gap in which no bundle
                // is in service.
                if (!published) {
                    ++wrong;
                    continue;
                }
                const bool isOne = published->folder.filename() == "one";
                const auto& bad = published->bundle.lists().badDomains();
                // The folder name decides which domain must be listed and which must not. A folder
                // named "one" whose lists hold two-bad.example fails here, which is how a mix of
                // two bundles would show.
                const bool whole = bad.contains(isOne ? "one-bad.example" : "two-bad.example") &&
                                   !bad.contains(isOne ? "two-bad.example" : "one-bad.example") &&
                                   !published->signatureFile.empty();
                if (!whole) ++wrong;
                else ++(isOne ? seenOne : seenTwo);
            }
        });
    }
    // Even rounds link "one" and odd rounds "two", fifteen times each, with about 5 ms for the
    // readers to notice.
    for (int swap = 0; swap < 30; ++swap) {
        link(swap % 2 == 0 ? one : two);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Must come before the joins, since the readers loop until they see it.
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
    // Without these two checks the test would also pass if the readers had never seen a swap.
    EXPECT_GT(seenOne, 0);
    EXPECT_GT(seenTwo, 0);
}

// A lane only glances at the link: it learns that a new folder is named, and goes on reading the
// bundle in service until a thread that may wait verifies the new one; a folder that does not
// verify is glanced at once and then left alone.
TEST_F(SiteThreatData, ALaneOnlyGlancesAtASwappedLink) {
    const auto one = publishBundle("one", {"one-bad.example"}, now() - std::chrono::hours(2));
    const auto two = publishBundle("two", {"two-bad.example"}, now() - std::chrono::hours(1));
    const auto damaged = publishBundle("damaged", {"damaged-bad.example"}, now());
    {
        std::ofstream(damaged / "brands.txt", std::ios::app) << "# changed\n";
    }
    // Publishing moves the link too, so it is put back on the first bundle before the shelf is
    // asked for anything.
    link(one);
    services::site::ThreatDataShelf shelf(folder_.path() / "threat-data", threatDataPublicKey(),
                                          std::chrono::milliseconds(0));
    ASSERT_TRUE(shelf.current());
    EXPECT_FALSE(shelf.swapPending());

    link(two);
    EXPECT_TRUE(shelf.swapPending());
    // The link already names "two", yet lookups answer from "one" until current() has taken the
    // new folder in.
    EXPECT_TRUE(shelf.isListed("one-bad.example"));
    EXPECT_FALSE(shelf.isListed("two-bad.example"));
    // This is the call that verifies the new folder and puts it in service, which also ends the
    // pending state.
    EXPECT_EQ(shelf.current()->folder.filename(), "two");
    EXPECT_FALSE(shelf.swapPending());
    EXPECT_TRUE(shelf.isListed("two-bad.example"));

    link(damaged);
    EXPECT_TRUE(shelf.swapPending());
    EXPECT_EQ(shelf.current()->folder.filename(), "two");
    // Nothing new went into service, but the refused folder no longer counts as pending; otherwise
    // it would be reported again and again.
    EXPECT_FALSE(shelf.swapPending());
    EXPECT_FALSE(shelf.isListed("damaged-bad.example"));
}

TEST_F(SiteThreatData, ServesTheSixFilesAndTheProductPage) {
    const auto bundle = publishBundle("v1", {"bad.example"}, now());
    startSite();
    const auto ca = folder_.path() / "site-ca.pem";
    for (const char* name : {"manifest.json", "manifest.json.sig", "bad-domains.txt", "brands.txt",
                             "public_suffix_list.dat", "shorteners.txt"}) {
        const auto reply = test::get(site_->port(), ca, std::string("/threat-data/") + name);
        EXPECT_EQ(reply.status, 200) << name;
        // Read in binary and compared byte for byte, because a signature holds only for the exact
        // bytes that were signed.
        std::ifstream in(bundle / name, std::ios::binary);
        EXPECT_EQ(reply.body, std::string(std::istreambuf_iterator<char>(in), {})) << name;
    }
    // Neither a name outside the six nor a path that climbs out of the folder gets an answer.
    EXPECT_EQ(test::get(site_->port(), ca, "/threat-data/other.txt").status, 404);
    EXPECT_EQ(test::get(site_->port(), ca, "/threat-data/../site.json").status, 404);
    const auto page = test::get(site_->port(), ca, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<h1>Glintwatch</h1>"), std::string::npos);
    EXPECT_EQ(test::get(site_->port(), ca, "/support").status, 200);
    const auto health = test::get(site_->port(), ca, "/healthz");
    EXPECT_EQ(health.status, 200);
    // The whole text is compared, so a new member, another order or added spacing fails here.
    EXPECT_EQ(health.body, R"({"ok":true,"store":{"reachable":true,"unreadable_tables":[],"writable":true}})");
}

}  // namespace
}  // namespace gw
