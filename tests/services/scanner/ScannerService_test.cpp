// The scanner's operations over TLS, request by request: a job from admission to its erasure, each
// refusal with its error body (changing nothing), the capacity error with its receipt,
// cancellation of a running visit, and retention.
#include <gtest/gtest.h>

#include "services/common/ReconciliationReceipt.h"
#include "services/common/SQLiteDatabase.h"
#include "tests/services/common/HeadOnlyRequest.h"
#include "tests/services/scanner/ScannerFixture.h"
#include "tests/support/PageAddress.h"

namespace gw::test {
namespace {

using namespace std::chrono_literals;

bool isTerminal(const std::string& status) {
    return status == "complete" || status == "failed" || status == "canceled" || status == "expired";
}

class ScannerService : public ScannerFixture {
protected:
    std::int64_t rows(const std::string& table) {
        services::SQLiteDatabase store(folder_.path() / "state" / "scanner.sqlite");
        return services::integerOf(store.query("SELECT COUNT(*) FROM " + table)[0][0]).value_or(-1);
    }
    ScannerReply headOnly(const std::string& requestLine, std::size_t stated) {
        const auto reply = sendHeadOnly(port_, caFile_,
                                        requestLine + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                            std::to_string(stated) + "\r\n\r\n");
        return {reply.status, reply.body};
    }
    // The claims of an answer's receipt, verified with the scanner's report key.
    std::optional<services::ReconciliationReceipt::Claims> receiptOf(const ScannerReply& reply) {
        const auto json = reply.json();
        if (!json.is_object() || !json["error"].contains("reconciliation_receipt")) return std::nullopt;
        return services::ReconciliationReceipt::verify(json["error"]["reconciliation_receipt"].get<std::string>(),
                                                       {{reportKeyID, reportKey_.publicKey()}});
    }
};

TEST_F(ScannerService, AJobRunsFromAdmissionToItsErasure) {
    TestPages pages(pagesAuthority_, pageAddress("0.20"));
    ASSERT_TRUE(pages.running());
    pages.page("/", "<!doctype html><html><head><title>Plain</title></head><body><p>Plain page</p></body></html>");
    startScanner();
    const ScannerSubmission s = submission(pages.url("/"));

    const ScannerReply admitted = admit(s);
    ASSERT_EQ(admitted.status, 202) << admitted.body;
    const auto job = admitted.json();
    EXPECT_EQ(job.size(), 8u);
    EXPECT_EQ(job["contract"], "deep_inspection.v1");
    EXPECT_EQ(job["replayed"], false);
    const std::string jobID = job["job_id"];
    EXPECT_EQ(jobID.size(), 22u);
    // The same body again answers the same job, as a replay.
    const auto again = admit(s).json();
    EXPECT_EQ(again["job_id"], jobID);
    EXPECT_EQ(again["accepted_at"], job["accepted_at"]);
    EXPECT_EQ(again["replayed"], true);

    const ScannerReply done = waitForRunStatus(s, jobID, isTerminal);
    ASSERT_EQ(done.status, 200);
    const auto status = done.json();
    EXPECT_EQ(status["run_status"], "complete") << done.body;
    EXPECT_EQ(status["contact_state"], "contact_observed");
    EXPECT_EQ(status["accepted_at"], job["accepted_at"]);
    EXPECT_EQ(status["cancel_requested"], false);
    EXPECT_EQ(admit(s).status, 200);  // a replay of a finished job

    const ScannerReply result = send(s, "GET", "/v1/jobs/" + jobID + "/result");
    ASSERT_EQ(result.status, 200);
    const auto envelope = result.json();
    EXPECT_EQ(envelope["key_id"], reportKeyID);
    EXPECT_EQ(envelope["job_id"], jobID);
    EXPECT_EQ(rows("scanner_artifacts"), 1);

    EXPECT_EQ(send(s, "POST", "/v1/jobs/" + jobID + "/acknowledge", contractBody()).status, 204);
    EXPECT_EQ(send(s, "GET", "/v1/jobs/" + jobID).code(), "not_found");
    EXPECT_EQ(rows("scanner_jobs"), 0);
    EXPECT_EQ(rows("scanner_artifacts"), 0);
    // The grant stays spent after its job is gone.
    ScannerSubmission reused = submission(pages.url("/"));
    reused.claims = s.claims;
    reused.grant = s.grant;
    reused.proofKey = *FlightCheckCrypto::Ed25519PrivateKey::fromSeed(s.proofKey.seed()->view());
    EXPECT_EQ(admit(reused).code(), "grant_used");
}

TEST_F(ScannerService, EachRefusalAnswersItsErrorAndChangesNothing) {
    startScanner();
    const std::string target = "https://" + pageAddress("0.21") + "/";
    const ScannerSubmission first = submission(target);
    const ScannerReply admitted = admit(first);
    ASSERT_EQ(admitted.status, 202) << admitted.body;
    const std::string jobID = admitted.json()["job_id"];
    const std::string jobPath = "/v1/jobs/" + jobID;

    struct Case {
        const char* name;
        std::function<ScannerReply()> send;
        int status;
        const char* code;
        bool receipt;
    };
    const auto admitChanged = [&](const std::function<void(ScannerSubmission&)>& change) {
        return [&, change] {
            ScannerSubmission s = submission(target);
            change(s);
            return admit(s);
        };
    };
    const auto stranger = FlightCheckCrypto::Ed25519PrivateKey::generate();
    const std::vector<Case> cases = {
        {"a proof by another key",
         [&] {
             ScannerSubmission s = submission(target);
             ScannerSubmission other = submission(target);
             return send("POST", "/v1/jobs", s.body(), proof(other, "POST", "/v1/jobs", s.body()));
         },
         401, "invalid_proof", false},
        {"no proof", [&] { return send("GET", jobPath, "", {}); }, 401, "invalid_proof", false},
        {"a proof of another path",
         [&] { return send("POST", jobPath + "/cancel", contractBody(), proof(first, "GET", jobPath, "")); }, 401,
         "invalid_proof", false},
        {"a grant for another audience", admitChanged([&](ScannerSubmission& s) {
             s.claims.audience = "https://scanner.example";
             resign(s);
         }),
         403, "invalid_grant", false},
        {"a grant of another issuer", admitChanged([&](ScannerSubmission& s) {
             s.claims.issuer = "https://other.example";
             resign(s);
         }),
         403, "invalid_grant", false},
        {"a grant for other pins", admitChanged([&](ScannerSubmission& s) {
             s.claims.profileDigest = std::string(64, 'a');
             resign(s);
         }),
         403, "invalid_grant", false},
        {"a grant signed by an unknown key",
         admitChanged([&](ScannerSubmission& s) { s.grant = *FlightCheckGrant::sign(s.claims, grantKeyID, *stranger); }), 403,
         "invalid_grant", false},
        {"an expired grant", admitChanged([&](ScannerSubmission& s) {
             s.claims.issuedAt -= 400;
             s.claims.notBefore -= 400;
             s.claims.expiresAt -= 400;
             resign(s);
         }),
         403, "invalid_grant", false},
        {"a reused grant", admitChanged([&](ScannerSubmission& s) {
             s.claims = first.claims;
             s.grant = first.grant;
             s.proofKey = *FlightCheckCrypto::Ed25519PrivateKey::fromSeed(first.proofKey.seed()->view());
         }),
         409, "grant_used", false},
        {"a digest of another address",
         admitChanged([&](ScannerSubmission& s) { s.targetDigest = FlightCheck::targetDigest("https://" + pageAddress("0.22") + "/").value(); }),
         422, "target_digest_mismatch", true},
        {"an address with user information",
         admitChanged([&](ScannerSubmission& s) { s.targetURL = "https://user@" + pageAddress("0.21") + "/"; }), 400, "invalid_request",
         false},
        {"a non-web scheme", admitChanged([&](ScannerSubmission& s) { s.targetURL = "ftp://" + pageAddress("0.21") + "/"; }), 422,
         "invalid_target", true},
        {"an over-long address",
         admitChanged([&](ScannerSubmission& s) { s.targetURL = target + std::string(16'384, 'a'); }), 400,
         "invalid_request", false},
        // The head alone states the length: the answer comes before a byte of the body is read.
        {"a body over its bound", [&] { return headOnly("POST /v1/jobs", 65'537); }, 413, "invalid_request", false},
        {"a contract body over its bound", [&] { return headOnly("DELETE " + jobPath, 1'025); }, 413, "invalid_request",
         false},
        {"a job ID that is not ours", [&] { return send(first, "GET", "/v1/jobs/AAAAAAAAAAAAAAAAAAAAAA"); }, 404, "not_found",
         false},
        {"a job path of another form", [&] { return send(first, "GET", "/v1/jobs/" + jobID + "/other"); }, 404,
         "not_found", false},
        {"a cancellation of another contract",
         [&] { return send(first, "POST", jobPath + "/cancel", R"({"contract":"deep_inspection.v2"})"); }, 400,
         "invalid_request", false},
    };
    for (const Case& c : cases) {
        const ScannerReply reply = c.send();
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        EXPECT_EQ(reply.code(), c.code) << c.name;
        const auto json = reply.json();
        EXPECT_EQ(json.value("contract", ""), "deep_inspection.v1") << c.name;
        const auto receipt = receiptOf(reply);
        EXPECT_EQ(receipt.has_value(), c.receipt) << c.name;
        if (receipt) {
            EXPECT_EQ(receipt->disposition, "not_admitted");
        }
    }
    // A proof is taken once.
    const httplib::Headers once = proof(first, "GET", jobPath, "");
    EXPECT_EQ(send("GET", jobPath, "", once).status, 200);
    EXPECT_EQ(send("GET", jobPath, "", once).code(), "invalid_proof");
    // Nothing was admitted but the first job, which is as it was.
    EXPECT_EQ(rows("scanner_jobs"), 1);
    EXPECT_EQ(send(first, "GET", jobPath).json()["accepted_at"], admitted.json()["accepted_at"]);
}

TEST_F(ScannerService, AFullPoolRefusesWithAReceiptAndCancellationStopsTheVisit) {
    TestPages pages(pagesAuthority_, pageAddress("0.23"));
    ASSERT_TRUE(pages.running());
    pages.page("/", "<!doctype html><html><body><script>while (true) {}</script></body></html>");
    auto c = configuration();
    c["visits"] = {{"pool", 1}, {"queue", 0}, {"time_limit_seconds", 60}};
    startScanner(c);
    const ScannerSubmission running = submission(pages.url("/"));
    const ScannerReply admitted = admit(running);
    ASSERT_EQ(admitted.status, 202);
    const std::string jobID = admitted.json()["job_id"];
    ASSERT_EQ(waitForRunStatus(running, jobID, [](const std::string& s) { return s != "queued"; }).json()["run_status"],
              "running");

    const ScannerSubmission refused = submission(pages.url("/"));
    const ScannerReply full = admit(refused);
    EXPECT_EQ(full.status, 503);
    EXPECT_EQ(full.code(), "capacity_unavailable");
    const auto receipt = receiptOf(full);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->reservationID, refused.claims.reservationID);
    EXPECT_EQ(receipt->issuer, origin());

    const auto asked = std::chrono::steady_clock::now();
    const ScannerReply cancel = send(running, "POST", "/v1/jobs/" + jobID + "/cancel", contractBody());
    EXPECT_EQ(cancel.status, 202) << cancel.body;
    EXPECT_EQ(cancel.json()["cancel_requested"], true);
    const ScannerReply ended = waitForRunStatus(running, jobID, isTerminal, 30s);
    const auto taken = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(ended.json()["run_status"], "canceled");
    // Promptly, even where ending the browser and sealing the report take a busy machine a few
    // seconds: the visit would otherwise run to its 60 s limit.
    EXPECT_LT(taken, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(taken).count() << " ms";
    EXPECT_EQ(send(running, "GET", "/v1/jobs/" + jobID + "/result").status, 200);
    EXPECT_EQ(send(running, "POST", "/v1/jobs/" + jobID + "/cancel", contractBody()).status, 200);

    // The refused grant never admits a job, now that a visit is free.
    const ScannerReply later = admit(refused);
    EXPECT_EQ(later.code(), "grant_used");
    EXPECT_TRUE(receiptOf(later));

    // Retention erases the job by itself once its evidence expired.
    clockOffset_ = 3601;
    scanner_->jobs().sweep();
    EXPECT_EQ(rows("scanner_jobs"), 0);
    EXPECT_EQ(rows("scanner_artifacts"), 0);
}

TEST_F(ScannerService, HealthNamesTheIsolation) {
    startScanner();
    const auto health = client()->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    const auto json = nlohmann::json::parse(health->body);
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(json["isolation"], "bubblewrap");
    EXPECT_EQ(json["network"], "own namespace");
    EXPECT_EQ(json["browser_sandbox"], true);
    EXPECT_EQ(json["store"], nlohmann::json::parse(R"({"reachable":true,"unreadable_tables":[],"writable":true})"));
}

TEST_F(ScannerService, AScannerWhoseVisitsCannotBeIsolatedSaysSoAndSpendsNoGrant) {
    // A grant for this scanner as it is deployed.
    startScanner();
    const ScannerSubmission s = submission("https://" + pageAddress("0.21") + "/");
    scanner_.reset();
    // Started again with a bubblewrap that cannot make the cell's namespaces, as where user
    // namespaces are refused.
    const auto refusing =
        folder_.write("refusing-bwrap", "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n", 0700);
    std::mutex mutex;
    std::vector<std::string> logged;
    services::ServiceLog::setSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        logged.emplace_back(line);
    });
    auto read = scanner::ScannerConfiguration::read(configuration());
    read.testTrustedKeySHA256 = publicKeySHA256(pagesAuthority_.certificatePEM());
    read.testBubblewrapPath = refusing.string();
    scanner::Scanner::Options options;
    options.clock = [this] { return now(); };
    scanner_ = std::make_unique<scanner::Scanner>(std::move(read), options);
    scanner_->start();
    services::ServiceLog::flush();
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
            return line.find("visits refused") != std::string::npos && line.find("No permissions") != std::string::npos;
        }));
    }

    const auto health = client()->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503);
    const auto said = nlohmann::json::parse(health->body);
    EXPECT_EQ(said["ok"], false);
    EXPECT_EQ(said["isolation"], "unavailable");
    EXPECT_FALSE(said.contains("browser_sandbox"));
    EXPECT_EQ(said["store"]["writable"], true);  // the store is well: the isolation is what is missing
    const ScannerReply refused = admit(s);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.code(), "service_unavailable");
    EXPECT_FALSE(receiptOf(refused));
    EXPECT_EQ(rows("scanner_jobs"), 0);
    EXPECT_EQ(rows("scanner_spent_grants"), 0);

    // The grant was not spent: a scanner that can isolate its visits admits it.
    scanner_.reset();
    services::ServiceLog::setSink([](std::string_view) {});
    startScanner();
    const ScannerReply admitted = admit(s);
    EXPECT_EQ(admitted.status, 202) << admitted.body;
}

}  // namespace
}  // namespace gw::test
