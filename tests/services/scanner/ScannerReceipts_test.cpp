// What the scanner's receipts say and what the site gives back for them, with the real site and
// its store, the real scanner and its store, and the app's real client relaying: a receipt is
// signed only when it is true, each reservation is settled once, a visit that ran is never given
// back, and one that never reached its destination is. While a visit runs its status says how far
// it got, at the moments its sealed report then binds.
#include <gtest/gtest.h>

#include "BuildConfig.h"
#include "online/flightcheck/Client.h"
#include "online/flightcheck/Deployment.h"
#include "protocol/FlightCheckGrant.h"
#include "services/common/ReconciliationReceipt.h"
#include "services/common/SQLiteDatabase.h"
#include "services/scanner/Scanner.h"
#include "tests/online/flightcheck/ClientTesting.h"
#include "tests/services/scanner/ScannerFixture.h"
#include "tests/services/scanner/TestPages.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"

using gw::FlightCheck::rawValue;
using gw::FlightCheck::RunStatus;

namespace gw {
namespace {

using namespace std::chrono_literals;
namespace FC = FlightCheck;
using test::ScannerReply;

constexpr const char* reportKeyID = "report-receipts";

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::string newReservationID() {
    std::string bytes = *FC::randomBytes(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[(static_cast<unsigned char>(bytes[i]) >> 4) & 0x0f];
        text += digits[static_cast<unsigned char>(bytes[i]) & 0x0f];
    }
    return text;
}

// A grant of the site with the keys of its submission, as a client holds it.
struct Granted {
    FlightCheckCrypto::Ed25519PrivateKey proofKey = *FlightCheckCrypto::Ed25519PrivateKey::generate();
    FlightCheckCrypto::X25519PrivateKey reportKey = *FlightCheckCrypto::X25519PrivateKey::generate();
    std::string reservationID = newReservationID();
    std::string grant;
    FC::GrantClaims claims;
};

class ScannerReceipts : public test::SiteFixture {
protected:
    void SetUp() override {
        SiteFixture::SetUp();
        services::KeyFile::write(folder_.path() / "report.key", test::pemOf(reportKey_));
        const auto issued = siteCA_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
        folder_.write("scanner.crt", issued.certificatePEM);
        folder_.write("scanner.key", issued.privateKeyPEM, 0600);
        scannerPort_ = test::freeLoopbackPort();
    }
    void TearDown() override {
        client_.reset();
        scanner_.reset();
        SiteFixture::TearDown();
    }

    std::string scannerOrigin() const { return "https://127.0.0.1:" + std::to_string(scannerPort_); }
    // The scanner's clock: the site's, moved further by scannerAhead_ (the site's day stays put).
    std::chrono::system_clock::time_point scannerNow() const {
        return std::chrono::system_clock::time_point(now()) + std::chrono::seconds(scannerAhead_.load());
    }

    // The scanner in this process, on the site's clock; its browser trusts the pages' CA.
    void startScanner(bool allowLoopbackTargets, std::optional<std::chrono::milliseconds> settleTime = std::nullopt) {
        scanner_.reset();
        const nlohmann::json c = {
            {"origin", scannerOrigin()},
            {"issuer", build::productSiteURL},
            {"grant_public_keys", {{grantKeyID, test::base64URL(grantKey_.publicKey())}}},
            {"report_signing_key", {{"id", reportKeyID}, {"file", (folder_.path() / "report.key").string()}}},
            {"listen", {{"host", "127.0.0.1"}, {"port", scannerPort_}}},
            {"tls",
             {{"certificate", (folder_.path() / "scanner.crt").string()},
              {"private_key", (folder_.path() / "scanner.key").string()}}},
            {"state_folder", (folder_.path() / "scanner-state").string()},
            {"visits", {{"pool", 1}, {"queue", 2}, {"time_limit_seconds", 60}}},
            {"dns_servers", "127.0.0.1:1"},
            {"allow_loopback_targets", allowLoopbackTargets},
        };
        auto configuration = scanner::ScannerConfiguration::read(c);
        configuration.testTrustedKeySHA256 = test::publicKeySHA256(pagesCA_.certificatePEM());
        configuration.testSettleTime = settleTime;
        scanner::Scanner::Options options;
        options.clock = [this] { return scannerNow(); };
        scanner_ = std::make_unique<scanner::Scanner>(std::move(configuration), options);
        scanner_->start();
    }
    // The site offers visits of this scanner and takes its receipts.
    void startSite() {
        const auto& pins = scanner_->pins();
        auto c = configuration();
        c["scanner"] = {{"origin", scannerOrigin()},
                        {"region", "eu-central"},
                        {"processor_manifest", {{"version", pins.processorManifestVersion}, {"digest", pins.processorManifestDigest}}},
                        {"profile", {{"version", pins.profileVersion}, {"digest", pins.profileDigest}}},
                        {"report_signing_key_id", reportKeyID},
                        {"receipt_keys", {{reportKeyID, test::base64URL(reportKey_.publicKey())}}}};
        c["allowances"]["visits_per_day"] = 20;
        c["allowances"]["attempts_per_day"] = 40;
        startSite(c);
    }
    using SiteFixture::startSite;

    // The app's client, with a deployment file made from the scanner's printed pins.
    FlightCheckClient& client() {
        if (client_) return *client_;
        nlohmann::json deployment = nlohmann::json::parse(scanner_->pins().json());
        deployment["scanner_origin"] = scannerOrigin();
        deployment["grant_public_keys"] = {{grantKeyID, test::base64URL(grantKey_.publicKey())}};
        deployment["report_public_keys"] = {{reportKeyID, test::base64URL(reportKey_.publicKey())}};
        deployment["customer_surface_enabled"] = true;
        deployment["staff_canary_surface_enabled"] = false;
        deployment["processor_name"] = "the test's own scanner";
        const auto reading = FlightCheckDeployment::read(deployment.dump());
        EXPECT_TRUE(reading.deployment.has_value());
        const auto configuration = FlightCheckConfiguration::production(endpoint(), reading.deployment, build::productSiteURL);
        EXPECT_TRUE(configuration.isUsable());
        client_ = std::make_unique<FlightCheckClient>(configuration, session(), session(12s, 150s), [] { return true; });
        return *client_;
    }
    FC::Session submit(const std::string& url) {
        const auto availability = outcomeOf<FC::Availability>([&](auto done) { client().availability(std::move(done)); });
        EXPECT_TRUE(availability.succeeded()) << static_cast<int>(availability.failure());
        if (!availability) return {};
        const auto submitted = outcomeOf<FC::Session>([&](auto done) { client().submit(url, availability.value(), std::move(done)); });
        EXPECT_TRUE(submitted.succeeded()) << static_cast<int>(submitted.failure());
        return submitted ? submitted.value() : FC::Session{};
    }
    std::string reservationOf(const FC::Session& session) {
        const auto live = FlightCheckClientProbe::liveSession(client(), session.localID);
        return live ? live->grant.claims.reservationID : std::string();
    }
    FC::Outcome<FC::Progress> poll(const FC::Session& session) {
        return outcomeOf<FC::Progress>([&](auto done) { client().poll(session, std::move(done)); });
    }
    // Polls until the job ends; the client then verifies the report, acknowledges and deletes the
    // job, and relays any receipt the scanner hands it.
    FC::Outcome<FC::Progress> pollToTheEnd(const FC::Session& session, std::chrono::seconds limit = 120s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto progress = poll(session);
            if (!progress || FC::isTerminal(progress->runStatus) || std::chrono::steady_clock::now() > until) return progress;
            std::this_thread::sleep_for(200ms);
        }
    }

    // The caller's visits left today, as the site's availability answers them.
    int visitsLeft() {
        const auto reply = test::post(site_->port(), folder_.path() / "site-ca.pem", "/api/v1/deep-inspection/availability",
                                      R"({"contract":"deep_inspection.v1"})");
        const auto json = reply.json();
        if (reply.status != 200 || !json.contains("allowance") || !json["allowance"].is_object()) return -1;
        return json["allowance"]["visits"]["day_remaining"].get<int>();
    }
    // How the site settled a reservation, from its store.
    std::optional<std::string> dispositionOf(const std::string& reservationID) {
        services::SQLiteDatabase store(folder_.path() / "site.sqlite");
        const auto rows = store.query("SELECT disposition FROM reservation WHERE id = ?", {reservationID});
        return rows.empty() ? std::nullopt : services::textOf(rows.front()[0]);
    }

    // A grant straight from the site, for a reservation of the test's own.
    Granted grant() {
        Granted g;
        const auto& pins = scanner_->pins();
        const nlohmann::json body = {{"contract", "deep_inspection.v1"},
                                     {"launch_profile_digest", pins.profileDigest},
                                     {"processor_manifest_digest", pins.processorManifestDigest},
                                     {"processor_manifest_version", pins.processorManifestVersion},
                                     {"profile_version", pins.profileVersion},
                                     {"proof_public_key", test::base64URL(g.proofKey.publicKey())},
                                     {"region", "eu-central"},
                                     {"report_encryption_public_key", test::base64URL(g.reportKey.publicKey())},
                                     {"reservation_id", g.reservationID}};
        const auto reply = test::post(site_->port(), folder_.path() / "site-ca.pem", "/api/v1/deep-inspection/grant", body.dump());
        EXPECT_EQ(reply.status, 201) << reply.body;
        g.grant = reply.json().value("grant", "");
        const auto claims = FlightCheckGrant::readSigned(g.grant, {{grantKeyID, grantKey_.publicKey()}});
        EXPECT_TRUE(claims.succeeded());
        if (claims) g.claims = claims.value();
        return g;
    }
    ScannerReply toScanner(const Granted& g, const std::string& method, const std::string& path, const std::string& body = {}) {
        const FC::ProofRequest request{g.claims.jti, g.claims.audience, method, path, body};
        const auto made = FC::makeProof(request, scannerNow(), FC::randomBytes, g.proofKey);
        httplib::Headers headers;
        for (const auto& [name, value] : FC::proofHeaders(*made)) headers.emplace(name, value);
        httplib::SSLClient https("127.0.0.1", scannerPort_);
        https.set_ca_cert_path((folder_.path() / "site-ca.pem").c_str());
        https.enable_server_certificate_verification(true);
        https.set_read_timeout(30s);
        httplib::Result result{nullptr, httplib::Error::Unknown};
        if (method == "GET") result = https.Get(path, headers);
        else if (method == "POST") result = https.Post(path, headers, body, "application/json");
        else result = https.Delete(path, headers, body, "application/json");
        return result ? ScannerReply{result->status, result->body} : ScannerReply{};
    }
    ScannerReply admit(const Granted& g, const std::string& url, const std::string& idempotencyKey,
                       std::optional<std::string> digestOf = std::nullopt) {
        const nlohmann::json body = {{"contract", "deep_inspection.v1"},
                                     {"grant", g.grant},
                                     {"idempotency_key", idempotencyKey},
                                     {"target_digest", FC::targetDigest(digestOf.value_or(url)).value()},
                                     {"target_url", url}};
        return toScanner(g, "POST", "/v1/jobs", body.dump());
    }
    static std::optional<std::string> receiptIn(const ScannerReply& reply) {
        const auto json = reply.json();
        if (!json.is_object() || !json.contains("error") || !json["error"].contains("reconciliation_receipt")) return std::nullopt;
        return json["error"]["reconciliation_receipt"].get<std::string>();
    }
    std::optional<services::ReconciliationReceipt::Claims> claimsOf(const std::optional<std::string>& receipt) {
        if (!receipt) return std::nullopt;
        return services::ReconciliationReceipt::verify(*receipt, {{reportKeyID, reportKey_.publicKey()}});
    }
    bool relay(const std::string& receipt, std::optional<std::string> reservation = {}, std::optional<std::string> disposition = {}) {
        return FlightCheckClientProbe::relay(client(), receipt, std::move(reservation), std::move(disposition));
    }
    // A receipt as the scanner's key would sign it, at the scanner's time now.
    std::string signedReceipt(const std::string& reservationID, const std::string& disposition) {
        const std::int64_t issued = std::chrono::duration_cast<std::chrono::seconds>(scannerNow().time_since_epoch()).count();
        return services::ReconciliationReceipt::issue({scannerOrigin(), reservationID, disposition, issued}, reportKey_, reportKeyID)
            .value();
    }

    test::TestCertificateAuthority pagesCA_{"Glintwatch Test Pages CA"};
    FlightCheckCrypto::Ed25519PrivateKey reportKey_ = test::newKey();
    int scannerPort_ = 0;
    std::atomic<std::int64_t> scannerAhead_{0};
    std::unique_ptr<scanner::Scanner> scanner_;
    std::unique_ptr<FlightCheckClient> client_;
};

TEST_F(ScannerReceipts, AnExpiredGrantIsRefusedWithoutAReceiptAndAVisitIsNeverRefundedTwice) {
    test::TestPages pages(pagesCA_, test::pageAddress("0.70"));
    ASSERT_TRUE(pages.running());
    pages.page("/", "<!doctype html><html><head><title>Plain</title></head><body><p>Plain page</p></body></html>");
    startScanner(true);
    startSite();
    const int before = visitsLeft();
    ASSERT_GT(before, 3);

    // A grant admits a job, which runs; its result is fetched, acknowledged and erased.
    const Granted visited = grant();
    const ScannerReply admitted = admit(visited, pages.url("/"), "11111111-2222-4333-8444-555555555555");
    ASSERT_EQ(admitted.status, 202) << admitted.body;
    const std::string jobPath = "/v1/jobs/" + admitted.json()["job_id"].get<std::string>();
    ASSERT_TRUE(waitUntil([&] { return toScanner(visited, "GET", jobPath).json().value("run_status", "") == "complete"; }, 120s));
    EXPECT_EQ(toScanner(visited, "GET", jobPath + "/result").status, 200);
    EXPECT_EQ(toScanner(visited, "POST", jobPath + "/acknowledge", R"({"contract":"deep_inspection.v1"})").status, 204);
    EXPECT_EQ(visitsLeft(), before - 1);

    // The grant presented again while it is still current, and then long after: refused, never
    // with a receipt, however long ago its job was erased.
    const auto scannerSeconds = [&] { return std::chrono::duration_cast<std::chrono::seconds>(scannerNow().time_since_epoch()).count(); };
    scannerAhead_ = visited.claims.expiresAt + 25 - scannerSeconds();
    scanner_->jobs().sweep();
    const ScannerReply atTheEdge = admit(visited, pages.url("/"), "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(atTheEdge.code(), "grant_used") << atTheEdge.body;
    EXPECT_FALSE(receiptIn(atTheEdge)) << atTheEdge.body;
    scannerAhead_ += 3600;
    scanner_->jobs().sweep();
    for (const std::string key : {"11111111-2222-4333-8444-555555555555", "66666666-7777-4888-8999-aaaaaaaaaaaa"}) {
        const ScannerReply late = admit(visited, pages.url("/"), key);
        EXPECT_EQ(late.status, 403) << late.body;
        EXPECT_EQ(late.code(), "invalid_grant");
        EXPECT_FALSE(receiptIn(late)) << late.body;
    }
    // A "not_admitted" receipt for it, signed when the scanner could have forgotten the grant,
    // gives nothing back.
    EXPECT_FALSE(relay(signedReceipt(visited.reservationID, "not_admitted"), visited.reservationID, std::string("not_admitted")));
    EXPECT_EQ(visitsLeft(), before - 1);
    EXPECT_EQ(dispositionOf(visited.reservationID), std::nullopt);

    // A grant refused while current carries a true receipt, which settles its reservation once:
    // the receipt again, another one saying the same, or one saying otherwise give nothing more.
    scannerAhead_ = 0;
    const Granted refused = grant();
    EXPECT_EQ(visitsLeft(), before - 2);
    const ScannerReply mismatch = admit(refused, pages.url("/"), "77777777-8888-4999-8aaa-bbbbbbbbbbbb", pages.url("/other"));
    EXPECT_EQ(mismatch.code(), "target_digest_mismatch");
    const auto first = receiptIn(mismatch);
    ASSERT_TRUE(first) << mismatch.body;
    EXPECT_EQ(claimsOf(first)->disposition, "not_admitted");
    EXPECT_TRUE(relay(*first, refused.reservationID, std::string("not_admitted")));
    EXPECT_EQ(visitsLeft(), before - 1);
    EXPECT_TRUE(relay(*first, refused.reservationID, std::string("not_admitted")));
    scannerAhead_ = 2;
    const ScannerReply again = admit(refused, pages.url("/"), "cccccccc-dddd-4eee-8fff-000000000000");
    EXPECT_EQ(again.code(), "grant_used");
    const auto second = receiptIn(again);
    ASSERT_TRUE(second) << again.body;
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(relay(*second, refused.reservationID, std::string("not_admitted")));
    EXPECT_FALSE(relay(signedReceipt(refused.reservationID, "accepted_never_contacted")));
    EXPECT_EQ(visitsLeft(), before - 1);
    EXPECT_EQ(dispositionOf(refused.reservationID), "not_admitted");
}

// The browser reaches nothing (every connection is refused), so the job completes without
// contact: its acknowledgement hands the client a receipt that gives the visit back.
TEST_F(ScannerReceipts, AVisitWhoseEveryConnectionWasRefusedGivesTheVisitBack) {
    test::TestPages pages(pagesCA_, test::pageAddress("0.71"));
    ASSERT_TRUE(pages.running());
    pages.page("/", "<p>never seen</p>");
    startScanner(false);
    startSite();
    const int before = visitsLeft();

    const FC::Session session = submit(pages.url("/"));
    const std::string reservation = reservationOf(session);
    ASSERT_FALSE(reservation.empty());
    EXPECT_EQ(visitsLeft(), before - 1);
    const auto progress = pollToTheEnd(session);
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    EXPECT_EQ(progress->runStatus, FC::RunStatus::complete);
    EXPECT_EQ(pages.requests(), 0);
    EXPECT_EQ(dispositionOf(reservation), "accepted_never_contacted");
    EXPECT_EQ(visitsLeft(), before);
}

// With one visit at a time: a job cancelled while queued and one that expired in the queue give
// their visits back; the running one, cancelled after its navigation committed, keeps its own.
TEST_F(ScannerReceipts, QueuedCancelledAndExpiredJobsGiveTheVisitBackAndACommittedOneDoesNot) {
    test::TestPages pages(pagesCA_, test::pageAddress("0.72"));
    ASSERT_TRUE(pages.running());
    pages.page("/busy", "<!doctype html><html><body><p>Busy</p><script>setTimeout(() => { while (true) {} }, 300);</script></body></html>");
    pages.page("/", "<p>plain</p>");
    startScanner(true);
    startSite();
    const int before = visitsLeft();

    const FC::Session running = submit(pages.url("/busy"));
    ASSERT_TRUE(waitUntil([&] {
        const auto job = scanner_->jobs().job(running.jobID);
        return job && job->contactState != "not_committed";
    })) << "the busy page's navigation never committed";
    const FC::Session cancelled = submit(pages.url("/"));
    const FC::Session expiring = submit(pages.url("/"));
    const std::string reservations[3] = {reservationOf(running), reservationOf(cancelled), reservationOf(expiring)};
    EXPECT_EQ(visitsLeft(), before - 3);

    const auto cancelledProgress = outcomeOf<FC::Progress>([&](auto done) { client().cancel(cancelled, std::move(done)); });
    ASSERT_TRUE(cancelledProgress.succeeded()) << static_cast<int>(cancelledProgress.failure());
    EXPECT_EQ(cancelledProgress->runStatus, FC::RunStatus::canceled);
    EXPECT_EQ(dispositionOf(reservations[1]), "accepted_never_contacted");
    EXPECT_EQ(visitsLeft(), before - 2);

    // The third waits past its queue expiry; then the visit ahead of it is cancelled.
    scannerAhead_ = 61;
    auto runningProgress = outcomeOf<FC::Progress>([&](auto done) { client().cancel(running, std::move(done)); });
    ASSERT_TRUE(runningProgress.succeeded()) << static_cast<int>(runningProgress.failure());
    if (!FC::isTerminal(runningProgress->runStatus)) runningProgress = pollToTheEnd(running, 30s);
    ASSERT_TRUE(runningProgress.succeeded()) << static_cast<int>(runningProgress.failure());
    EXPECT_EQ(runningProgress->runStatus, FC::RunStatus::canceled);
    EXPECT_NE(runningProgress->contactState, FC::ContactState::notCommitted);
    EXPECT_EQ(dispositionOf(reservations[0]), "navigation_committed");

    const auto expiredProgress = pollToTheEnd(expiring, 30s);
    ASSERT_TRUE(expiredProgress.succeeded()) << static_cast<int>(expiredProgress.failure());
    EXPECT_EQ(expiredProgress->runStatus, FC::RunStatus::expired);
    EXPECT_EQ(dispositionOf(reservations[2]), "accepted_never_contacted");
    EXPECT_EQ(visitsLeft(), before - 1);
}

// While the visit runs, polling shows its navigation commit and then contact, and the report the
// client verifies at the end binds the moments the status showed.
TEST_F(ScannerReceipts, TheStatusShowsHowFarTheVisitReachedAndTheReportBindsTheSameMoments) {
    test::TestPages pages(pagesCA_, test::pageAddress("0.73"));
    ASSERT_TRUE(pages.running());
    pages.page("/", "<!doctype html><html><head><title>Plain</title></head><body><p>Plain page</p></body></html>");
    // The visit lingers after the page's load, so polling can see it running with contact.
    startScanner(true, 8s);
    startSite();
    const FC::Session session = submit(pages.url("/"));

    std::set<FC::ContactState> whileRunning;
    std::optional<std::string> committedShown, observedShown;
    FC::Outcome<FC::Progress> progress = FC::Failure::canceled;
    for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
        // What the status shows, as the store has it, read before the poll that may end the job.
        if (const auto job = scanner_->jobs().job(session.jobID); job && job->runStatus == RunStatus::running) {
            if (job->navigationCommittedAt) committedShown = job->navigationCommittedAt;
            if (job->contactObservedAt) observedShown = job->contactObservedAt;
        }
        progress = poll(session);
        if (!progress || FC::isTerminal(progress->runStatus)) break;
        whileRunning.insert(progress->contactState);
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(progress.succeeded()) << static_cast<int>(progress.failure());
    EXPECT_EQ(progress->runStatus, FC::RunStatus::complete);
    EXPECT_TRUE(whileRunning.count(FC::ContactState::contactObserved)) << "polling never showed contact while the visit ran";
    EXPECT_EQ(progress->contactState, FC::ContactState::contactObserved);
    ASSERT_TRUE(progress->provenance);
    ASSERT_TRUE(committedShown && observedShown);
    EXPECT_EQ(progress->provenance->navigationCommittedAt, committedShown);
    EXPECT_EQ(progress->provenance->contactObservedAt, observedShown);
}

}  // namespace
}  // namespace gw
