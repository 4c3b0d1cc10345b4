// The Cloud Check client against the site peer on a loopback HTTPS server: what is sent (only the
// registrable domain under the ICANN rules of the suffix list in force, or nothing), how answers
// are read (one table of refused bodies), failed exchanges, stopping, and the silent log.
#include "online/cloudcheck/CloudCheck.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "stores/Log.h"
#include "tests/support/SitePeer.h"

// Answers are written as designated initializers that leave the other members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::SitePeer;
using Kind = CloudCheck::CheckError::Kind;

const PublicSuffixList& listInForce() {
    static const PublicSuffixList list = [] {
        std::ifstream file(std::filesystem::path(GW_DATA_DIR) / "threat-lists" / "public_suffix_list.dat");
        std::stringstream text;
        text << file.rdbuf();
        return PublicSuffixList::parse(text.str());
    }();
    return list;
}

const std::string domainOnlyText =
    "Cloud Check used public registration data for this domain. The full link stayed on this computer and was not "
    "opened by our server.";
const std::string knownBadText =
    "This destination is on a list of known-dangerous sites used by major browsers. Advisory provided by Google.";
const std::string allowanceText = "Today\u2019s Cloud Check allowance on this computer is used up. It resets at midnight UTC.";
std::string recentText(int days) {
    return "The destination\u2019s domain was registered very recently (" + std::to_string(days) +
           " days ago) \u2014 brand-new domains are common in scams.";
}

// An answer body written by hand, member by member, each as raw JSON text.
struct Body {
    std::string ok = "true";
    std::string domain = "\"example.co.za\"";
    std::string age = "12";
    std::string notes = R"(["A note."])";
    std::string codes = R"([{"code":"domain_only_check","metadata":null}])";
    std::string extra;  // ",\"key\":value" appended inside the object

    std::string text() const {
        return "{\"ok\":" + ok + ",\"registrable_domain\":" + domain + ",\"domain_age_days\":" + age +
               ",\"notes\":" + notes + ",\"note_codes\":" + codes + extra + "}";
    }
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class CloudCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        logFile_ = std::filesystem::path(folder_.path().toStdString()) / "Glintwatch.log";
        Log::resetForTesting(logFile_);
    }
    void TearDown() override { Log::stop(); }

    CloudCheck::Answer check(const std::string& link) { return client_.check(link, listInForce()); }

    // The peer answers every Cloud Check with this reply.
    void answerWith(Reply reply) {
        site_.replaceAnswer(SitePeer::cloudCheckRoute, [reply](const SitePeer::Request&) { return reply; });
    }

    std::string logBytes() {
        Log::tail(1);  // waits for every queued line
        std::ifstream file(logFile_, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

    QTemporaryDir folder_;
    std::filesystem::path logFile_;
    SitePeer site_;
    CloudCheck client_{site_.endpoint(), site_.clientSession()};
};

TEST_F(CloudCheckTest, SendsOnlyTheRegistrableDomainAndReadsTheAnswer) {
    site_.registerDomain("example.co.za", {.ageDays = 12, .knownBad = true});
    const CloudCheck::Answer answer =
        check("https://alice:secret@login.shop.example.co.za:8443/account/reset?token=s3cr3t#step-2");
    ASSERT_TRUE(answer.result) << static_cast<int>(answer.error.kind);
    EXPECT_EQ(*answer.result, (CloudCheck::Result{"example.co.za", 12, {recentText(12), knownBadText, domainOnlyText}}));

    const auto requests = site_.requests(SitePeer::cloudCheckRoute);
    ASSERT_EQ(requests.size(), 1u);
    const test::RecordedRequest& sent = requests[0].http;
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.rawPath, "/api/v1/cloudcheck");
    EXPECT_EQ(sent.body, R"({"registrable_domain":"example.co.za"})");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_FALSE(sent.header("Cookie"));
    EXPECT_FALSE(sent.header("Authorization"));
    for (const auto& [name, value] : sent.headers) {
        for (const char* secret : {"alice", "secret", "login", "shop.", "s3cr3t", "account", "8443"}) {
            EXPECT_EQ(value.find(secret), std::string::npos) << name << ": " << value;
        }
    }
}

TEST_F(CloudCheckTest, AnswerJudgedUnderTheSuffixListInForce) {
    // Suffixes the built-in list does not know: the domains are those of the list in force.
    const struct {
        const char* link;
        const char* domain;
    } accepted[] = {
        {"https://www.example.co.za/", "example.co.za"},
        {"https://checkout.shop.com.mx/cart", "shop.com.mx"},
        {"http://example.pl/", "example.pl"},
        // A private suffix counts as an ordinary name: the ICANN rules alone decide.
        {"https://someone.github.io/project", "github.io"},
        {"https://xn--bcher-kva.example.de/", "example.de"},
    };
    for (const auto& c : accepted) {
        const CloudCheck::Answer answer = check(c.link);
        ASSERT_TRUE(answer.result) << c.link;
        EXPECT_EQ(answer.result->registrableDomain, c.domain);
        EXPECT_EQ(site_.requests(SitePeer::cloudCheckRoute).back().json->value("registrable_domain").toString(),
                  QString(c.domain));
    }

    // An answer about another domain than the one sent, even a well-formed one, is refused.
    for (const char* other : {"other.co.za", "example.com", "www.example.co.za", "co.za"}) {
        answerWith(Reply::json(200, Body{.domain = quoted(other)}.text()));
        EXPECT_EQ(check("https://www.example.co.za/").error.kind, Kind::unexpectedResponse) << other;
    }
}

TEST_F(CloudCheckTest, LinksWithoutAPublicDomainSendNothing) {
    const char* links[] = {
        "https://192.168.1.4/login",  "http://[2001:db8::1]/",    "http://0x7f.1/", "https://127.1/",
        "https://co.uk/",             "https://com.mx/",          "https://gov.uk./",
        "not a web link",             "mailto:someone@example.com", "ftp://example.com/", "",
        " https://example.com/",      "https://exa mple.com/",
    };
    for (const char* link : links) EXPECT_EQ(check(link).error.kind, Kind::localOnly) << link;
    EXPECT_EQ(site_.requestCount(), 0u);
}

TEST_F(CloudCheckTest, BadAnswersAreUnexpectedResponses) {
    const std::string note1000(1000, 'n');
    const std::string note1001(1001, 'n');
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"extra key", Body{.extra = R"(,"source":"whois")"}.text()},
        {"missing key", R"({"ok":true,"registrable_domain":"example.co.za","domain_age_days":12,"notes":["A note."]})"},
        {"duplicated key", Body{.extra = R"(,"ok":false)"}.text()},
        {"ok 1", Body{.ok = "1"}.text()},
        {"ok false", Body{.ok = "false"}.text()},
        {"ok text", Body{.ok = "\"true\""}.text()},
        {"no notes", Body{.notes = "[]", .codes = "[]"}.text()},
        {"four notes",
         Body{.notes = R"(["a","b","c","d"])",
              .codes = R"([{"code":"domain_only_check","metadata":null},{"code":"domain_only_check","metadata":null},)"
                       R"({"code":"domain_only_check","metadata":null},{"code":"domain_only_check","metadata":null}])"}
             .text()},
        {"fewer codes than notes", Body{.notes = R"(["a","b"])"}.text()},
        {"notes not an array", Body{.notes = "\"a\""}.text()},
        {"code not an object", Body{.codes = R"(["domain_only_check"])"}.text()},
        {"age -1", Body{.age = "-1"}.text()},
        {"age 100001", Body{.age = "100001"}.text()},
        {"age 1.5", Body{.age = "1.5"}.text()},
        {"age text", Body{.age = "\"12\""}.text()},
        {"age true", Body{.age = "true"}.text()},
        {"age past 64 bits", Body{.age = "9223372036854775808"}.text()},
        {"note of 1001 bytes", Body{.notes = "[" + quoted(note1001) + "]"}.text()},
        {"note with a tab", Body{.notes = R"(["Registered\tyesterday."])"}.text()},
        {"note with U+200D", Body{.notes = "[\"Regis\u200Dtered.\"]"}.text()},
        {"note of spaces", Body{.notes = "[\"  \u3000 \"]"}.text()},
        {"empty note", Body{.notes = R"([""])"}.text()},
        {"note not text", Body{.notes = "[12]"}.text()},
        {"unknown code", Body{.codes = R"([{"code":"parked_domain","metadata":null}])"}.text()},
        {"code with an extra key", Body{.codes = R"([{"code":"domain_only_check","metadata":null,"x":1}])"}.text()},
        {"recent age 31", Body{.codes = R"([{"code":"recent_domain","metadata":{"age_days":31}}])"}.text()},
        {"recent extra metadata", Body{.codes = R"([{"code":"recent_domain","metadata":{"age_days":3,"x":1}}])"}.text()},
        {"recent null metadata", Body{.codes = R"([{"code":"recent_domain","metadata":null}])"}.text()},
        {"known bad empty metadata", Body{.codes = R"([{"code":"known_bad_domain","metadata":{}}])"}.text()},
        {"domain in upper case", Body{.domain = R"("Example.co.za")"}.text()},
        {"domain with a leading dot", Body{.domain = R"(".example.co.za")"}.text()},
        {"domain with a trailing dot", Body{.domain = R"("example.co.za.")"}.text()},
        {"domain of one label", Body{.domain = R"("example")"}.text()},
        {"domain in IPv4 form", Body{.domain = R"("192.168.1.4")"}.text()},
        {"domain not text", Body{.domain = "null"}.text()},
        {"not JSON", "ok"},
        {"empty body", ""},
        {"an array", "[" + Body{}.text() + "]"},
        {"trailing text", Body{}.text() + "x"},
        {"ill-formed UTF-8", Body{.notes = "[\"\xC3\x28\"]"}.text()},
    };
    for (const auto& c : cases) {
        answerWith(Reply::json(200, c.body));
        EXPECT_EQ(check("https://www.example.co.za/").error.kind, Kind::unexpectedResponse) << c.name;
    }

    // The bounds themselves pass.
    const struct {
        const char* name;
        std::string body;
        CloudCheck::Result result;
    } accepted[] = {
        {"no age on record", Body{.age = "null"}.text(), {"example.co.za", std::nullopt, {domainOnlyText}}},
        {"age 0", Body{.age = "0"}.text(), {"example.co.za", 0, {domainOnlyText}}},
        {"age 100000", Body{.age = "100000"}.text(), {"example.co.za", 100000, {domainOnlyText}}},
        {"age 12.0", Body{.age = "12.0"}.text(), {"example.co.za", 12, {domainOnlyText}}},
        {"note of 1000 bytes", Body{.notes = "[" + quoted(note1000) + "]"}.text(), {"example.co.za", 12, {domainOnlyText}}},
        {"three notes",
         Body{.notes = R"(["a","b","c"])",
              .codes = R"([{"code":"recent_domain","metadata":{"age_days":0}},{"code":"known_bad_domain","metadata":null},)"
                       R"({"code":"daily_allowance_exhausted","metadata":null}])"}
             .text(),
         {"example.co.za", 12, {recentText(0), knownBadText, allowanceText}}},
        {"members in another order",
         R"({"note_codes":[{"metadata":null,"code":"domain_only_check"}],"notes":["x"],"domain_age_days":null,)"
         R"("registrable_domain":"example.co.za","ok":true})",
         {"example.co.za", std::nullopt, {domainOnlyText}}},
    };
    for (const auto& c : accepted) {
        answerWith(Reply::json(200, c.body));
        const CloudCheck::Answer answer = check("https://www.example.co.za/");
        ASSERT_TRUE(answer.result) << c.name;
        EXPECT_EQ(*answer.result, c.result) << c.name;
    }
}

TEST_F(CloudCheckTest, FailedExchangesAreUnavailable) {
    const std::string valid = Body{}.text();
    auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
    Reply chunked = Reply::json(200, padded(CloudCheck::answerLimit + 1));
    chunked.chunked = true;
    const struct {
        const char* name;
        Reply reply;
    } cases[] = {
        {"404", Reply::json(404, valid)},
        {"503", Reply::json(503, valid)},
        {"201", Reply::json(201, valid)},
        {"site error body", SitePeer::errorReply(429, "rate_limited", "Slow down.")},
        {"1 MiB + 1 byte", Reply::json(200, padded(CloudCheck::answerLimit + 1))},
        {"1 MiB + 1 byte, chunked", chunked},
        {"redirect to another origin", Reply::redirect(302, "https://localhost:1/api/v1/cloudcheck")},
    };
    for (const auto& c : cases) {
        answerWith(c.reply);
        EXPECT_EQ(check("https://www.example.co.za/").error.kind, Kind::unavailable) << c.name;
    }

    // Exactly the limit passes.
    answerWith(Reply::json(200, padded(CloudCheck::answerLimit)));
    EXPECT_TRUE(check("https://www.example.co.za/").result);

    // A redirect on the same origin is followed.
    site_.server().handle("POST", "/moved", Reply::json(200, valid));
    answerWith(Reply::redirect(307, site_.server().url("/moved")));
    EXPECT_TRUE(check("https://www.example.co.za/").result);
}

TEST_F(CloudCheckTest, SilentServerTimesOut) {
    Reply silent = Reply::json(200, Body{}.text());
    silent.stallAfter = 0;
    silent.stallFor = 10s;
    answerWith(silent);
    CloudCheck impatient(site_.endpoint(), site_.clientSession(300ms, 2s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(impatient.check("https://www.example.co.za/", listInForce()).error.kind, Kind::unavailable);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    site_.server().stop();
}

TEST_F(CloudCheckTest, NoCookiesAreKept) {
    Reply withCookie = Reply::json(200, Body{}.text());
    withCookie.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    answerWith(withCookie);
    EXPECT_TRUE(check("https://www.example.co.za/").result);
    EXPECT_TRUE(check("https://www.example.co.za/").result);
    for (const auto& request : site_.requests()) EXPECT_FALSE(request.http.header("Cookie"));
}

TEST_F(CloudCheckTest, NoServerMeansUnavailableWithNothingSent) {
    CloudCheck serverless(std::nullopt);
    EXPECT_FALSE(serverless.hasServer());
    EXPECT_EQ(serverless.check("https://www.example.co.za/", listInForce()).error.kind, Kind::unavailable);
    EXPECT_EQ(serverless.check("https://192.168.1.4/", listInForce()).error.kind, Kind::localOnly);
    EXPECT_TRUE(client_.hasServer());
}

TEST_F(CloudCheckTest, StopIsFinalAndEndsACheckInFlightAtOnce) {
    std::promise<void> stalled;
    Reply slow = Reply::json(200, Body{}.text());
    slow.stallAfter = 0;
    slow.stallFor = 30s;
    slow.onStall = [&stalled, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&stalled] { stalled.set_value(); });  // a retried request stalls again
    };
    answerWith(slow);

    std::promise<CloudCheck::Answer> answered;
    client_.checkInBackground("https://www.example.co.za/", listInForce(),
                              [&answered](CloudCheck::Answer answer) { answered.set_value(std::move(answer)); });
    ASSERT_EQ(stalled.get_future().wait_for(10s), std::future_status::ready);
    const auto stopped = std::chrono::steady_clock::now();
    client_.stop();
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(3s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    EXPECT_EQ(future.get().error.kind, Kind::unavailable);

    // Later checks fail before any work, and a second stop does nothing.
    client_.stop();
    EXPECT_TRUE(client_.isStopped());
    const std::size_t seen = site_.requestCount();
    EXPECT_EQ(check("https://www.example.co.za/").error.kind, Kind::unavailable);
    EXPECT_EQ(check("https://192.168.1.4/").error.kind, Kind::unavailable);
    EXPECT_EQ(site_.requestCount(), seen);
    site_.server().stop();
}

TEST_F(CloudCheckTest, ChecksWriteNoLogLine) {
    Log::info("before the checks");
    const std::string before = logBytes();
    ASSERT_FALSE(before.empty());

    site_.registerDomain("example.co.za", {.ageDays = 3});
    EXPECT_TRUE(check("https://login.example.co.za/secret-path").result);
    EXPECT_EQ(check("https://192.168.1.4/").error.kind, Kind::localOnly);
    for (Reply reply : {Reply::json(200, Body{.ok = "false"}.text()), Reply::json(503, "{}"), Reply::json(200, "x")}) {
        answerWith(reply);
        EXPECT_FALSE(check("https://login.example.co.za/secret-path").result);
    }
    answerWith(Reply::redirect(302, "https://elsewhere.example/"));
    EXPECT_FALSE(check("https://login.example.co.za/").result);
    CloudCheck unreachable(ServerEndpoint::resolve({"--license-server=https://127.0.0.1:1"}, std::nullopt, true).value(),
                           site_.clientSession());
    EXPECT_EQ(unreachable.check("https://login.example.co.za/", listInForce()).error.kind, Kind::unavailable);

    EXPECT_EQ(logBytes(), before);
}

TEST(CloudCheckAnswer, ParseNeverThrowsOnBrokenBodies) {
    const char* bodies[] = {"{", "{\"ok\":", "\xff\xfe", "[[[[[[[[[[", "{\"a\":1e999999}", "null", "1", "\"x\""};
    for (const char* body : bodies) {
        EXPECT_EQ(CloudCheck::parseResult(body, "example.co.za", listInForce()).error.kind, Kind::unexpectedResponse)
            << body;
    }
    std::string deep(100000, '[');
    EXPECT_EQ(CloudCheck::parseResult(deep, "example.co.za", listInForce()).error.kind, Kind::unexpectedResponse);
}

}  // namespace
}  // namespace gw
