// Callers that try to hold what every caller shares: a lane's thread, through TLS records that
// carry no request (key updates, bytes sent after the close), and the budget of queued bytes,
// through bodies that are stated but never sent. The service in this process, on one lane, with
// the test's own OpenSSL client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/AnswerHeads.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a flood came to: whether the service closed the connection (a write or read that fails,
// not the mere end of what it sends), and when.
struct Flood {
    bool closed = false;
    double closedAfter = 0;  // seconds from the flood's start
    std::size_t records = 0;
};

// Records that the connection's own TLS session makes (`perBatch` at a time, into memory, faster
// than a socket would take them one by one), sent as fast as the service takes them, while what
// the service sends is read and dropped undecrypted; until the service closes the connection or
// `limit` passes. `begun` is set once the first records are out.
Flood flood(test::RawConnection& connection, const std::function<void(SSL*)>& makeRecord, std::size_t perBatch,
            std::chrono::seconds limit, std::atomic<bool>& begun) {
    SSL* ssl = connection.ssl();
    BIO* made = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl, made);
    const int fd = connection.fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    Flood result;
    std::string pending;
    std::size_t offset = 0;
    const auto start = Clock::now();
    const auto closed = [&] {
        result.closed = true;
        result.closedAfter = secondsSince(start);
        return result;
    };
    while (Clock::now() - start < limit) {
        if (offset == pending.size()) {
            pending.clear();
            offset = 0;
            for (std::size_t i = 0; i < perBatch; ++i) makeRecord(ssl);
            result.records += perBatch;
            char bytes[16384];
            for (int n; (n = BIO_read(made, bytes, sizeof bytes)) > 0;) pending.append(bytes, static_cast<std::size_t>(n));
        }
        pollfd watched{fd, POLLIN | POLLOUT, 0};
        if (::poll(&watched, 1, 100) <= 0) continue;
        if (watched.revents & (POLLIN | POLLERR | POLLHUP)) {
            char dropped[65536];
            const ssize_t got = ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return closed();
        }
        if (watched.revents & POLLOUT) {
            const ssize_t sent = ::send(fd, pending.data() + offset, pending.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return closed();
            if (sent > 0) {
                offset += static_cast<std::size_t>(sent);
                begun = true;
            }
        }
    }
    return result;
}

class ServicesHttpService : public ::testing::Test {
protected:
    void SetUp() override {
        test::raiseOpenFileLimit();
        ServiceLog::setSink([](std::string_view) {});  // a line per refusal says nothing here
    }
    void TearDown() override { ServiceLog::setSink({}); }

    // Over TLS, on one lane: whatever holds the lane delays every other caller.
    HttpService::Settings oneLane() {
        const auto issued = authority_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
        HttpService::Settings settings;
        settings.tls = HttpService::TLS{folder_.write("cert.pem", issued.certificatePEM),
                                        folder_.write("key.pem", issued.privateKeyPEM, 0600)};
        folder_.write("ca.pem", authority_.certificatePEM(), 0644);
        settings.workers = 4;
        settings.ioThreads = 1;
        return settings;
    }
    std::filesystem::path caFile() const { return folder_.path() / "ca.pem"; }

    // /healthz on a connection of its own from another address, while the flood goes on: its
    // status (0 when a step of it waited longer than `patience`) and how long it took.
    std::pair<int, double> health(const HttpService& service, std::chrono::milliseconds patience = 15s) const {
        const auto start = Clock::now();
        const auto connection = test::RawConnection::open(service.port(), "127.0.0.3", caFile(), true, patience);
        if (!connection || !connection->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
            return {0, secondsSince(start)};
        const auto& answers = connection->readAnswers(1);
        return {answers.complete == 1 ? answers.answers[0].status : 0, secondsSince(start)};
    }

    test::TemporaryFolder folder_;
    test::TestCertificateAuthority authority_;
};

// Each key update ends the read that met it; the bound on what one read attempt takes from the
// socket is held by ServicesTLSSession.AnAttemptReadsNoMoreThanItsAllowance.
TEST_F(ServicesHttpService, AKeyUpdateFloodDelaysNoOtherCaller) {
    HttpService::Settings settings = oneLane();
    settings.idleDeadline = 2s;
    HttpService service(settings);
    service.start();
    const auto flooder = test::RawConnection::open(service.port(), "127.0.0.2", caFile());
    ASSERT_TRUE(flooder);
    std::atomic<bool> begun{false};
    Flood flooded;
    std::thread thread([&] {
        flooded = flood(
            *flooder,
            [](SSL* ssl) {
                SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
                SSL_do_handshake(ssl);
            },
            1000, 20s, begun);
    });
    ASSERT_TRUE(test::waitUntil([&] { return begun.load(); }, 10s));
    const auto [status, took] = health(service);
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 3.0);

    // A crowd that stays under the bound on key updates: connection after connection, each with
    // as many as it may send, while other callers are answered.
    std::atomic<bool> crowding{true};
    std::atomic<std::size_t> crowded{0};
    std::vector<std::thread> crowd;
    for (int i = 0; i < 4; ++i) {
        crowd.emplace_back([&, source = "127.0.0." + std::to_string(10 + i)] {
            while (crowding) {
                const auto connection = test::RawConnection::open(service.port(), source, caFile(), true, 5s);
                if (!connection) continue;
                SSL* ssl = connection->ssl();
                BIO* made = BIO_new(BIO_s_mem());
                SSL_set0_wbio(ssl, made);
                for (int update = 0; update < 30; ++update) {
                    SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
                    SSL_do_handshake(ssl);
                }
                std::string records;
                char bytes[16384];
                for (int n; (n = BIO_read(made, bytes, sizeof bytes)) > 0;) records.append(bytes, static_cast<std::size_t>(n));
                if (connection->writeRaw(records)) ++crowded;
            }
        });
    }
    ASSERT_TRUE(test::waitUntil([&] { return crowded.load() > 0; }, 10s));
    for (int probe = 0; probe < 5; ++probe) {
        const std::size_t before = crowded.load();
        const auto [crowdStatus, crowdTook] = health(service);
        EXPECT_EQ(crowdStatus, 200) << "probe " << probe;
        EXPECT_LT(crowdTook, 1.0) << "probe " << probe;
        // The crowd goes on, so the next probe meets it at work too: a probe may well be answered
        // before the crowd's next connection is made, but the crowd is never held up long.
        EXPECT_TRUE(test::waitUntil([&] { return crowded.load() > before; }, 10s)) << "probe " << probe;
    }
    crowding = false;
    for (auto& member : crowd) member.join();
    thread.join();
    // A key update is no request: the flooder is closed, by its idle deadline at the latest (2 s;
    // with room for a machine busy with other floods, still well short of the flood's 20 s).
    EXPECT_TRUE(flooded.closed) << flooded.records << " key updates made in 20 s";
    EXPECT_LT(flooded.closedAfter, 2.0 + 6.0);
}

TEST_F(ServicesHttpService, ACallerThatKeepsSendingAfterTheCloseDelaysNoOtherCaller) {
    HttpService service(oneLane());
    service.start();
    const auto sender = test::RawConnection::open(service.port(), "127.0.0.2", caFile());
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const auto& answers = sender->readAnswers(1);
    ASSERT_EQ(answers.complete, 1u);
    ASSERT_TRUE(answers.answers[0].closes);
    // Then record after record of one byte, as fast as the service takes them.
    std::atomic<bool> begun{false};
    Flood flooded;
    std::thread thread([&] {
        flooded = flood(*sender, [](SSL* ssl) { SSL_write(ssl, "x", 1); }, 5000, 20s, begun);
    });
    ASSERT_TRUE(test::waitUntil([&] { return begun.load(); }, 10s));
    const auto [status, took] = health(service);
    thread.join();
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 3.0);
    // The lingering close ends on time (2 s), however much still comes.
    EXPECT_TRUE(flooded.closed) << flooded.records << " records made in 20 s";
    EXPECT_LT(flooded.closedAfter, 2.0 + 3.0);
}

TEST_F(ServicesHttpService, DeclaredLengthsHoldNoMoreThanTheCallersShare) {
    HttpService::Settings settings;
    settings.workers = 4;
    settings.queuedBytes = 4 * MiB;  // an eighth of it, 512 KiB, for each caller
    HttpService service(settings);
    service.post("/upload", 512 * KiB, [](const HttpRequest& request) {
        return HttpAnswer::json(200, "{\"bytes\":" + std::to_string(request.body.size()) + "}");
    });
    service.start();

    // Three callers, 40 connections each, state the route's largest body, are let in, and send
    // one byte of it. A refusal may come before the 100 Continue or after it.
    const std::string stated = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(512 * KiB) + "\r\nExpect: 100-continue\r\n\r\n";
    struct Holder {
        std::string source;
        std::unique_ptr<test::RawConnection> connection;
        std::unique_ptr<test::AnswerHeads> heads;
    };
    std::vector<Holder> holders;
    std::map<std::string, std::size_t> refused;
    for (int caller = 1; caller <= 3; ++caller) {
        const std::string source = "127.0.6." + std::to_string(caller);
        refused[source] = 0;
        for (int i = 0; i < 40; ++i) {
            auto connection = test::RawConnection::open(service.port(), source, std::nullopt, true, 10s);
            ASSERT_TRUE(connection && connection->write(stated));
            auto heads = std::make_unique<test::AnswerHeads>(*connection);
            const int status = heads->next(10s);
            ASSERT_NE(status, 0) << source << " connection " << i;
            if (status != 100) {
                ++refused[source];
                continue;
            }
            // Counted as it comes: refused if the caller's part had no room for it.
            connection->write("a");
            holders.push_back({source, std::move(connection), std::move(heads)});
        }
    }
    // Another caller's largest body is taken whole.
    const auto other = test::RawConnection::open(service.port(), "127.0.7.1", std::nullopt, true, 10s);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->write("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(512 * KiB) +
                             "\r\n\r\n" + std::string(512 * KiB, 'b')));
    const auto& answers = other->readAnswers(1);
    ASSERT_EQ(answers.complete, 1u);
    EXPECT_EQ(answers.answers[0].status, 200);
    EXPECT_EQ(answers.answers[0].body, "{\"bytes\":524288}");
    // By then any refusal that followed a 100 Continue has come: stating a length took nothing.
    for (const Holder& holder : holders) {
        if (holder.heads->final(0ms) != 0) ++refused[holder.source];
    }
    for (const auto& [source, count] : refused) EXPECT_EQ(count, 0u) << source;
}

}  // namespace
}  // namespace gw::services
