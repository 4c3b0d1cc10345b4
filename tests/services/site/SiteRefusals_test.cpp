// What the site refuses, and that a refusal changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "services/site/SiteRequests.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"

namespace gw {
namespace {

using test::Reply;
using test::SiteFixture;

// Sends the site requests and configurations that break one of its rules, then checks the status,
// the error code and, where a refusal could leave a trace, the store or another server's request
// count. A test that needs a running site settles its configuration first, hands it to startSite,
// then posts to the port the site took; the configuration tests call the reader directly. Grants
// work because withScanner and grantRequest name the same digests, versions and region, so a
// change to one side needs the same change in the other. Expiry and hourly limits are reached by
// moving clockOffset_ instead of waiting.
constexpr const char* manifestDigest = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* profileDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class SiteRefusals : public SiteFixture {
protected:
    // Adds a scanner to the fixture's configuration; the deep inspection tests start the site with
    // it. The receipt key is newly made on each call and its private half is dropped, so two
    // configurations from here differ and nothing in these tests can sign a receipt.
    nlohmann::json withScanner() {
        auto c = configuration();
        c["scanner"] = {{"origin", "https://scanner.glintwatch.example"},
                        {"region", "eu-central"},
                        {"processor_manifest", {{"version", "pm-1.4.0"}, {"digest", manifestDigest}}},
                        {"profile", {{"version", "profile-7"}, {"digest", profileDigest}}},
                        {"report_signing_key_id", "report-a"},
                        {"receipt_keys", {{"report-a", test::base64URL(test::newKey().publicKey())}}}};
        return c;
    }
    // Needs a started site, since the port is read from site_ at each call. The certificate
    // authority comes from the fixture's folder.
    test::SiteReply post(const std::string& path, const std::string& body) {
        return test::post(site_->port(), folder_.path() / "site-ca.pem", path, body);
    }
    // A request the site grants when it runs with withScanner; tests change one member at a time
    // to make it wrong. The ordered type keeps the members as written, here in alphabetical order,
    // so the same reservation dumps to the same bytes each time. Both public keys are 32 bytes
    // before encoding.
    static nlohmann::ordered_json grantRequest(const std::string& reservation) {
        return {{"contract", "deep_inspection.v1"},
                {"launch_profile_digest", profileDigest},
                {"processor_manifest_digest", manifestDigest},
                {"processor_manifest_version", "pm-1.4.0"},
                {"profile_version", "profile-7"},
                {"proof_public_key", test::base64URL(std::string(32, 'p'))},
                {"region", "eu-central"},
                {"report_encryption_public_key", test::base64URL(std::string(32, 'r'))},
                {"reservation_id", reservation}};
    }
    // Checks the shape of a refusal on the way to its code: exactly two members, one of them
    // message. A failed EXPECT does not return, and a missing error member reads as an empty
    // string, so the caller's comparison then fails as well.
    std::string errorCode(const test::SiteReply& reply) {
        const auto json = reply.json();
        EXPECT_TRUE(json.is_object() && json.size() == 2 && json.contains("message")) << reply.body;
        return json.value("error", "");
    }
};

// Each route has its own limit, and the limit itself is still allowed: a Cloud Check of 4096 bytes
// reaches the parser, while one of 4097 gets 413.
TEST_F(SiteRefusals, OversizeBodiesAreRefusedBeforeTheyAreRead) {
    startSite(withScanner());
    struct Route {
        const char* path;
        std::size_t limit;
    };
    for (const Route& route : {Route{"/api/v1/cloudcheck", 4096}, Route{"/api/v1/deep-inspection/availability", 16384},
                               Route{"/api/v1/deep-inspection/grant", 16384},
                               Route{"/api/v1/deep-inspection/reconcile", 32768}, Route{"/api/v1/report", 524288}}) {
        // Just a length is handed over, no body, so the 413 has to rest on the size announced for
        // the request.
        const auto reply = test::postHeadOnly(site_->port(), folder_.path() / "site-ca.pem", route.path, route.limit + 1);
        EXPECT_EQ(reply.status, 413) << route.path;
        EXPECT_EQ(errorCode(reply), "body_too_large") << route.path;
        // At the limit the body is read (and refused for what it says).
        const auto atLimit = post(route.path, std::string(route.limit, ' '));
        // Either status will do because the routes differ: a body that is not JSON is a 400 for
        // Cloud Check, while the grant route answers 422 for faults of form.
        EXPECT_TRUE(atLimit.status == 400 || atLimit.status == 422) << route.path << " " << atLimit.status;
    }
    // The loop posted to the report route twice, once over and once at its limit; neither may
    // leave a report behind.
    EXPECT_TRUE(site_->store().reports().empty());
}

// Each changed request departs from a grantable one in a single way, so its code can be traced to
// that change. Faults of form share bad_request; a well-formed value that disagrees with the
// site's configuration gets a code of its own.
TEST_F(SiteRefusals, GrantRequestsOutOfFormAreRefused) {
    startSite(withScanner());
    auto tenth = grantRequest("0b0f6f3e-8d7a-4c2b-9e51-3f1a2b3c4d5e");
    // Appended last, and last in the alphabet too, so the order of the members stays as it was and
    // the extra name is the sole fault.
    tenth["zeta"] = "extra";
    auto missing = grantRequest("0b0f6f3e-8d7a-4c2b-9e51-3f1a2b3c4d5e");
    missing.erase("region");
    // The same UUID in capitals. The site takes the lower-case spelling, so one reservation cannot
    // be asked for under two.
    auto upper = grantRequest("0B0F6F3E-8D7A-4C2B-9E51-3F1A2B3C4D5E");
    auto shortKey = grantRequest("0b0f6f3e-8d7a-4c2b-9e51-3f1a2b3c4d5e");
    // Valid base64url, but of 31 bytes: the fault shows in the decoded length, one short of 32.
    shortKey["proof_public_key"] = test::base64URL(std::string(31, 'p'));
    auto otherRegion = grantRequest("0b0f6f3e-8d7a-4c2b-9e51-3f1a2b3c4d5e");
    otherRegion["region"] = "us-east";
    auto otherProfile = grantRequest("0b0f6f3e-8d7a-4c2b-9e51-3f1a2b3c4d5e");
    // Still 64 hexadecimal digits, so it passes as a digest and fails when compared with the
    // configured profile.
    otherProfile["launch_profile_digest"] = std::string(64, 'b');
    auto otherContract = grantRequest("0b0f6f3e-8d7a-4c2b-9e51-3f1a2b3c4d5e");
    otherContract["contract"] = "deep_inspection.v2";
    // Position 1 is just after the opening brace, so the text becomes
    // {"region":"eu-central","contract":... with region again further on. Both values are equal,
    // so a parser that keeps one of them would see a perfectly good request; the repetition itself
    // must be refused.
    const std::string duplicate =
        grantRequest("0b0f6f3e-8d7a-4c2b-9e51-3f1a2b3c4d5e").dump().insert(1, R"("region":"eu-central",)");
    // The body is text and not a JSON value because a value cannot hold the duplicate member.
    struct Case {
        std::string body;
        const char* code;
    };
    for (const Case& c : {Case{tenth.dump(), "bad_request"}, Case{missing.dump(), "bad_request"},
                          Case{upper.dump(), "bad_request"}, Case{shortKey.dump(), "bad_request"},
                          Case{duplicate, "bad_request"}, Case{"[]", "bad_request"},
                          Case{otherRegion.dump(), "region_mismatch"}, Case{otherProfile.dump(), "profile_mismatch"},
                          Case{otherContract.dump(), "contract_mismatch"}}) {
        const auto reply = post("/api/v1/deep-inspection/grant", c.body);
        // Faults of form and mismatches alike are 422 on this route, even for a body that is an
        // array.
        EXPECT_EQ(reply.status, 422) << c.body;
        EXPECT_EQ(errorCode(reply), c.code) << c.body;
    }
    // Nothing was reserved or counted.
    EXPECT_FALSE(site_->store().reservation("0b0f6f3e-8d7a-4c2b-9e51-3f1a2b3c4d5e"));
    // Seven of the refused bodies carried this same id. A 201 now shows that none of them claimed
    // it, and that the unchanged request is good, so the refusals above came from the changes.
    const auto fine = post("/api/v1/deep-inspection/grant", grantRequest("0b0f6f3e-8d7a-4c2b-9e51-3f1a2b3c4d5e").dump());
    EXPECT_EQ(fine.status, 201) << fine.body;
}

// A reservation id is bound to the first body granted under it: the same body gets the first
// answer again, a different one is a conflict.
TEST_F(SiteRefusals, AReplayedReservationAnswersTheSameAndAnotherBodyConflicts) {
    startSite(withScanner());
    const std::string id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    const auto first = post("/api/v1/deep-inspection/grant", grantRequest(id).dump());
    ASSERT_EQ(first.status, 201) << first.body;
    const auto again = post("/api/v1/deep-inspection/grant", grantRequest(id).dump());
    EXPECT_EQ(again.status, first.status);
    // Compared byte for byte, so a replay that issued a new grant with any differing value would
    // fail here.
    EXPECT_EQ(again.body, first.body);

    auto other = grantRequest(id);
    // Another key of the right length: the request is well formed and would be granted under an
    // unused id.
    other["report_encryption_public_key"] = test::base64URL(std::string(32, 'x'));
    const auto conflict = post("/api/v1/deep-inspection/grant", other.dump());
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(errorCode(conflict), "reservation_conflict");

    // Once the grant has expired, the same request no longer answers.
    clockOffset_ = 121;
    // The offset is in seconds (3600 is an hour in the report test), so this is 121 seconds on.
    // Expiry does not free the id: the answer is 409, not a new grant.
    const auto late = post("/api/v1/deep-inspection/grant", grantRequest(id).dump());
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(errorCode(late), "reservation_expired");
    // One visit was counted, once: neither the replay nor the refusals counted another.
    auto& store = site_->store();
    // The reservation records the periods its visit was counted in. Reading the counters by those
    // keeps the test independent of the moved clock and of a midnight or month end during the run.
    const auto reservation = store.reservation(id);
    ASSERT_TRUE(reservation);
    // Usage is kept under a key derived from the address, and the test's own requests come from
    // loopback.
    const std::string caller = store.callerKey("127.0.0.1");
    EXPECT_EQ(reservation->caller, caller);
    // Four posts were made under this id, and the count is still 1.
    EXPECT_EQ(store.used(caller, "visit", reservation->dayPeriod), 1);
    EXPECT_EQ(store.used(caller, "visit", reservation->monthPeriod), 1);
}

TEST_F(SiteRefusals, VisitsAreCountedPerCallerAndDay) {
    auto configuration = withScanner();
    // One visit is the smallest allowance that shows both sides: the first grant passes and the
    // next is refused.
    configuration["allowances"]["visits_per_day"] = 1;
    startSite(configuration);
    const auto available = post("/api/v1/deep-inspection/availability", R"({"contract":"deep_inspection.v1"})");
    ASSERT_EQ(available.status, 200) << available.body;
    // Asking costs nothing: one visit is left after this answer, and the grant that follows still
    // succeeds.
    EXPECT_EQ(available.json()["allowance"]["visits"]["day_remaining"], 1);
    ASSERT_EQ(post("/api/v1/deep-inspection/grant", grantRequest("7c9e6679-7425-40de-944b-e07fc1f90ae7").dump()).status, 201);
    const auto usedUp = post("/api/v1/deep-inspection/availability", R"({"contract":"deep_inspection.v1"})");
    EXPECT_EQ(usedUp.status, 429);
    // A new id is needed here, since the id already granted would be answered as a replay whatever
    // the allowance.
    const auto refused = post("/api/v1/deep-inspection/grant", grantRequest("8c9e6679-7425-40de-944b-e07fc1f90ae7").dump());
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(errorCode(refused), "allowance_exhausted");
    EXPECT_FALSE(site_->store().reservation("8c9e6679-7425-40de-944b-e07fc1f90ae7"));
    for (const char* body : {R"({"contract":"deep_inspection.v2"})", R"({"contract":"deep_inspection.v1","x":1})",
                             R"({"contract":"deep_inspection.v1","contract":"deep_inspection.v1"})"}) {
        // Integer division keeps the first digit: 422 / 100 is 4, so any 4xx passes while a 200 or
        // a 500 fails.
        EXPECT_EQ(post("/api/v1/deep-inspection/availability", body).status / 100, 4) << body;
    }
}

// Walks both sides of the limits: descriptions of 9 and 5001 characters are refused, 10 and 5000
// accepted; a log tail of 8000 passes and 8001 does not.
TEST_F(SiteRefusals, ReportsOverAnyLimitAreRefusedAndNotStored) {
    startSite();
    const auto report = [](std::string email, std::string description, nlohmann::json diagnostics, std::string log) {
        // A {} passed for a JSON parameter arrives as null, not as an empty object. Without this
        // step those rows would send "diagnostics":null and be testing something else.
        if (diagnostics.is_null()) diagnostics = nlohmann::json::object();
        return nlohmann::json{{"email", email}, {"description", description}, {"diagnostics", diagnostics}, {"log_tail", log}};
    };
    const std::string fine = "Links open twice since the update.";
    nlohmann::json nine = nlohmann::json::object();
    for (const char* key : {"app", "macos", "mac_model", "default_handler", "target_browser", "threat_data", "locale"}) {
        nine[key] = "x";
    }
    nine["extra"] = "x";
    struct Case {
        nlohmann::json body;
        int status;
        const char* code;
    };
    // Codes separate the kinds of fault: an address gets invalid_email (189 + 2 = 191 characters
    // is too long), other values invalid_report, and a body without log_tail is a 400 because a
    // member is missing. The code is left empty for accepted rows and never read.
    const Case cases[] = {
        {report("a@b", "Too short", {}, ""), 422, "invalid_report"},
        {report("a@b", std::string(5001, 'd'), {}, ""), 422, "invalid_report"},
        {report("a@b", std::string(5000, 'd'), {}, ""), 200, ""},
        {report("a@b", std::string(10, 'd'), {{"app", std::string(300, 'v')}}, std::string(8000, 'l')), 200, ""},
        // 2,600 characters of eight bytes each (a thumb with a skin tone): over 20,000 bytes.
        {report("a@b", [] { std::string s; for (int i = 0; i < 2600; ++i) s += "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"; return s; }(),
                {}, ""),
         422, "invalid_report"},
        {report("a@b", fine + "\n", {}, ""), 422, "invalid_report"},
        {report("@ab", fine, {}, ""), 422, "invalid_email"},
        {report("a b@c", fine, {}, ""), 422, "invalid_email"},
        {report(std::string(189, 'a') + "@b", fine, {}, ""), 422, "invalid_email"},
        {report("a@b", fine, {{"colour", "x"}}, ""), 422, "invalid_report"},
        {report("a@b", fine, {{"app", " x"}}, ""), 422, "invalid_report"},
        {report("a@b", fine, {{"app", "a\tb"}}, ""), 422, "invalid_report"},
        {report("a@b", fine, {{"app", ""}}, ""), 422, "invalid_report"},
        {report("a@b", fine, nine, ""), 422, "invalid_report"},
        {report("a@b", fine, {}, std::string(8001, 'l')), 422, "invalid_report"},
        {nlohmann::json{{"email", "a@b"}, {"description", fine}, {"diagnostics", nlohmann::json::object()}}, 400, "bad_request"},
    };
    // Counts the accepted rows, so that the store can be compared with it after the loop; a
    // refused report that was stored anyway would make the store larger.
    std::size_t stored = 0;
    for (const auto& c : cases) {
        const auto reply = post("/api/v1/report", c.body.dump());
        // The body is cut to 200 characters in the message, since some rows run to thousands.
        EXPECT_EQ(reply.status, c.status) << c.body.dump().substr(0, 200);
        if (c.status == 200) {
            ++stored;
        } else {
            EXPECT_EQ(errorCode(reply), c.code);
        }
    }
    EXPECT_EQ(site_->store().reports().size(), stored);
    // Three an hour from one caller; the fourth waits.
    const auto good = report("a@b", fine, {{"app", "Glintwatch 0.1.0"}}, "").dump();
    while (site_->store().reports().size() < 3) ASSERT_EQ(post("/api/v1/report", good).status, 200);
    // Two rows were accepted, so the loop above posts once more: 2 + 1 = 3. That this third one
    // succeeds shows that the fourteen refusals did not use up the caller's hourly allowance.
    const auto tooMany = post("/api/v1/report", good);
    EXPECT_EQ(tooMany.status, 429);
    EXPECT_EQ(site_->store().reports().size(), 3u);
    // An hour on, the very body that was just refused with 429 is accepted.
    clockOffset_ = 3600;
    EXPECT_EQ(post("/api/v1/report", good).status, 200);
}

TEST_F(SiteRefusals, AConfigurationWithAnUnknownMemberIsRefused) {
    // The this-> is required: the local variable hides the method of the same name inside its own
    // initialiser.
    auto configuration = this->configuration();
    configuration["allowances"]["cloud_check_per_day"] = 5;  // a misspelt member
    const auto file = folder_.write("site.json", configuration.dump());
    EXPECT_THROW(services::site::SiteConfiguration::read(file), services::ConfigurationError);
    std::string output;
    // The same file goes through the built program, whose exit status must be 1. A command that
    // just lists reports still reads the configuration first.
    EXPECT_EQ(test::runCommand(std::string(GW_BIN_DIR) + "/glintwatch-site --config " + file.string() + " reports list",
                               &output),
              1);
    // The whole output is compared, so the message must give the member's full dotted path and
    // nothing may be listed after it.
    EXPECT_EQ(output, "glintwatch-site: unknown member allowances.cloud_check_per_day\n");

    for (const char* member : {"tls", "reverse_proxy"}) {
        auto both = this->configuration();
        both["reverse_proxy"] = {{"name", "nginx"}, {"client_address_header", "X-Forwarded-For"}};
        // The name picks the case: "tls" leaves neither member, "reverse_proxy" leaves the proxy
        // beside what configuration() holds. The comma keeps both erasures under the if; as two
        // statements, tls would be erased in both passes.
        if (std::string(member) == "tls") both.erase("reverse_proxy"), both.erase("tls");
        EXPECT_THROW(services::site::SiteConfiguration::fromText(both.dump()), services::ConfigurationError) << member;
    }
    auto plainOrigin = this->configuration();
    plainOrigin["site_origin"] = "http://glintwatch.example";
    EXPECT_THROW(services::site::SiteConfiguration::fromText(plainOrigin.dump()), services::ConfigurationError);
}

// The connection caps are read as strictly as the rest.
TEST_F(SiteRefusals, TheConnectionCapsAreReadStrictly) {
    auto configuration = this->configuration();
    // With the fixture's configuration unchanged, the total is 4096.
    EXPECT_EQ(services::site::SiteConfiguration::fromText(configuration.dump()).connectionLimit, 4096);
    configuration["connections"] = {{"total", 100}, {"per_caller", 10}};
    const auto read = services::site::SiteConfiguration::fromText(configuration.dump());
    EXPECT_EQ(read.connectionLimit, 100);
    EXPECT_EQ(read.connectionsPerCaller, 10);
    // One fault each: a number out of range, a value of the wrong type, and an unknown name.
    for (const auto& connections : {nlohmann::json{{"total", 0}}, nlohmann::json{{"per_caller", "many"}},
                                    nlohmann::json{{"per_address", 8}}}) {
        // Replaces the whole member, so the good values 100 and 10 are gone and each faulty one is
        // judged alone.
        configuration["connections"] = connections;
        EXPECT_THROW(services::site::SiteConfiguration::fromText(configuration.dump()), services::ConfigurationError)
            << connections.dump();
    }
}

TEST_F(SiteRefusals, AKeyFileReadableByOthersIsRefused) {
    // One key at a time: the mode is put back to 0600 before the next pass, so the second failure
    // can be due to site.key alone.
    for (const char* key : {"grant.key", "site.key"}) {
        ::chmod((folder_.path() / key).c_str(), 0644);
        // Caught by hand because the text matters: it must tell the operator which mode is wanted.
        try {
            startSite();
            ADD_FAILURE() << key << " was accepted";
        } catch (const services::ConfigurationError& error) {
            EXPECT_NE(std::string(error.what()).find("mode 0600"), std::string::npos) << error.what();
        }
        ::chmod((folder_.path() / key).c_str(), 0600);
    }
    // Both files are 0600 again, so the mode was the whole reason, and a failed start does not
    // prevent a later one.
    EXPECT_NO_THROW(startSite());
}

// A Cloud Check does not fail with its RDAP source: the answer stays 200 and just the age is null.
TEST_F(SiteRefusals, AnRDAPServerThatMisbehavesLeavesTheAgeNull) {
    // A second server on its own port, hence another origin than rdap_; it exists to show that
    // nobody calls it.
    test::LoopbackHTTPSServer elsewhere;
    rdap_.handle("GET", "/rdap/domain/stall.example",
                 [](const test::RecordedRequest&) {
                     // Ten of the hundred bytes are sent before a stall of 6 seconds. The check
                     // below allows 4, so the site has to give up by itself.
                     Reply reply = Reply::json(200, std::string(100, ' '));
                     reply.stallAfter = 10;
                     reply.stallFor = std::chrono::seconds(6);
                     return reply;
                 });
    // Well-formed JSON with 10,485,760 bytes of padding in one member.
    rdap_.handle("GET", "/rdap/domain/huge.example",
                 Reply::json(200, "{\"events\":[],\"x\":\"" + std::string(10 * 1024 * 1024, 'a') + "\"}"));
    rdap_.handle("GET", "/rdap/domain/moved.example",
                 Reply::redirect(302, elsewhere.url("/rdap/domain/moved.example")));
    // Holds a usable date on purpose: if the redirect were followed, the age would be a number and
    // the test would fail.
    elsewhere.handle("GET", "/rdap/domain/moved.example",
                     Reply::json(200, R"({"events":[{"eventAction":"registration","eventDate":"2020-01-01T00:00:00Z"}]})"));
    rdap_.handle("GET", "/rdap/domain/garbage.example", Reply::json(200, "<html>not json</html>"));
    // A parser that keeps the last of two equal names would find the 2020 date here; a null age
    // shows that the repetition spoils the answer.
    rdap_.handle("GET", "/rdap/domain/twice.example",
                 Reply::json(200, R"({"events":[],"events":[{"eventAction":"registration","eventDate":"2020-01-01T00:00:00Z"}]})"));
    // A relative target stays on the same server, unlike the one for moved.example.
    rdap_.handle("GET", "/rdap/domain/local.example", Reply::redirect(302, "/rdap/other/local.example"));
    rdap_.handle("GET", "/rdap/other/local.example",
                 Reply::json(200, R"({"events":[{"eventAction":"registration","eventDate":"2020-01-01T00:00:00Z"}]})"));
    startSite();
    // A redirect on the same origin is followed.
    const auto local = post("/api/v1/cloudcheck", R"({"registrable_domain":"local.example"})");
    // The age grows with the date of the run, so its type is checked and not its value.
    EXPECT_TRUE(local.json()["domain_age_days"].is_number_integer()) << local.body;
    // The stall last: a server whose lookup timed out is held down a while (RDAPServers).
    for (const char* domain : {"huge.example", "moved.example", "garbage.example", "twice.example", "stall.example"}) {
        const auto started = std::chrono::steady_clock::now();
        const auto reply = post("/api/v1/cloudcheck", nlohmann::json{{"registrable_domain", domain}}.dump());
        const auto taken = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(reply.status, 200) << domain << " " << reply.body;
        EXPECT_TRUE(reply.json()["domain_age_days"].is_null()) << domain;
        EXPECT_LT(taken, std::chrono::seconds(4)) << domain;
    }
    // Confirms that the redirect was dropped before any connection, not that its answer was
    // fetched and ignored.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// Checks that refusals reach the HTTP answer; the exact status and message for each form are left
// to the reader's own test.
TEST_F(SiteRefusals, CloudCheckRequestsOutOfFormAreRefused) {
    startSite();
    for (const char* body : {R"({"registrable_domain":"Example.com"})", R"({"registrable_domain":"www.example.co.uk"})",
                             R"({"registrable_domain":"192.168.1.1"})", R"({"registrable_domain":"com"})",
                             R"({"registrable_domain":"example.com."})", R"({"registrable_domain":5})",
                             R"({"registrable_domain":"example.com","link":"https://example.com/x"})",
                             R"({"registrable_domain":"example.com","registrable_domain":"example.com"})", "{}",
                             "not json"}) {
        const auto reply = post("/api/v1/cloudcheck", body);
        EXPECT_TRUE(reply.status == 400 || reply.status == 422) << body << " " << reply.status;
    }
    // A refused name never reaches the RDAP server: the body is judged before any lookup starts.
    EXPECT_EQ(rdap_.requestCount(), 0u);
}

}  // namespace
}  // namespace gw
