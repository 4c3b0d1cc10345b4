#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "services/common/ConfigurationFile.h"
#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/HeadOnlyRequest.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/TestCertificateAuthority.h"

namespace gw::services {
namespace {

class ServicesHttpService : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceLog::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    void TearDown() override { ServiceLog::setSink({}); }

    HttpService::Settings tlsSettings() {
        const auto issued = authority_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
        HttpService::Settings settings;
        settings.tls = HttpService::TLS{folder_.write("cert.pem", issued.certificatePEM),
                                        folder_.write("key.pem", issued.privateKeyPEM, 0600)};
        settings.workers = 4;
        return settings;
    }
    std::unique_ptr<httplib::SSLClient> client(const HttpService& service) {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", service.port());
        client->set_ca_cert_path(folder_.write("ca.pem", authority_.certificatePEM()).c_str());
        client->enable_server_certificate_verification(true);
        return client;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    test::TemporaryFolder folder_;
    test::TestCertificateAuthority authority_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(ServicesHttpService, ServesRoutesOverTLSAndLogsOneLineWithoutTheBodyOrCaller) {
    HttpService service(tlsSettings());
    service.post("/echo", 64, [](const HttpRequest& request) {
        return HttpAnswer::json(200, "{\"length\":" + std::to_string(request.body.size()) + "}");
    });
    service.start();
    auto https = client(service);
    const auto answer = https->Post("/echo", "secret-domain.example", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"length":21})");
    const auto health = https->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, R"({"ok":true})");
    service.stop();

    const auto logged = lines();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find(" POST /echo 200 "), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find(" GET /healthz 200 "), std::string::npos) << logged[1];
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("secret-domain"), std::string::npos);
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos);
    }
}

TEST_F(ServicesHttpService, BodiesAreBoundedBeforeTheyAreRead) {
    HttpService service(tlsSettings());
    int calls = 0;
    service.post("/small", 16, [&](const HttpRequest&) {
        ++calls;
        return HttpAnswer::json(200, "{}");
    });
    service.setErrorBody([](int status) { return HttpAnswer::json(status, "{\"status\":" + std::to_string(status) + "}"); });
    service.start();

    const auto atLimit = client(service)->Post("/small", std::string(16, 'a'), "application/json");
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->status, 200);
    const auto over = test::sendHeadOnly(service.port(), folder_.path() / "ca.pem",
                                         "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\n\r\n");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, R"({"status":413})");
    // A chunked body states no length: refused before a chunk is read.
    const auto chunked = test::sendHeadOnly(service.port(), folder_.path() / "ca.pem",
                                            "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(chunked.status, 411);
    const auto stated = test::sendHeadOnly(service.port(), folder_.path() / "ca.pem",
                                           "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n");
    EXPECT_EQ(stated.status, 413);
    // A client that waits for "100 Continue" is refused before it sends the body.
    const auto waiting = test::sendHeadOnly(
        service.port(), folder_.path() / "ca.pem",
        "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(waiting.status, 413);
    const auto unknown = client(service)->Get("/nowhere/secret-domain.example");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"status":404})");
    service.stop();
    EXPECT_EQ(calls, 1);
    for (const auto& line : lines()) EXPECT_EQ(line.find("secret-domain"), std::string::npos) << line;
}

// A prefix route takes GET, POST and DELETE under it; its POST and DELETE bodies are bounded like
// any other, the tail of the path is bounded, and the log names the prefix, never the tail.
TEST_F(ServicesHttpService, PrefixRoutesBoundTheirBodiesAndTails) {
    HttpService service(tlsSettings());
    std::vector<std::string> seen;
    std::mutex seenMutex;
    service.prefix("/v1/jobs/", 24, 32, [&](const HttpRequest& request) {
        std::lock_guard lock(seenMutex);
        seen.push_back(std::string(request.method) + " " + std::string(request.path) + " " + std::string(request.body));
        return HttpAnswer::json(200, "{}");
    });
    service.setErrorBody([](int status) { return HttpAnswer::json(status, "{\"status\":" + std::to_string(status) + "}"); });
    service.start();
    auto https = client(service);
    EXPECT_EQ(https->Get("/v1/jobs/secret-job")->status, 200);
    EXPECT_EQ(https->Post("/v1/jobs/secret-job/cancel", "{}", "application/json")->status, 200);
    EXPECT_EQ(https->Delete("/v1/jobs/secret-job", "{\"a\":1}", "application/json")->status, 200);
    // Nothing after the prefix, or a tail over its bound: no route.
    EXPECT_EQ(https->Get("/v1/jobs/")->status, 404);
    EXPECT_EQ(https->Get("/v1/jobs/" + std::string(25, 'a'))->status, 404);
    EXPECT_EQ(https->Get("/v1/jobs/" + std::string(8000, 'a'))->status, 404);
    const auto ca = folder_.path() / "ca.pem";
    for (const std::string& method : {std::string("POST"), std::string("DELETE")}) {
        const auto over = test::sendHeadOnly(service.port(), ca,
                                             method + " /v1/jobs/secret-job HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 33\r\n\r\n");
        EXPECT_EQ(over.status, 413) << method;
        EXPECT_EQ(over.body, R"({"status":413})");
        const auto unstated = test::sendHeadOnly(service.port(), ca,
                                                 method + " /v1/jobs/secret-job HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(unstated.status, 411) << method;
    }
    service.stop();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "GET /v1/jobs/secret-job ");
    EXPECT_EQ(seen[1], "POST /v1/jobs/secret-job/cancel {}");
    EXPECT_EQ(seen[2], "DELETE /v1/jobs/secret-job {\"a\":1}");
    const auto logged = lines();
    EXPECT_NE(logged[0].find(" GET /v1/jobs/* 200 "), std::string::npos) << logged[0];
    for (const auto& line : logged) EXPECT_EQ(line.find("secret-job"), std::string::npos) << line;
}

TEST_F(ServicesHttpService, HealthFollowsTheHealthFunction) {
    HttpService service(tlsSettings());
    bool healthy = false;
    service.setHealth([&] { return HttpHealth{healthy, healthy ? R"("store":"fine")" : R"("store":"full")"}; });
    service.start();
    const auto sick = client(service)->Get("/healthz");
    EXPECT_EQ(sick->status, 503);
    EXPECT_EQ(sick->body, R"({"ok":false,"store":"full"})");
    healthy = true;
    const auto well = client(service)->Get("/healthz");
    EXPECT_EQ(well->status, 200);
    EXPECT_EQ(well->body, R"({"ok":true,"store":"fine"})");
}

TEST_F(ServicesHttpService, TheProxyHeaderNamesTheCallerOnlyWhenConfigured) {
    for (const bool trusted : {false, true}) {
        HttpService::Settings settings;
        if (trusted) settings.callerHeader = "X-Forwarded-For";
        HttpService service(settings);
        service.get("/who", [](const HttpRequest& request) { return HttpAnswer{200, "text/plain", request.caller, {}}; });
        service.start();
        httplib::Client plain("127.0.0.1", service.port());
        const auto answer = plain.Get("/who", {{"X-Forwarded-For", "198.51.100.7, 203.0.113.9"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, trusted ? "203.0.113.9" : "127.0.0.1");
    }
}

TEST_F(ServicesHttpService, AKeyFileReadableByOthersIsRefused) {
    auto settings = tlsSettings();
    ::chmod(settings.tls->privateKey.c_str(), 0644);
    EXPECT_THROW(HttpService{settings}, ConfigurationError);
}

TEST_F(ServicesHttpService, StopFinishesTheRequestInProgress) {
    HttpService service(tlsSettings());
    std::atomic<bool> entered{false};
    service.get("/slow", [&](const HttpRequest&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return HttpAnswer::json(200, R"({"done":true})");
    });
    service.start();
    auto https = client(service);
    httplib::Result answer{nullptr, httplib::Error::Unknown};
    std::thread caller([&] { answer = https->Get("/slow"); });
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    service.stop();
    caller.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"done":true})");
}

}  // namespace
}  // namespace gw::services
