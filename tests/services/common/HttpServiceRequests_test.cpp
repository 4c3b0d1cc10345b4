// What a request's caller is told, and what the log keeps of it: a request still coming in when its
// deadline passes is answered 408, over TLS and in plain HTTP; the log names a method of the usual
// set, anything else as "other", never the caller's own word.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/TestCertificateAuthority.h"

namespace gw::services {
namespace {

class ServicesHttpRequests : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceLog::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    void TearDown() override { ServiceLog::setSink({}); }

    HttpService::Settings settings(bool tls) {
        HttpService::Settings settings;
        settings.workers = 4;
        if (tls) {
            const auto issued = authority_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
            settings.tls = HttpService::TLS{folder_.write("cert.pem", issued.certificatePEM),
                                            folder_.write("key.pem", issued.privateKeyPEM, 0600)};
            folder_.write("ca.pem", authority_.certificatePEM(), 0644);
        }
        return settings;
    }
    std::optional<std::filesystem::path> caFile(bool tls) const {
        if (!tls) return std::nullopt;
        return folder_.path() / "ca.pem";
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

// A caller that drips its request (after its handshake, over TLS) is still answered when the
// request's deadline passes: the 408 its log line records, then the connection closes.
TEST_F(ServicesHttpRequests, ARequestPastItsDeadlineIsAnswered408) {
    const std::string head = "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 64\r\n\r\n";
    const struct {
        const char* what;
        std::string before;  // sent at once
        std::string drip;    // then a byte every 100 ms until the answer comes
    } cases[] = {
        {"a header that trickles in", "", head},
        {"a body that trickles in", head, std::string(64, 'a')},
    };
    for (const bool tls : {true, false}) {
        auto configured = settings(tls);
        configured.requestDeadline = std::chrono::milliseconds(800);
        HttpService service(configured);
        service.post("/small", 64, [](const HttpRequest&) { return HttpAnswer::json(200, "{}"); });
        service.start();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (tls ? " over TLS" : " in plain HTTP"));
            const auto connection = test::RawConnection::open(service.port(), "127.0.0.1", caFile(tls));
            ASSERT_TRUE(connection);
            if (!c.before.empty()) {
                ASSERT_TRUE(connection->write(c.before));
            }
            // Each byte comes well within the deadline, but the drip would outlast it many times
            // over; it stops once the answer is here. (What the service sends is read as it comes,
            // without waiting: after a TLS handshake it sends session tickets first.)
            const int flags = ::fcntl(connection->fd(), F_GETFL);
            ::fcntl(connection->fd(), F_SETFL, flags | O_NONBLOCK);
            test::RawAnswerReader answers;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::size_t sent = 0;
            while (answers.complete == 0 && std::chrono::steady_clock::now() < until) {
                pollfd watched{connection->fd(), POLLIN, 0};
                if (::poll(&watched, 1, 100) > 0) {
                    if (const auto bytes = connection->read()) {
                        if (!answers.feed(*bytes)) break;
                        continue;
                    }
                    if (connection->closedByService()) break;
                }
                if (sent < c.drip.size() && !connection->write(std::string_view(&c.drip[sent++], 1))) break;
            }
            ::fcntl(connection->fd(), F_SETFL, flags);
            EXPECT_LT(sent, c.drip.size()) << "the whole request was sent";
            ASSERT_EQ(answers.complete, 1u);
            EXPECT_EQ(answers.answers[0].status, 408);
            EXPECT_TRUE(answers.answers[0].closes);
            EXPECT_FALSE(connection->read()) << "bytes came after the 408";
        }
        service.stop();
    }
    const auto logged = lines();
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) { return line.find(" 408 ") != std::string::npos; }),
              4);
}

// The log keeps a method of the usual set as it is, and anything else (another case, a word of the
// caller's, up to the header's whole size) as "other".
TEST_F(ServicesHttpRequests, TheLogNamesOnlyMethodsOfTheUsualSet) {
    HttpService service(settings(true));
    service.get("/page", [](const HttpRequest&) { return HttpAnswer::json(200, "{}"); });
    service.start();
    const std::string longWord = "SECRET" + std::string(15 * 1024, 'X');
    const struct {
        std::string method;
        const char* logged;
    } cases[] = {
        {"GET", "GET"},        {"HEAD", "HEAD"},       {"POST", "POST"},     {"PUT", "PUT"},
        {"DELETE", "DELETE"},  {"OPTIONS", "OPTIONS"}, {"PATCH", "PATCH"},   {"TRACE", "TRACE"},
        {"get", "other"},      {"SECRETBREW", "other"}, {"PROPFIND", "other"}, {longWord, "other"},
    };
    for (const auto& c : cases) {
        const auto connection = test::RawConnection::open(service.port(), "127.0.0.1", caFile(true));
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->write(c.method + " /page HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        // Its line is written before its answer, which ends with the connection.
        while (connection->read()) {
        }
    }
    service.stop();
    const auto logged = lines();
    for (const auto& c : cases) {
        const std::string method = c.logged;
        const std::string expected = method + (method == "GET" || method == "HEAD" ? " /page " : " - ");
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                                [&](const std::string& line) { return line.find(expected) != std::string::npos; }))
            << c.method.substr(0, 20);
    }
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line.substr(0, 80);
        EXPECT_EQ(line.find("PROPFIND"), std::string::npos) << line;
        EXPECT_EQ(line.find("get "), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace gw::services
