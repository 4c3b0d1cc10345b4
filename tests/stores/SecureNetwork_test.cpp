#include "stores/SecureNetwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/support/LoopbackHTTPSServer.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPSServer;
using test::RecordedRequest;
using test::Reply;
using Clock = std::chrono::steady_clock;

constexpr std::size_t limit = 1000;

// Member order matters: the server must exist before the sessions read its CA.
class SecureNetworkFixture : public ::testing::Test {
protected:
    LoopbackHTTPSServer server;
    NetworkSession sameOriginSession{5s, 10s, SecureNetwork::redirectDelegate(), server.caPEM()};
    NetworkSession noRedirectSession{5s, 10s, SecureNetwork::noRedirectDelegate(), server.caPEM()};

    FetchResult get(NetworkSession& session, const std::string& path, std::size_t byteLimit = limit) {
        return SecureNetwork::data(HTTPRequest{server.url(path)}, session, byteLimit);
    }
};

bool isURLError(const FetchResult& result, long long code) {
    return result.error && *result.error == URLError::make(code);
}

// --- the size limit ---------------------------------------------------------------------------

TEST_F(SecureNetworkFixture, BodyLimit) {
    struct Case {
        const char* name;
        Reply reply;
        bool passes;
    };
    auto chunked = [](std::size_t size) {
        Reply reply = Reply::bytes(std::string(size, 'c'));
        reply.chunked = true;
        return reply;
    };
    const Case cases[] = {
        {"stated-exact", Reply::bytes(std::string(limit, 'a')), true},
        {"stated-one-over", Reply::bytes(std::string(limit + 1, 'a')), false},
        {"chunked-exact", chunked(limit), true},
        {"chunked-one-over", chunked(limit + 1), false},
        {"chunked-far-over", chunked(200 * 1024), false},
        {"empty", Reply::bytes(""), true},
    };
    for (const Case& c : cases) {
        server.handle("GET", std::string("/") + c.name, c.reply);
        const FetchResult result = get(sameOriginSession, std::string("/") + c.name);
        if (c.passes) {
            ASSERT_TRUE(result.ok()) << c.name;
            EXPECT_EQ(result.body, c.reply.body) << c.name;
            EXPECT_EQ(result.response.statusCode, 200) << c.name;
        } else {
            EXPECT_EQ(result.error, SecureNetworkError::responseTooLarge()) << c.name;
            EXPECT_TRUE(result.body.empty()) << c.name;
        }
    }
}

TEST_F(SecureNetworkFixture, StatedLengthOverTheLimitFailsBeforeTheBody) {
    // The server announces limit + 1 bytes but holds the body back for seconds: only a client
    // that refuses at the headers can answer quickly.
    Reply reply = Reply::bytes("");
    reply.statedLength = limit + 1;
    reply.stallAfter = 0;
    reply.stallFor = 5s;
    server.handle("GET", "/announced", reply);
    const auto started = Clock::now();
    const FetchResult result = get(sameOriginSession, "/announced");
    const auto elapsed = Clock::now() - started;
    EXPECT_EQ(result.error, SecureNetworkError::responseTooLarge());
    EXPECT_LT(elapsed, 2s);
}

// --- redirects ------------------------------------------------------------------------------

TEST_F(SecureNetworkFixture, SameOriginRedirectIsFollowed) {
    server.handle("GET", "/start", Reply::redirect(302, "/moved?x=1"));
    server.handle("GET", "/moved", Reply::bytes("arrived"));
    const FetchResult result = get(sameOriginSession, "/start");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.body, "arrived");
    EXPECT_EQ(result.response.url, server.url("/moved?x=1"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].rawPath, "/moved?x=1");
}

TEST_F(SecureNetworkFixture, OtherOriginRedirectsAreHandedBack) {
    LoopbackHTTPSServer otherPort;
    otherPort.handle("GET", "/target", Reply::bytes("elsewhere"));
    const std::string port = std::to_string(server.port());
    const std::pair<const char*, std::string> cases[] = {
        {"/cross-host", "https://localhost:" + port + "/target"},
        {"/cross-port", otherPort.url("/target")},
        {"/to-http", "http://127.0.0.1:" + port + "/target"},
    };
    server.handle("GET", "/target", Reply::bytes("same server"));
    for (const auto& [path, location] : cases) {
        Reply redirect = Reply::redirect(302, location);
        redirect.body = "see elsewhere";
        server.handle("GET", path, redirect);
        server.clearRequests();
        const FetchResult result = get(sameOriginSession, path);
        ASSERT_TRUE(result.ok()) << path;
        EXPECT_EQ(result.response.statusCode, 302) << path;
        EXPECT_EQ(result.response.url, server.url(path)) << path;
        EXPECT_EQ(result.response.header("location"), location) << path;
        EXPECT_EQ(result.body, "see elsewhere") << path;
        EXPECT_EQ(server.requestCount(), 1u) << path;
    }
    EXPECT_EQ(otherPort.requestCount(), 0u);
}

TEST_F(SecureNetworkFixture, NoRedirectSessionHandsBackEvenSameOrigin) {
    server.handle("GET", "/start", Reply::redirect(307, "/moved"));
    server.handle("GET", "/moved", Reply::bytes("arrived"));
    const FetchResult result = get(noRedirectSession, "/start");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.statusCode, 307);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(SecureNetworkFixture, RedirectLoopStopsAtTheHopCap) {
    server.handle("GET", "/loop", Reply::redirect(302, "/loop"));
    const FetchResult result = get(sameOriginSession, "/loop");
    EXPECT_TRUE(isURLError(result, URLError::httpTooManyRedirects));
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(SecureNetwork::maximumRedirects + 1));
}

TEST_F(SecureNetworkFixture, SeeOtherAfterPostContinuesAsGetWithoutBody) {
    server.handle("POST", "/submit", Reply::redirect(303, "/result"));
    server.handle("GET", "/result", Reply::json(200, R"({"ok":true})"));
    HTTPRequest request{server.url("/submit"), "POST", {{"Content-Type", "application/json"}}, R"({"a":1})"};
    const FetchResult result = SecureNetwork::data(request, sameOriginSession, limit);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.body, R"({"ok":true})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_FALSE(requests[1].header("Content-Type"));
}

// --- what a session sends and keeps ----------------------------------------------------------------

TEST_F(SecureNetworkFixture, CookiesAreNeverSentBack) {
    Reply setting = Reply::redirect(302, "/after-redirect");
    setting.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    server.handle("GET", "/set", setting);
    Reply alsoSetting = Reply::bytes("ok");
    alsoSetting.headers.emplace_back("Set-Cookie", "other=def; Path=/");
    server.handle("GET", "/after-redirect", alsoSetting);
    server.handle("GET", "/next", Reply::bytes("ok"));

    ASSERT_TRUE(get(sameOriginSession, "/set").ok());
    ASSERT_TRUE(get(sameOriginSession, "/next").ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& request : requests) EXPECT_FALSE(request.header("Cookie")) << request.rawPath;
}

TEST_F(SecureNetworkFixture, PostSendsExactBodyAndHeadersWithoutCompression) {
    server.handle("POST", "/api/v1/cloudcheck", Reply::json(200, R"({"ok":true})"));
    const std::string body = R"({"registrable_domain":"example.com"})";
    HTTPRequest request{server.url("/api/v1/cloudcheck"),
                        "POST",
                        {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                        body,
                        60s};
    const FetchResult result = SecureNetwork::data(request, sameOriginSession, limit);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.header("content-type"), "application/json");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_FALSE(requests[0].header("Accept-Encoding"));
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_FALSE(requests[0].header("Expect"));
}

TEST_F(SecureNetworkFixture, RefusesWhatItMustNotSend) {
    HTTPRequest plain{"http://127.0.0.1:" + std::to_string(server.port()) + "/x"};
    EXPECT_TRUE(isURLError(SecureNetwork::data(plain, sameOriginSession, limit), URLError::unsupportedURL));
    HTTPRequest noScheme{"127.0.0.1:" + std::to_string(server.port()) + "/x"};
    EXPECT_TRUE(isURLError(SecureNetwork::data(noScheme, sameOriginSession, limit), URLError::unsupportedURL));
    HTTPRequest injected{server.url("/x"), "GET", {{"Accept", "a\r\nCookie: x=1"}}};
    EXPECT_TRUE(isURLError(SecureNetwork::data(injected, sameOriginSession, limit), URLError::badURL));
    HTTPRequest badMethod{server.url("/x"), "GE T"};
    EXPECT_TRUE(isURLError(SecureNetwork::data(badMethod, sameOriginSession, limit), URLError::badURL));
    EXPECT_EQ(server.requestCount(), 0u);
}

// --- trust ----------------------------------------------------------------------------------

TEST_F(SecureNetworkFixture, UnknownCertificateAuthorityIsRefused) {
    server.handle("GET", "/x", Reply::bytes("secret"));
    LoopbackHTTPSServer stranger;  // its own CA, unknown to the sessions below
    NetworkSession trustsStranger(5s, 10s, SecureNetwork::redirectDelegate(), stranger.caPEM());
    const FetchResult wrongCA = get(trustsStranger, "/x");
    EXPECT_TRUE(isURLError(wrongCA, URLError::serverCertificateUntrusted));

    NetworkSession systemOnly(5s, 10s, SecureNetwork::redirectDelegate());
    const FetchResult noCA = get(systemOnly, "/x");
    EXPECT_TRUE(isURLError(noCA, URLError::serverCertificateUntrusted));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SecureNetworkFixture, CertificateForAnotherHostIsRefused) {
    // A trusted CA, but the certificate names another host than the one dialled.
    test::TestCertificateAuthority authority;
    LoopbackHTTPSServer misnamed(authority, {"glintwatch.example"}, {});
    misnamed.handle("GET", "/x", Reply::bytes("secret"));
    NetworkSession session(5s, 10s, SecureNetwork::redirectDelegate(), authority.certificatePEM());
    const FetchResult result = SecureNetwork::data(HTTPRequest(misnamed.url("/x")), session, limit);
    EXPECT_TRUE(isURLError(result, URLError::serverCertificateUntrusted));
    EXPECT_EQ(misnamed.requestCount(), 0u);

    LoopbackHTTPSServer wellNamed(authority);
    wellNamed.handle("GET", "/x", Reply::bytes("secret"));
    const FetchResult trusted = SecureNetwork::data(HTTPRequest(wellNamed.url("/x")), session, limit);
    ASSERT_TRUE(trusted.ok());
    EXPECT_EQ(trusted.body, "secret");
}

// --- failures, time-outs and cancellation -------------------------------------------------------------

TEST_F(SecureNetworkFixture, ClosedPortCannotConnect) {
    const int port = server.port();
    server.stop();
    HTTPRequest request{"https://127.0.0.1:" + std::to_string(port) + "/"};
    EXPECT_TRUE(isURLError(SecureNetwork::data(request, sameOriginSession, limit), URLError::cannotConnectToHost));
}

TEST_F(SecureNetworkFixture, IdleAndResourceTimeOuts) {
    Reply slow = Reply::bytes(std::string(100, 's'));
    slow.stallAfter = 10;
    slow.stallFor = 5s;
    server.handle("GET", "/slow", slow);

    NetworkSession shortIdle(200ms, 10s, SecureNetwork::redirectDelegate(), server.caPEM());
    auto started = Clock::now();
    EXPECT_TRUE(isURLError(get(shortIdle, "/slow"), URLError::timedOut));
    EXPECT_LT(Clock::now() - started, 2s);

    NetworkSession shortResource(10s, 300ms, SecureNetwork::redirectDelegate(), server.caPEM());
    started = Clock::now();
    EXPECT_TRUE(isURLError(get(shortResource, "/slow"), URLError::timedOut));
    EXPECT_LT(Clock::now() - started, 2s);

    // The request's own time-out applies when it is the shorter one.
    started = Clock::now();
    HTTPRequest request{server.url("/slow")};
    request.timeout = 200ms;
    EXPECT_TRUE(isURLError(SecureNetwork::data(request, sameOriginSession, limit), URLError::timedOut));
    EXPECT_LT(Clock::now() - started, 2s);
}

TEST_F(SecureNetworkFixture, BodyDrippingPastTheDeadlineTimesOut) {
    // Each byte comes well within the idle time-out, so only the whole fetch's deadline can end
    // it; the transfer is then torn down mid-body, the path every slow server takes.
    Reply drip = Reply::bytes(std::string(200, 'd'));
    drip.dripEvery = 20ms;
    server.handle("GET", "/drip", drip);
    server.handle("POST", "/drip", drip);

    for (const char* method : {"GET", "POST"}) {
        NetworkSession session(2s, 300ms, SecureNetwork::redirectDelegate(), server.caPEM());
        const auto started = Clock::now();
        const FetchResult result = SecureNetwork::data(HTTPRequest{server.url("/drip"), method, {}, "{}"}, session, limit);
        EXPECT_TRUE(isURLError(result, URLError::timedOut)) << method;
        EXPECT_TRUE(result.body.empty()) << method;
        EXPECT_LT(Clock::now() - started, 2s) << method;
    }
    // The same session still fetches once the server answers promptly.
    NetworkSession session(2s, 300ms, SecureNetwork::redirectDelegate(), server.caPEM());
    server.handle("GET", "/quick", Reply::bytes("ok"));
    const FetchResult quick = get(session, "/quick");
    ASSERT_TRUE(quick.ok());
    EXPECT_EQ(quick.body, "ok");
}

TEST_F(SecureNetworkFixture, CancellationMidBodyEndsPromptly) {
    for (const bool bySession : {false, true}) {
        std::promise<void> stalled;
        Reply reply = Reply::bytes(std::string(64 * 1024, 'b'));
        reply.stallAfter = 16 * 1024;
        reply.stallFor = 10s;
        reply.onStall = [&stalled] { stalled.set_value(); };
        server.handle("GET", "/stream", reply);

        NetworkSession session(10s, 30s, SecureNetwork::redirectDelegate(), server.caPEM());
        CancellationToken token;
        Clock::time_point finished;
        FetchResult result;
        std::thread worker([&] {
            result = SecureNetwork::data(HTTPRequest{server.url("/stream")}, session, 1 << 20, token);
            finished = Clock::now();
        });
        stalled.get_future().wait();
        std::this_thread::sleep_for(50ms);  // let the first part of the body arrive
        const auto cancelled = Clock::now();
        if (bySession) {
            session.invalidateAndCancel();
        } else {
            token.cancel();
        }
        worker.join();
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(finished - cancelled);
        EXPECT_TRUE(isURLError(result, URLError::cancelled));
        // Prompt even on a busy machine, where waiting for the stalled body would take ten seconds.
        EXPECT_LT(took, 1s);
        RecordProperty(bySession ? "session_cancel_us" : "token_cancel_us", static_cast<int>(took.count()));
        std::printf("cancellation by %s: fetch ended %lld us after cancel()\n", bySession ? "session" : "token",
                    static_cast<long long>(took.count()));

        // A cancelled token or session refuses at once.
        const FetchResult again = SecureNetwork::data(HTTPRequest{server.url("/stream")}, session, 1 << 20, token);
        EXPECT_TRUE(isURLError(again, URLError::cancelled));
    }
}

}  // namespace
}  // namespace gw
