// The problem-report sender against the site peer on a loopback HTTPS server: what is sent (the
// body the peer receives is the preview's content), the payload and address rules, how replies
// map to messages, stopping, and the log (only the error's shape, never a field).
#include "app/reports/ProblemReportClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/reports/ReportBounds.h"
#include "stores/Log.h"
#include "tests/support/SitePeer.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::SitePeer;

// The count is of pieces, not bytes: a four-byte emoji repeated 5000 times gives 20,000 bytes,
// which lets the payload test tell a character bound from a byte bound.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

const std::string address = "me@example.org";
// Within the sender's limits of 10 to 5000 characters, so a refusal in the tests below has another
// cause. The log test also searches for this exact text.
const std::string description = "Links from my mail app open twice.";

class ProblemReportClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        logFile_ = std::filesystem::path(folder_.path().toStdString()) / "Glintwatch.log";
        // The log is shared by the whole process, so it is pointed at this test's own folder
        // before anything is written.
        Log::resetForTesting(logFile_);
    }
    // Runs before the members are destroyed, so the log is stopped while its folder still exists.
    void TearDown() override { Log::stop(); }

    // Diagnostics and log are read back from the report, after the model has cleaned them. An
    // empty answer means the report was accepted; otherwise the answer holds the message for the
    // user.
    ProblemReportClient::Answer send(const ProblemReport& report, const std::string& email = address) {
        return client_.sendReport(email, description, report.diagnostics(), report.logTail());
    }
    void answerWith(Reply reply) {
        // The reply is captured by value because the peer calls this function after answerWith has
        // returned.
        site_.replaceAnswer(SitePeer::reportRoute, [reply](const SitePeer::Request&) { return reply; });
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
    // Must stay declared after site_, which it is built from. Members are destroyed in reverse
    // order, so the client goes before the peer it talks to.
    ProblemReportClient client_{site_.endpoint(), site_.clientSession()};
    // The log text mixes line feeds, quotes, a backslash, accented letters and an emoji that needs
    // a surrogate pair in UTF-16, so a mistake in escaping or encoding would show after the round
    // trip.
    const ProblemReport report_{{{"app", "1.0 (3)"},
                                 {"macos", "Debian GNU/Linux 12 (bookworm)"},
                                 {"mac_model", "ThinkPad X1 Carbon"},
                                 {"default_handler", "Glintwatch"},
                                 {"target_browser", "firefox-esr"},
                                 {"threat_data", "2026.12.01"},
                                 {"locale", "en_GB"}},
                                "12:00 started\n12:01 link held \u2014 \u00E9t\u00E9 \U0001F600\n12:02 \"quoted\" \\ done"};
};

TEST_F(ProblemReportClientTest, TheReceivedBodyIsThePreview) {
    EXPECT_EQ(send(report_), std::nullopt);
    const auto requests = site_.requests(SitePeer::reportRoute);
    ASSERT_EQ(requests.size(), 1u);
    const test::RecordedRequest& sent = requests[0].http;
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.rawPath, "/api/v1/report");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    // Line feeds inside the log must be escaped in a JSON string, so a raw one could come only
    // from formatting between the members.
    EXPECT_EQ(sent.body.find('\n'), std::string::npos);  // compact

    // The peer's own reading of the body (Qt's JSON), made back into a report: same preview.
    ASSERT_TRUE(requests[0].json);
    const QJsonObject body = *requests[0].json;
    // Counting the members catches an added one, which the checks by name below would pass over.
    EXPECT_EQ(body.size(), 4);
    EXPECT_EQ(body.value("email").toString().toStdString(), address);
    EXPECT_EQ(body.value("description").toString().toStdString(), description);
    ProblemReport::Diagnostics received;
    const QJsonObject diagnostics = body.value("diagnostics").toObject();
    for (auto value = diagnostics.begin(); value != diagnostics.end(); ++value) {
        received[value.key().toStdString()] = value->toString().toStdString();
    }
    EXPECT_EQ(received, report_.diagnostics());
    const std::string logTail = body.value("log_tail").toString().toStdString();
    EXPECT_EQ(logTail, report_.logTail());
    // Rebuilding the report cleans the values a second time, so this also requires that cleaned
    // text passes through the model unchanged.
    EXPECT_EQ(ProblemReport(received, logTail).previewText(), report_.previewText());

    // Without the log, the log member is empty and the preview has no log section.
    const ProblemReport sansLog(report_.diagnostics(), "");
    EXPECT_EQ(send(sansLog), std::nullopt);
    EXPECT_EQ(site_.requests(SitePeer::reportRoute).back().json->value("log_tail").toString(), "");
}

TEST_F(ProblemReportClientTest, AddressRule) {
    // 181 letters and the 10 bytes of "@example.o" make 191, one over the limit; dropping the
    // first letter gives the 190 that must pass. The table also shows that a domain needs no dot,
    // and that a no-break space, a zero-width space and a byte that is not UTF-8 are refused.
    const std::string long191 = repeated("a", 181) + "@example.o";
    ASSERT_EQ(long191.size(), 191u);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a@b", true},      {"@ab", false},        {"ab@", false},          {"a@@b", false}, {"a@b@c", false},
        {"a b@c", false},   {" a@bc", false},      {"a@b\u00A0c", false},   {"a@b\tc", false},
        {"a@\u200Bbc", false}, {long191, false},   {long191.substr(1), true}, {"ab", false}, {"\xFF@bc", false},
    };
    for (const auto& [email, valid] : cases) EXPECT_EQ(ProblemReportClient::validEmail(email), valid) << email;
}

TEST_F(ProblemReportClientTest, PayloadRules) {
    // Uses an address known to be valid, so the result depends on the description, the diagnostics
    // and the log alone.
    const auto valid = [](std::string_view text, const ProblemReport::Diagnostics& diagnostics = {},
                          std::string_view log = "") {
        return ProblemReportClient::reportPayloadIsValid(address, text, diagnostics, log);
    };
    EXPECT_FALSE(valid(repeated("x", 9)));
    EXPECT_TRUE(valid(repeated("x", 10)));
    EXPECT_TRUE(valid(repeated("x", 5000)));
    EXPECT_FALSE(valid(repeated("x", 5001)));
    // Characters and bytes are bounded separately. This text sits at the character limit with four
    // bytes each; the next has six bytes per character, an emoji plus a combining accent, and is
    // refused for its bytes although 3,400 characters are well under 5000.
    EXPECT_TRUE(valid(repeated("\U0001F600", 5000)));          // 20,000 bytes
    EXPECT_FALSE(valid(repeated("\U0001F600\u0301", 3400)));  // 3,400 characters of 20,400 bytes
    // At 21 characters the length is in range; the line feed at the end is what gets it refused.
    EXPECT_FALSE(valid(repeated("x", 20) + "\n"));
    EXPECT_TRUE(valid(repeated("x", 20), {}));
    // The sender refuses what the model would have repaired or dropped: an unknown key, an empty
    // value, a space at the edge, a control character inside.
    EXPECT_FALSE(valid(repeated("x", 20), {{"serial", "1"}}));
    EXPECT_FALSE(valid(repeated("x", 20), {{"app", ""}}));
    EXPECT_FALSE(valid(repeated("x", 20), {{"app", " 1.0"}}));
    EXPECT_FALSE(valid(repeated("x", 20), {{"app", "1.0\t(2)"}}));
    EXPECT_TRUE(valid(repeated("x", 20), {{"app", repeated("a", 300)}}));
    EXPECT_FALSE(valid(repeated("x", 20), {{"app", repeated("a", 301)}}));
    // The sender's limit of 8000 characters is wider than the 6000 to which the model cuts a log,
    // so an excerpt from the model stays below it.
    EXPECT_TRUE(valid(repeated("x", 20), {}, repeated("l", 8000)));
    EXPECT_FALSE(valid(repeated("x", 20), {}, repeated("l", 8001)));
    EXPECT_TRUE(valid(repeated("x", 20), {}, repeated("\U0001F600", 8000)));         // 32,000 bytes
    EXPECT_FALSE(valid(repeated("x", 20), {}, repeated("e\u0301\u0301", 7000)));  // 35,000 bytes
}

TEST_F(ProblemReportClientTest, RepliesMapToMessages) {
    struct Case {
        Reply reply;
        ProblemReportClient::Answer answer;
    };
    // Success takes status 200 and a member "ok" that is the boolean true; other members are
    // ignored. The number 1, the string "true", an array around the object, cut-off JSON and
    // status 201 all count as unreachable. Statuses 422 and 429 have messages of their own.
    const std::vector<Case> cases = {
        {Reply::json(200, R"({"ok":true,"other":1})"), std::nullopt},
        {Reply::json(200, R"({"ok":1})"), ProblemReportClient::unreachableMessage()},
        {Reply::json(200, R"({"ok":"true"})"), ProblemReportClient::unreachableMessage()},
        {Reply::json(200, R"({"ok":false})"), ProblemReportClient::unreachableMessage()},
        {Reply::json(200, R"({})"), ProblemReportClient::unreachableMessage()},
        {Reply::json(200, ""), ProblemReportClient::unreachableMessage()},
        {Reply::json(200, R"([{"ok":true}])"), ProblemReportClient::unreachableMessage()},
        {Reply::json(200, R"({"ok":true)"), ProblemReportClient::unreachableMessage()},
        {Reply::json(201, R"({"ok":true})"), ProblemReportClient::unreachableMessage()},
        {Reply::json(500, R"({"ok":true})"), ProblemReportClient::unreachableMessage()},
        {Reply::json(422, "{}"), ProblemReportClient::refusedMessage()},
        {Reply::json(429, "{}"), ProblemReportClient::rateMessage()},
    };
    for (const Case& c : cases) {
        answerWith(c.reply);
        EXPECT_EQ(send(report_), c.answer) << c.reply.status << " " << c.reply.body;
    }
    // The peer's own answer refuses an address it cannot use.
    site_.replaceAnswer(SitePeer::reportRoute, nullptr);
    // With the scripted replies removed, the shortest address the client lets through is accepted
    // by the peer as well.
    EXPECT_EQ(client_.sendReport("a@b", description, {}, ""), std::nullopt);
}

TEST_F(ProblemReportClientTest, RefusedBeforeSendingAndLoggedByShapeOnly) {
    Log::info("before the reports");
    // Taken after one known line has been written, so the later comparison is made against a log
    // that is known to work rather than an empty file.
    const std::string before = logBytes();
    EXPECT_EQ(send(report_, "not an address"), ProblemReportClient::refusedMessage());
    // A log that is not valid UTF-8 gets its own message, so the user is not told that the address
    // or text was refused.
    EXPECT_EQ(client_.sendReport(address, description, {}, "\xFF"), ProblemReportClient::encodingMessage());
    // Checked before any scripted reply is used: the two refusals above were decided without
    // contacting the peer.
    EXPECT_EQ(site_.requestCount(), 0u);
    ProblemReportClient serverless(std::nullopt);
    EXPECT_EQ(serverless.sendReport(address, description, {}, ""), ProblemReportClient::unavailableMessage());
    answerWith(Reply::json(500, "{}"));
    // A filled answer is a failure here. Status 500 is still a completed exchange, so the
    // comparison below expects no log line for it.
    EXPECT_TRUE(send(report_));
    EXPECT_EQ(logBytes(), before);

    // An over-long reply is a failure of the exchange: one line, its shape only.
    answerWith(Reply::json(200, "{\"ok\":true,\"pad\":\"" + std::string(ReportBounds::replyLimit, 'p') + "\"}"));
    EXPECT_EQ(send(report_), ProblemReportClient::unreachableMessage());
    const std::string log = logBytes();
    EXPECT_NE(log.find("problem report failed: Glintwatch.SecureNetworkError#0"), std::string::npos) << log;
    // One sample from each part of the report: address, description, diagnostics and log excerpt.
    for (const std::string& secret : {address, description, std::string("ThinkPad"), std::string("12:01")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ProblemReportClientTest, StopIsFinalAndEndsASendInFlight) {
    std::promise<void> stalled;
    Reply slow = Reply::json(200, R"({"ok":true})");
    slow.stallAfter = 0;
    slow.stallFor = 30s;
    // A promise can be set only once, and a second set_value would throw. The flag sits behind a
    // shared pointer because a once_flag cannot be copied, and copies of the reply must share the
    // same one.
    slow.onStall = [&stalled, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&stalled] { stalled.set_value(); });  // a retried request stalls again
    };
    answerWith(slow);

    std::promise<ProblemReportClient::Answer> answered;
    client_.sendInBackground(address, description, report_.diagnostics(), report_.logTail(),
                             [&answered](ProblemReportClient::Answer answer) { answered.set_value(std::move(answer)); });
    // Waits until the peer is holding the reply, so that stop() meets a request in flight and not
    // one that has yet to start.
    ASSERT_EQ(stalled.get_future().wait_for(10s), std::future_status::ready);
    const auto stopped = std::chrono::steady_clock::now();
    client_.stop();
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(3s), std::future_status::ready);
    // The reply is held for 30 seconds, so an answer within two seconds must come from stop() and
    // not from the peer.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    EXPECT_EQ(future.get(), ProblemReportClient::unavailableMessage());

    // Stopping twice is allowed, and a later send is answered at once without a request.
    client_.stop();
    // Compared with a count taken now, not with 1, because a retry may have added requests.
    const std::size_t seen = site_.requestCount();
    EXPECT_EQ(send(report_), ProblemReportClient::unavailableMessage());
    EXPECT_EQ(site_.requestCount(), seen);
    site_.server().stop();
}

}  // namespace
}  // namespace gw
