/*
 * Runs CheckOnlyUpdater against a loopback HTTPS server that offers a JSON feed and a detached
 * Ed25519 signature. Tests of a single check go through the fixture's check helper, which calls
 * runCheck and gets the report as a return value. Tests of scheduling, remembered settings and
 * cancellation build an updater with make, which reports through a callback and keeps its state in
 * a defaults file inside the per-test folder. Both routes share the fixture's configuration, whose
 * clock reads now_, so time moves for the updater when a test changes that member.
 */
#include "platform/CheckOnlyUpdater.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/UpdateFeed.h"
#include "stores/Log.h"
#include "tests/support/LoopbackHTTPSServer.h"
#include "tests/support/WaitUntil.h"
#include "protocol/Base64.h"
#include "protocol/Ed25519.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackHTTPSServer;
using test::Reply;
using Outcome = UpdateCheckReport::Outcome;
using Clock = CheckOnlyUpdater::Clock;

// A fixed seed gives the same key pair on each run; SetUp puts the public half into the
// configuration, so signatures made with this key are the ones a check accepts.
const Ed25519::SigningKey& signingKey() {
    static const auto key = Ed25519::SigningKey::fromSeed(std::string(32, '\x33'));
    return *key;
}
// The version lands in two places: "1.2.0" also ends the release notes link as "#1.2.0". Nothing
// is escaped, so a version holding a quote would break the JSON.
std::string feedOf(const std::string& version) {
    return R"({"version":")" + version + R"(","release_notes":"https://glintwatch.example/changelog#)" + version +
           R"("})";
}
// Signs the exact feed bytes, so the feed served must be the identical string. The newline after
// the Base64 text is served too, which means a passing check also shows that it is tolerated.
std::string signatureOf(const std::string& feed, const Ed25519::SigningKey& key = signingKey()) {
    return Base64::encode(*key.sign(feed)) + "\n";
}

// Member order matters: the server exists before the configuration reads its address and CA.
class CheckOnlyUpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt allows one application object per process, so an existing one is reused. The
        // arguments are static because QCoreApplication keeps referring to argc and argv for as
        // long as it lives.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "CheckOnlyUpdater_test";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gw-updater-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer itself, so root_ may be taken from pattern
        // only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Log::resetForTesting(root_ / "Glintwatch.log");
        configuration_.feedURL = server_.url("/updates/feed.json");
        configuration_.publicKeyBase64 = Base64::encode(signingKey().publicKey());
        configuration_.currentVersion = "1.0.0";
        configuration_.siteOrigin = "https://glintwatch.example";
        configuration_.defaultsFile = root_ / "Glintwatch.conf";
        configuration_.extraTrustedCAPEM = server_.caPEM();
        // Captures the fixture rather than a time: copies of the configuration still read the
        // current now_, and a test can move the clock under a running updater.
        configuration_.now = [this] { return now_; };
    }
    void TearDown() override {
        // The log file lives under root_, so logging stops before the folder goes. The error_code
        // overload keeps a failed removal from throwing out of TearDown.
        Log::stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // The signature sits at the feed's path plus ".sig". Publishing again replaces the earlier
    // replies, which lets one test run several feeds in turn.
    void publish(const std::string& feed, const std::string& signature) {
        server_.handle("GET", "/updates/feed.json", Reply::bytes(feed, "application/json"));
        server_.handle("GET", "/updates/feed.json.sig", Reply::bytes(signature, "text/plain"));
    }
    // Skips make, and with it the validation of the configuration and the schedule. The last
    // argument comes back as the report's userInitiated.
    UpdateCheckReport check(const CheckOnlyUpdater::Configuration& configuration) {
        NetworkSession session(5s, 10s, SecureNetwork::redirectDelegate(), server_.caPEM());
        return CheckOnlyUpdater::runCheck(configuration, session, CancellationToken(), true);
    }
    std::vector<std::string> logged() {
        std::vector<std::string> messages;
        for (const auto& line : Log::tail(100)) {
            // Cuts the first 20 characters so that tests compare the message alone; a line with
            // nothing beyond them is skipped.
            if (line.size() > 20) messages.push_back(line.substr(20));
        }
        return messages;
    }

    LoopbackHTTPSServer server_;
    fs::path root_;
    CheckOnlyUpdater::Configuration configuration_;
    // A whole number of seconds, so a check time stored as seconds and read back still equals now_
    // exactly.
    Clock::time_point now_ = Clock::time_point(std::chrono::seconds(1'800'000'000));
};

TEST_F(CheckOnlyUpdaterTest, ReportsANewerSignedVersion) {
    publish(feedOf("1.2.0"), signatureOf(feedOf("1.2.0")));
    const auto report = check(configuration_);
    EXPECT_EQ(report.outcome, Outcome::updateAvailable);
    EXPECT_EQ(report.version, "1.2.0");
    EXPECT_EQ(report.releaseNotesURL, "https://glintwatch.example/changelog#1.2.0");
    EXPECT_TRUE(report.userInitiated);
    // Two plain downloads, nothing sent along.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_TRUE(request.body.empty());
        EXPECT_FALSE(request.header("Cookie"));
    }
    // The feed comes first and the signature second; the oversized feed test relies on this order
    // when it expects a single request.
    EXPECT_EQ(requests[0].rawPath, "/updates/feed.json");
    EXPECT_EQ(requests[1].rawPath, "/updates/feed.json.sig");
}

TEST_F(CheckOnlyUpdaterTest, RefusesWhatShouldNotBeBelieved) {
    const std::string newer = feedOf("1.2.0");
    const auto otherKey = Ed25519::SigningKey::fromSeed(std::string(32, '\x44'));
    struct Case {
        const char* name;
        std::string feed, signature;
        Outcome outcome;
    };
    // The two upToDate cases are properly signed, so the version comparison alone decides them.
    // The refused cases offer a newer version, so that the signature is what stops them; in
    // "signature of other bytes" the right key signed the feed for 1.2.1 while 1.2.0 is served.
    const Case cases[] = {
        {"same version", feedOf("1.0.0"), signatureOf(feedOf("1.0.0")), Outcome::upToDate},
        {"older version", feedOf("0.9.7"), signatureOf(feedOf("0.9.7")), Outcome::upToDate},
        {"signed by another key", newer, signatureOf(newer, *otherKey), Outcome::refused},
        {"signature of other bytes", newer, signatureOf(feedOf("1.2.1")), Outcome::refused},
        {"unsigned", newer, "", Outcome::refused},
    };
    for (const Case& c : cases) {
        publish(c.feed, c.signature);
        const auto report = check(configuration_);
        EXPECT_EQ(report.outcome, c.outcome) << c.name;
        // The version stays empty for upToDate as well as for refused, so a caller must look at
        // the outcome first.
        EXPECT_TRUE(report.version.empty()) << c.name;
    }
}

TEST_F(CheckOnlyUpdaterTest, SmallOrderKeyIsRefused) {
    // Under the all-zero key an all-zero signature passes plain OpenSSL for some messages; the
    // updater neither starts with such a key nor believes a feed under it.
    auto configuration = configuration_;
    configuration.publicKeyBase64 = Base64::encode(std::string(32, '\0'));
    EXPECT_EQ(CheckOnlyUpdater::make(configuration, {}), nullptr);
    publish(feedOf("9.9.9"), Base64::encode(std::string(64, '\0')));
    // check does not go through make, so this refusal comes from runCheck itself and holds even
    // where no updater could have been built.
    EXPECT_EQ(check(configuration).outcome, Outcome::refused);
}

TEST_F(CheckOnlyUpdaterTest, OversizedFeedIsRefused) {
    // The padding alone fills the limit, so the surrounding JSON pushes the feed over it. The feed
    // is otherwise newer and correctly signed, leaving size as the one reason to fail.
    const std::string big = R"({"version":"1.2.0","release_notes":"https://glintwatch.example/","pad":")" +
                            std::string(UpdateFeed::maximumFeedBytes, 'p') + "\"}";
    publish(big, signatureOf(big));
    const auto report = check(configuration_);
    EXPECT_EQ(report.outcome, Outcome::failed);
    EXPECT_EQ(report.error, SecureNetworkError::responseTooLarge());
    EXPECT_EQ(server_.requestCount(), 1u);  // the signature is never asked for
}

TEST_F(CheckOnlyUpdaterTest, RedirectsStayOnTheFeedsOrigin) {
    const std::string feed = feedOf("1.2.0");
    // The redirect target holds a good feed, so following the redirect would end in
    // updateAvailable instead of a failure.
    server_.handle("GET", "/moved/feed.json", Reply::bytes(feed));
    server_.handle("GET", "/updates/feed.json.sig", Reply::bytes(signatureOf(feed)));
    // "localhost" is another origin than "127.0.0.1", though the same server answers for both.
    server_.handle("GET", "/updates/feed.json", Reply::redirect(302, "https://localhost:" +
                                                                         std::to_string(server_.port()) +
                                                                         "/moved/feed.json"));
    auto report = check(configuration_);
    EXPECT_EQ(report.outcome, Outcome::failed);
    EXPECT_EQ(report.error, URLError::make(URLError::badServerResponse));
    // Must run before the second half of the test, where the same path is fetched legitimately.
    for (const auto& request : server_.requests()) EXPECT_NE(request.rawPath, "/moved/feed.json");

    // Now the redirect keeps host and port. No signature is registered under /moved, so success
    // also shows that the signature is looked up beside the configured feed address, not beside
    // the redirect's target.
    server_.handle("GET", "/updates/feed.json", Reply::redirect(302, server_.url("/moved/feed.json")));
    report = check(configuration_);
    EXPECT_EQ(report.outcome, Outcome::updateAvailable);
}

TEST_F(CheckOnlyUpdaterTest, MissingFilesFail) {
    const auto report = check(configuration_);
    EXPECT_EQ(report.outcome, Outcome::failed);
    EXPECT_EQ(report.error, URLError::make(URLError::badServerResponse));
}

TEST_F(CheckOnlyUpdaterTest, NoUpdaterWithoutAUsableConfiguration) {
    // Applies one change to a fresh copy of the working configuration and tells whether make
    // returned an updater, which is released again at once.
    const auto with = [&](auto change) {
        auto configuration = configuration_;
        change(configuration);
        return CheckOnlyUpdater::make(configuration, {}) != nullptr;
    };
    using Config = CheckOnlyUpdater::Configuration;
    // The unchanged configuration has to be accepted, or the refusals below would prove nothing
    // about their single change.
    EXPECT_TRUE(with([](Config&) {}));
    EXPECT_FALSE(with([](Config& c) { c.feedURL.clear(); }));
    EXPECT_FALSE(with([](Config& c) { c.publicKeyBase64.clear(); }));
    EXPECT_FALSE(with([](Config& c) { c.feedURL = "http://glintwatch.example/feed.json"; }));
    EXPECT_FALSE(with([](Config& c) { c.feedURL += "?channel=beta"; }));
    EXPECT_FALSE(with([](Config& c) { c.feedURL += "#x"; }));
    EXPECT_FALSE(with([](Config& c) { c.feedURL = "https://user@glintwatch.example/feed.json"; }));
    EXPECT_FALSE(with([](Config& c) { c.publicKeyBase64 = "not a key"; }));
    EXPECT_FALSE(with([](Config& c) { c.currentVersion = "1.0-dev"; }));
}

TEST_F(CheckOnlyUpdaterTest, ChecksDailyAndReportsOnTheMainThread) {
    publish(feedOf("1.2.0"), signatureOf(feedOf("1.2.0")));
    std::vector<UpdateCheckReport> reports;
    const auto mainThread = std::this_thread::get_id();
    bool onMainThread = true;
    // The callback holds references to the locals above, so the updater is declared after them and
    // destroyed first. One report on another thread leaves onMainThread false for good.
    auto updater = CheckOnlyUpdater::make(configuration_, [&](const UpdateCheckReport& report) {
        onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
        reports.push_back(report);
    });
    ASSERT_NE(updater, nullptr);
    // Never checked: the first automatic check is due at once.
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    EXPECT_EQ(updater->nextScheduledCheck(), now_);
    EXPECT_FALSE(updater->lastUpdateCheckDate());
    ASSERT_TRUE(test::waitUntil([&] { return !reports.empty(); }));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(reports[0].outcome, Outcome::updateAvailable);
    EXPECT_FALSE(reports[0].userInitiated);
    EXPECT_FALSE(updater->sessionInProgress());
    EXPECT_EQ(updater->lastUpdateCheckDate(), now_);
    EXPECT_EQ(updater->nextScheduledCheck(), now_ + 24h);
    EXPECT_EQ(logged(), std::vector<std::string>{"update check: version 1.2.0 is available"});

    // A check the user asks for runs at once and says so.
    now_ += 1h;
    updater->checkForUpdates();
    EXPECT_TRUE(updater->sessionInProgress());
    // While a check runs there is no next date; it is set again once the check ends.
    EXPECT_FALSE(updater->nextScheduledCheck());
    updater->checkForUpdates();  // one at a time
    ASSERT_TRUE(test::waitUntil([&] { return reports.size() == 2; }));
    EXPECT_TRUE(reports[1].userInitiated);
    EXPECT_EQ(updater->nextScheduledCheck(), now_ + 24h);
    // Two checks of two downloads each make 4; had the repeated checkForUpdates started its own
    // check, there would be 6.
    EXPECT_EQ(server_.requestCount(), 4u);

    // Turning automatic checks off takes effect with the cycle reset, and is remembered.
    updater->setAutomaticallyChecksForUpdates(false);
    updater->resetUpdateCycle();
    EXPECT_FALSE(updater->nextScheduledCheck());
    // Released before the next updater opens the same defaults file, so what the second one knows
    // was read from there.
    updater.reset();
    updater = CheckOnlyUpdater::make(configuration_, {});
    EXPECT_FALSE(updater->automaticallyChecksForUpdates());
    EXPECT_FALSE(updater->nextScheduledCheck());
    EXPECT_EQ(updater->lastUpdateCheckDate(), now_);
}

TEST_F(CheckOnlyUpdaterTest, ScheduleFollowsTheLastCheck) {
    {
        // The inner scope closes these defaults before the updater reads the file. The stored text
        // is decimal seconds: 1800000000 less 18000 gives "1799982000".
        UserDefaults defaults(configuration_.defaultsFile);
        defaults.setBytes(CheckOnlyUpdater::lastCheckKey,
                          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                             (now_ - 5h).time_since_epoch()).count()));
        defaults.sync();
    }
    auto updater = CheckOnlyUpdater::make(configuration_, {});
    // Last check 5 hours ago plus the 24 hour interval leaves 19 hours.
    EXPECT_EQ(updater->nextScheduledCheck(), now_ + 19h);
    // A last check in the future (a clock set back) counts as one made now.
    now_ -= 48h;
    updater->resetUpdateCycle();
    // The stored check now lies 43 hours ahead; counting from it would put off the next one by 67
    // hours instead of 24.
    EXPECT_EQ(updater->nextScheduledCheck(), now_ + 24h);
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CheckOnlyUpdaterTest, ReleasingTheUpdaterStopsARunningCheck) {
    Reply stalled = Reply::bytes(feedOf("1.2.0"));
    stalled.stallAfter = 4;
    // Far longer than the 10 seconds allowed below, so a quick release cannot come from the reply
    // simply finishing.
    stalled.stallFor = 30s;
    server_.handle("GET", "/updates/feed.json", stalled);
    bool reported = false;
    auto updater = CheckOnlyUpdater::make(configuration_, [&](const UpdateCheckReport&) { reported = true; });
    updater->checkForUpdates();
    // Waits until the request has reached the server, so the release meets a check that is really
    // under way.
    ASSERT_TRUE(test::waitUntil([&] { return server_.requestCount() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    updater.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Gives a report already queued for the main thread its chance to arrive, since without this
    // turn the expectation below could pass too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace gw
