// What a request's caller is told, and what the log keeps of it: a request still coming in when its
// deadline passes is answered 408, over TLS and in plain HTTP; the log names a method of the usual
// set, anything else as "other", never the caller's own word. A caller that leaves in the middle
// of its answer ends only its own connection, in a process that has left SIGPIPE as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/WaitUntil.h"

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

// A TLS caller of its own making (OpenSSL, no certificate check), which leaves with a reset once
// the first bytes of its answer came.
bool leaveInTheMiddle(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    char first[1024];
    std::size_t got = 0;
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                          SSL_set_fd(tls.get(), fd) == 1 && SSL_connect(tls.get()) == 1 &&
                          SSL_write(tls.get(), request.data(), static_cast<int>(request.size())) > 0 &&
                          SSL_read_ex(tls.get(), first, sizeof first, &got) == 1 &&
                          std::string_view(first, got).starts_with("HTTP/1.1 200");
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return answered;
}

// Callers that take the first bytes of a large answer and reset their connections: the writes
// that follow fail on the service's side, and it goes on serving. One connection at a time is
// admitted, so each caller is let in only once the service has closed the one before.
TEST_F(ServicesHttpRequests, ACallerThatLeavesInTheMiddleOfItsAnswerEndsOnlyItsConnection) {
    // SIGPIPE as a process that never thought of it has it (other tests here ignore it).
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    auto configured = settings(true);
    configured.connectionLimit = 1;
    HttpService service(configured);
    const auto large = std::make_shared<const std::string>(std::string(8 * 1024 * 1024, 'x'));
    service.get("/large", [&large](const HttpRequest&) -> HttpReply {
        return HttpAnswer::shared(200, "application/octet-stream", large);
    }, HttpService::Runs::atOnce);
    service.start();
    // The callers run on a thread of their own, where SIGPIPE is blocked: a caller turned away by
    // the cap writes to a closed connection. The service's threads were made without that.
    std::thread callers([&service] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const std::string request = "GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (int caller = 0; caller < 21; ++caller) {
            EXPECT_TRUE(test::waitUntil([&] { return leaveInTheMiddle(service.port(), request); },
                                        std::chrono::seconds(30)))
                << "caller " << caller;
        }
    });
    callers.join();
    service.stop();
    std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace gw::services
