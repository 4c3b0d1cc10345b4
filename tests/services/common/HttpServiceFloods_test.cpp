// The HTTP front's memory and its writing of answers, against floods of callers that take much and
// read nothing, and against a caller that reads slowly but steadily: the real site program with a
// real threat-data bundle (its largest file is about 1 MiB), and the front in this process where a
// setting shortens what the test waits for.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Base64.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/HttpService.h"
#include "services/common/KeyFile.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/ServicePrograms.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/WaitUntil.h"

namespace gw::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MiB = 1024 * 1024;
constexpr const char* largestFile = "bad-domains.txt";
const std::string fileLogged = std::string("GET /threat-data/") + largestFile + " 200";

class ServicesHttpService : public ::testing::Test {
protected:
    void SetUp() override {
        test::raiseOpenFileLimit();
        caFile_ = folder_.write("ca.pem", authority_.certificatePEM(), 0644);
    }

    // The site over TLS, publishing a bundle signed here from the build's threat lists.
    std::unique_ptr<ServiceProgram> siteWithThreatData() {
        const auto key = FlightCheckCrypto::Ed25519PrivateKey::generate().value();
        services::KeyFile::write(folder_.path() / "threat-data.key", key.pem().value().view());
        const auto bundle = folder_.path() / "bundle";
        std::string output;
        const std::string command = std::string(GW_BIN_DIR) + "/gw-threatdata make --key " +
                                    shellQuoted((folder_.path() / "threat-data.key").string()) + " --lists " +
                                    shellQuoted(std::string(GW_DATA_DIR) + "/threat-lists") + " --out " +
                                    shellQuoted(bundle.string()) + " 2>&1";
        if (runCommand(command, output) != 0) {
            ADD_FAILURE() << output;
            return nullptr;
        }
        const nlohmann::json extra = {
            {"threat_data", {{"bundle", bundle.string()}, {"public_key", Base64::encode(key.publicKey())}}},
            {"connections", {{"total", 4096}, {"per_caller", 64}}}};
        auto site = std::make_unique<ServiceProgram>(ServiceKind::site, true, folder_.path(), authority_, extra);
        if (!site->start()) return nullptr;
        return site;
    }

    TemporaryFolder folder_;
    TestCertificateAuthority authority_;
    std::filesystem::path caFile_;
};

std::string fileRequest(bool close) {
    return std::string("GET /threat-data/") + largestFile + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n";
}

// `count` TLS connections from 50 callers each, opened in turn, each sending `request` at once;
// those the service refused are left out.
std::vector<std::unique_ptr<RawConnection>> openMany(int port, const std::filesystem::path& ca, std::size_t count,
                                                     int sourceBlock, const std::string& request = {}) {
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string source =
            "127." + std::to_string(sourceBlock) + "." + std::to_string(i / 50 / 250) + "." + std::to_string(1 + i / 50 % 250);
        auto connection = RawConnection::open(port, source, ca, true, 30s);
        if (connection && (request.empty() || connection->write(request))) connections.push_back(std::move(connection));
    }
    return connections;
}

std::size_t logged(const ServiceProgram& service, const std::string& line) {
    const std::string log = service.log();
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
}

TEST_F(ServicesHttpService, AFloodLeavesNoMemoryBehind) {
    const auto site = siteWithThreatData();
    ASSERT_TRUE(site);
    // The file as one caller reads it, whole; then the site's size at rest.
    std::size_t fileBytes = 0;
    for (int i = 0; i < 3; ++i) {
        const auto connection = RawConnection::open(site->port(), "127.0.0.1", caFile_);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->write(fileRequest(true)));
        const auto& answers = connection->readAnswers(1);
        ASSERT_EQ(answers.complete, 1u) << site->log();
        ASSERT_EQ(answers.answers[0].status, 200) << site->log();
        fileBytes = answers.answers[0].body.size();
    }
    ASSERT_GT(fileBytes, MiB);
    const std::size_t rest = site->residentBytes();
    ASSERT_GT(rest, 0u);
    // What gives the memory back: the allocator's own threads, which purge freed pages as they age
    // (with its settings misread, jemalloc would start none and say so only on standard error).
    EXPECT_FALSE(site->threadsNamed("jemalloc_bg_thd").empty()) << site->log();

    // Rounds of idle TLS connections, each round closed by its callers: what they held comes back.
    for (int round = 0; round < 2; ++round) {
        auto idle = openMany(site->port(), caFile_, 1000, 20 + round);
        EXPECT_GT(idle.size(), 900u);
        idle.clear();
        EXPECT_TRUE(waitUntil([&] { return site->residentBytes() < rest + 16 * MiB; }, 30s))
            << "round " << round << ": from " << rest / MiB << " MiB at rest to " << site->residentBytes() / MiB
            << " MiB after its idle connections closed";
    }

    // Callers that each ask for the file and read nothing: one copy of it serves them all.
    {
        std::ofstream("/proc/" + std::to_string(site->pid()) + "/clear_refs") << "5";  // the peak starts here
    }
    const std::size_t before = logged(*site, fileLogged);
    auto takers = openMany(site->port(), caFile_, 600, 30, fileRequest(false));
    EXPECT_GT(takers.size(), 500u);
    EXPECT_TRUE(waitUntil([&] { return logged(*site, fileLogged) >= before + takers.size(); }, 60s));
    const std::size_t peak = std::max(site->peakResidentBytes(), site->residentBytes());
    EXPECT_LT(peak, rest + 160 * MiB) << takers.size() << " callers of a " << fileBytes << "-byte file took the site from "
                                      << rest / MiB << " MiB to " << peak / MiB << " MiB";
    takers.clear();
    EXPECT_TRUE(waitUntil([&] { return site->residentBytes() < rest + 16 * MiB; }, 30s))
        << "from " << rest / MiB << " MiB at rest to " << site->residentBytes() / MiB
        << " MiB after its callers left";
}

// Reads one answer at a steady pace: one read (16 KiB at most) every `pause`.
RawAnswerReader& readSteadily(RawConnection& connection, RawAnswerReader& reader, std::chrono::milliseconds pause) {
    while (reader.complete < 1) {
        const auto bytes = connection.read();
        if (!bytes || !reader.feed(*bytes)) break;
        std::this_thread::sleep_for(pause);
    }
    return reader;
}

TEST_F(ServicesHttpService, ASteadyReaderGetsTheWholeAnswerHoweverLongItTakes) {
    // 4 MiB read 16 KiB at a time every 25 ms: about 6 s, three times the write deadline.
    std::string bytes(4 * MiB, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
    const auto file = std::make_shared<const std::string>(std::move(bytes));
    // More than the system's buffers on both sides can hold (a send buffer grows to 4 MiB here).
    const auto large = std::make_shared<const std::string>(16 * MiB, 'z');
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "over TLS" : "in plain HTTP");
        services::HttpService::Settings settings;
        settings.writeDeadline = 2s;
        if (tls) {
            const auto issued = authority_.issueServerCertificate({"localhost"}, {"127.0.0.1"});
            settings.tls = services::HttpService::TLS{folder_.write("cert.pem", issued.certificatePEM),
                                                      folder_.write("key.pem", issued.privateKeyPEM, 0600)};
        }
        settings.connectionsPerCaller = 1;
        services::HttpService service(settings);
        service.get("/file", [file](const services::HttpRequest&) {
            return services::HttpAnswer::shared(200, "application/octet-stream", file);
        });
        service.get("/large", [large](const services::HttpRequest&) {
            return services::HttpAnswer::shared(200, "application/octet-stream", large);
        });
        service.get("/ping", [](const services::HttpRequest&) { return services::HttpAnswer::json(200, "{}"); });
        service.start();
        const auto connection =
            RawConnection::open(service.port(), "127.0.0.1", tls ? std::optional(caFile_) : std::nullopt);
        ASSERT_TRUE(connection);
        // A small window: the kernel's buffers hold little of the answer for the reader.
        const int window = 64 * 1024;
        ::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        const auto started = Clock::now();
        ASSERT_TRUE(connection->write("GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        RawAnswerReader reader;
        readSteadily(*connection, reader, 25ms);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_EQ(reader.complete, 1u) << reader.answers.size() << " answers begun, "
                                       << (reader.answers.empty() ? 0 : reader.answers[0].body.size())
                                       << " bytes read in " << seconds << " s";
        EXPECT_EQ(reader.answers[0].status, 200);
        EXPECT_TRUE(reader.answers[0].body == *file);
        EXPECT_GT(seconds, 2.0);  // the reader took longer than the deadline
        // One that stops reading still meets it. The end of the stream waits behind what the
        // service had queued, which the caller does not read, so the service's letting go is seen
        // by the one connection this caller may hold being free again; what was queued then ends
        // short of the answer.
        ASSERT_TRUE(connection->write("GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const auto anotherIsAnswered = [&] {
            const auto another = RawConnection::open(service.port(), "127.0.0.1",
                                                     tls ? std::optional(caFile_) : std::nullopt, true, 5s);
            return another && another->write("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") &&
                   another->readAnswers(1).complete == 1;
        };
        EXPECT_TRUE(waitUntil(anotherIsAnswered, 30s));
        RawAnswerReader rest;
        while (const auto more = connection->read()) {
            if (!rest.feed(*more)) break;
        }
        EXPECT_EQ(rest.complete, 0u);
        service.stop();
    }
}

// Reads from a connection until `text` has come (or the stream ends); what came.
std::string readUntil(RawConnection& connection, std::string_view text) {
    std::string got;
    while (got.find(text) == std::string::npos) {
        const auto bytes = connection.read();
        if (!bytes) break;
        got += *bytes;
    }
    return got;
}

TEST_F(ServicesHttpService, BodiesAndAnswersWaitOnlyWithinTheQueuedBytes) {
    services::HttpService::Settings settings;
    settings.queuedBytes = 16 * MiB;
    settings.queuedBytesPerCaller = 16 * MiB;  // one caller may take it all here
    services::HttpService service(settings);
    // Each body is held until the test lets its handler answer.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    bool answering = false;
    service.post("/upload", 10 * MiB, [&](const services::HttpRequest& request) {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait(lock, [&] { return answering; });
        return services::HttpAnswer::json(200, "{\"bytes\":" + std::to_string(request.body.size()) + "}");
    });
    const std::string large(10 * MiB, ' ');
    service.get("/large", [&large](const services::HttpRequest&) { return services::HttpAnswer::json(200, large); });
    service.start();
    const auto open = [&](std::chrono::milliseconds patience = 30s) {
        return RawConnection::open(service.port(), "127.0.0.1", std::nullopt, true, patience);
    };
    const auto answer = [&] {
        std::lock_guard lock(mutex);
        answering = true;
        changed.notify_all();
    };

    // Two bodies of 8 MiB, read and waiting for their answers, hold their room: a third has none.
    const std::string head =
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(8 * MiB) + "\r\n\r\n";
    const std::string body(8 * MiB, 'b');
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    for (auto* connection : {first.get(), second.get()}) ASSERT_TRUE(connection->write(head + body));
    {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, 20s, [&] { return arrived == 2; })) {
            lock.unlock();
            answer();
            FAIL() << "the bodies did not arrive";
        }
    }
    // A third's first byte (a head alone takes nothing): 503 when there is no room, else nothing
    // while it waits for the rest of its body.
    const auto third = [&] {
        const auto connection = open(1s);
        if (!connection || !connection->write(head + "b")) return 0;
        const auto& answers = connection->readAnswers(1);
        return answers.complete == 1 ? answers.answers[0].status : 0;
    };
    EXPECT_EQ(third(), 503);
    // Once the bodies are answered, their room is free again.
    answer();
    ASSERT_EQ(first->readAnswers(1).answers.at(0).status, 200);
    ASSERT_EQ(second->readAnswers(1).answers.at(0).status, 200);
    EXPECT_EQ(third(), 0);

    // A large answer that its caller does not read holds its room; another has none beside it.
    const auto unread = open();
    ASSERT_TRUE(unread && unread->write("GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(readUntil(*unread, " 200 ").find(" 200 "), std::string::npos);
    {
        const auto another = open();
        ASSERT_TRUE(another && another->write("GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(another->readAnswers(1).answers.at(0).status, 503);
    }
}

}  // namespace
}  // namespace gw::test
