// The HTTP front of the real programs, glintwatch-site and glintwatch-scanner, against callers
// that are slow, idle, greedy or in a hurry, through real sockets: over TLS and in plain HTTP as
// behind a reverse proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/services/common/RawConnection.h"
#include "tests/services/common/ServicePrograms.h"

namespace gw::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MiB = 1024 * 1024;

struct Case {
    ServiceKind kind;
    bool tls;
};
const Case everyFront[] = {
    {ServiceKind::site, true}, {ServiceKind::site, false}, {ServiceKind::scanner, true}};

// A route of the service that takes a body, and its limit.
std::pair<std::string, std::size_t> boundedRoute(ServiceKind kind) {
    return kind == ServiceKind::site ? std::pair<std::string, std::size_t>{"/api/v1/report", 512 * 1024}
                                     : std::pair<std::string, std::size_t>{"/v1/jobs", 65'536};
}

class ServicesHttpService : public ::testing::Test {
protected:
    void SetUp() override {
        test::raiseOpenFileLimit();
        caFile_ = folder_.write("ca.pem", authority_.certificatePEM(), 0644);
    }

    std::unique_ptr<ServiceProgram> started(const Case& c) {
        auto service = std::make_unique<ServiceProgram>(c.kind, c.tls, folder_.path(), authority_);
        if (!service->start()) return nullptr;
        return service;
    }

    std::optional<std::filesystem::path> ca(const ServiceProgram& service) const {
        return service.tls() ? std::optional(caFile_) : std::nullopt;
    }

    // One request on a connection of its own, as a caller in no hurry makes it: its status, or 0
    // (also when a step of it waited longer than `patience`).
    int request(const ServiceProgram& service, const std::string& head,
                std::chrono::milliseconds patience = 30s) const {
        const auto connection = RawConnection::open(service.port(), "127.0.0.1", ca(service), true, patience);
        if (!connection || !connection->write(head)) return 0;
        auto& answers = connection->readAnswers(1);
        return answers.complete == 1 ? answers.answers[0].status : 0;
    }

    TemporaryFolder folder_;
    TestCertificateAuthority authority_;
    std::filesystem::path caFile_;
};

// Callers that hold connections and send little or nothing, each opening its connection again as
// soon as the service closes it, on a thread of their own.
class SlowCallers {
public:
    SlowCallers(const ServiceProgram& service, std::optional<std::filesystem::path> ca)
        : service_(service), ca_(std::move(ca)) {}
    ~SlowCallers() { end(); }

    // 16 connections that send a byte every 3 seconds (half of them before the TLS handshake,
    // over TLS), 20 bodies that never end (half chunked to a path without a route, half at a
    // bounded route's limit, a little every half second) and 2,000 connections that send nothing.
    void begin() {
        const auto [route, limit] = boundedRoute(service_.kind());
        const std::string hello = ca_ ? RawConnection::clientHello() : std::string();
        for (int i = 0; i < 16; ++i) {
            const bool beforeTLS = ca_ && i % 2 == 0;
            callers_.push_back({beforeTLS ? Kind::rawDrip : Kind::drip, "127.0.2." + std::to_string(1 + i),
                                beforeTLS ? hello
                                          : "POST " + route +
                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                                "application/json\r\nContent-Length: 2\r\n\r\n{}",
                                nullptr, 0});
        }
        for (int i = 0; i < 20; ++i) {
            const bool chunked = i % 2 == 0;
            callers_.push_back(
                {chunked ? Kind::chunkedBody : Kind::body, "127.0.3." + std::to_string(1 + i),
                 chunked ? "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                         : "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(limit) + "\r\n\r\n",
                 nullptr, 0});
        }
        for (int i = 0; i < 2000; ++i)
            callers_.push_back({Kind::idle, "127.0.1." + std::to_string(1 + i / 50), "", nullptr, 0});
        // Those the service does not take within the time given to opening are tried again at
        // each tick (a service that takes no connection then fails the test in seconds).
        const auto until = Clock::now() + 5s;
        for (auto& caller : callers_) {
            if (Clock::now() >= until) break;
            open(caller);
        }
        thread_ = std::thread([this] { run(); });
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        callers_.clear();
    }

    // Connections the service closed, each opened again.
    std::size_t reopened() const { return reopened_; }

private:
    enum class Kind { idle, rawDrip, drip, chunkedBody, body };
    struct Caller {
        Kind kind;
        std::string source;
        std::string text;  // what it sends, from the start
        std::unique_ptr<RawConnection> connection;
        std::size_t sent = 0;
    };

    bool open(Caller& caller) {
        const bool tls = ca_ && caller.kind != Kind::idle && caller.kind != Kind::rawDrip;
        caller.connection =
            RawConnection::open(service_.port(), caller.source, tls ? ca_ : std::nullopt, true, 1s);
        caller.sent = 0;
        if (!caller.connection) return false;
        if (caller.kind == Kind::body || caller.kind == Kind::chunkedBody) {
            caller.sent = caller.text.size();
            return caller.connection->write(caller.text);
        }
        return true;
    }

    void run() {
        const std::string piece(512, 'a');
        const std::string chunk = "200\r\n" + piece + "\r\n";
        for (std::size_t tick = 1;; ++tick) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, 500ms, [this] { return ending_; })) return;
            }
            const auto opening = Clock::now() + 1s;
            for (auto& caller : callers_) {
                if (ending()) return;
                if (!caller.connection || caller.connection->closedByService()) {
                    if (caller.connection) ++reopened_;
                    caller.connection.reset();
                    if (Clock::now() >= opening || !open(caller)) continue;
                }
                switch (caller.kind) {
                    case Kind::idle:
                        break;
                    case Kind::rawDrip:
                    case Kind::drip:
                        if (tick % 6 == 0 && caller.sent < caller.text.size()) {
                            const std::string_view byte(&caller.text[caller.sent++], 1);
                            if (caller.kind == Kind::rawDrip)
                                caller.connection->writeRaw(byte);
                            else
                                caller.connection->write(byte);
                        }
                        break;
                    case Kind::chunkedBody:
                        caller.connection->write(chunk);
                        break;
                    case Kind::body:
                        caller.connection->write(piece);
                        break;
                }
            }
        }
    }

    const ServiceProgram& service_;
    const std::optional<std::filesystem::path> ca_;
    std::vector<Caller> callers_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    std::atomic<std::size_t> reopened_{0};

    bool ending() {
        std::lock_guard lock(mutex_);
        return ending_;
    }
};

TEST_F(ServicesHttpService, SlowAndIdleCallersNeverDelayOthers) {
    // Every front at once, each under its own attack, each with a caller in no hurry: one request
    // after another, each on a connection of its own, for longer than the idle and handshake
    // deadlines (so the idle callers meet them and come back) and long enough for every drip to
    // have sent a byte twice.
    struct Front {
        std::unique_ptr<ServiceProgram> service;
        std::unique_ptr<SlowCallers> slow;
        std::vector<double> seconds;
        std::string failure;
    };
    std::vector<Front> fronts;
    for (const Case& c : everyFront) {
        Front front;
        front.service = started(c);
        ASSERT_TRUE(front.service);
        fronts.push_back(std::move(front));
    }
    for (Front& front : fronts) {
        front.slow = std::make_unique<SlowCallers>(*front.service, ca(*front.service));
        front.slow->begin();
    }
    std::vector<std::thread> callers;
    for (Front& front : fronts) {
        callers.emplace_back([&front, this] {
            const auto until = Clock::now() + 7s;
            while (Clock::now() < until || front.seconds.size() < 50) {
                const auto started = Clock::now();
                const int status =
                    request(*front.service, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                            5s);
                front.seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
                if (status != 200) {
                    front.failure = "request " + std::to_string(front.seconds.size()) + " answered " +
                                    std::to_string(status) + " after " + std::to_string(front.seconds.back()) + " s";
                    return;
                }
            }
        });
    }
    for (auto& caller : callers) caller.join();
    for (Front& front : fronts) {
        SCOPED_TRACE(front.service->name());
        EXPECT_EQ(front.failure, "");
        EXPECT_GT(front.slow->reopened(), 0u);  // the deadlines closed slow connections meanwhile
        front.slow->end();
        std::sort(front.seconds.begin(), front.seconds.end());
        const double p99 = front.seconds[front.seconds.size() * 99 / 100];
        EXPECT_LT(p99, 1.0) << front.seconds.size() << " requests, slowest " << front.seconds.back() << " s";
    }
}

// Many connections at once, each sending what it sends as fast as the service takes it, up to a
// total well beyond the memory bound.
void sendAll(const ServiceProgram& service, const std::optional<std::filesystem::path>& ca,
             const std::string& source, const std::string& head, const std::string& piece, std::size_t total,
             const std::string& tail = {}) {
    const auto connection = RawConnection::open(service.port(), source, ca, true, 10s);
    if (!connection || !connection->write(head)) return;
    for (std::size_t sent = 0; sent < total; sent += piece.size()) {
        if (!connection->write(piece)) return;
    }
    if (!tail.empty()) connection->write(tail);
    connection->readAnswers(1);
}

TEST_F(ServicesHttpService, MemoryStaysBoundedWhateverIsSent) {
    for (const Case& c : everyFront) {
        const auto service = started(c);
        ASSERT_TRUE(service);
        SCOPED_TRACE(service->name());
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(request(*service, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 200);
        const std::size_t before = service->residentBytes();
        ASSERT_GT(before, 0u);
        {
            std::ofstream("/proc/" + std::to_string(service->pid()) + "/clear_refs")
                << "5";  // the peak starts again here
        }
        std::atomic<bool> attacking{true};
        std::atomic<std::size_t> peak{before};
        std::thread sampler([&] {
            while (attacking) {
                peak = std::max(peak.load(), service->residentBytes());
                std::this_thread::sleep_for(5ms);
            }
        });

        const auto [route, limit] = boundedRoute(c.kind);
        const std::string block(64 * 1024, 'a');
        std::string lines;
        for (int i = 0; i < 64; ++i) lines += "X-Filler: " + std::string(1000, 'h') + "\r\n";
        std::string manyHeaders = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 0; i < 100'000; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
        manyHeaders += "\r\n";
        const std::string chunk = "10000\r\n" + block + "\r\n";
        const std::vector<std::function<void(const std::string&)>> attacks = {
            // Bodies to paths with no route: stated, chunked, and with no length at all.
            [&](const std::string& from) {
                sendAll(*service, ca(*service), from,
                        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n", block,
                        48 * MiB);
            },
            [&](const std::string& from) {
                sendAll(*service, ca(*service), from,
                        "POST /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                        chunk, 48 * MiB);
            },
            [&](const std::string& from) {
                sendAll(*service, ca(*service), from, "POST /nowhere HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
                        block, 48 * MiB);
            },
            // A bounded route, chunked.
            [&](const std::string& from) {
                sendAll(
                    *service, ca(*service), from,
                    "POST " + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                    chunk, 48 * MiB);
            },
            // Header lines without end, and 100,000 of them in one request.
            [&](const std::string& from) {
                sendAll(*service, ca(*service), from, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n", lines,
                        48 * MiB);
            },
            [&](const std::string& from) { sendAll(*service, ca(*service), from, manyHeaders, "", 0); },
        };
        std::vector<std::thread> callers;
        for (std::size_t a = 0; a < attacks.size(); ++a) {
            for (int i = 0; i < 3; ++i) {
                callers.emplace_back(attacks[a],
                                     "127.0.4." + std::to_string(1 + a * 3 + static_cast<std::size_t>(i)));
            }
        }
        for (auto& caller : callers) caller.join();
        attacking = false;
        sampler.join();
        const std::size_t highest = std::max(peak.load(), service->peakResidentBytes());
        EXPECT_LT(highest, before + 64 * MiB)
            << "from " << before / MiB << " MiB to " << highest / MiB << " MiB";
        // It still serves, and gives the memory back.
        EXPECT_EQ(request(*service, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
                  200);
        EXPECT_TRUE(waitUntil([&] { return service->residentBytes() < before + 16 * MiB; }, 30s))
            << "from " << before / MiB << " MiB to " << service->residentBytes() / MiB << " MiB at rest";
    }
}

TEST_F(ServicesHttpService, PipelinedRequestsAreAllAnsweredInOrder) {
    for (const Case& c : everyFront) {
        const auto service = started(c);
        ASSERT_TRUE(service);
        SCOPED_TRACE(service->name());
        const bool site = c.kind == ServiceKind::site;
        // 1,000 GETs of three kinds of answer, and on the site five problem reports among them.
        std::string burst;
        std::vector<int> expected;
        const std::vector<std::pair<std::string, int>> gets =
            site ? std::vector<std::pair<std::string, int>>{{"/healthz", 200},
                                                            {"/", 200},
                                                            {"/no-such-page", 404}}
                 : std::vector<std::pair<std::string, int>>{{"/healthz", 200}, {"/no-such-page", 404}};
        for (int i = 0; i < 1000; ++i) {
            const auto& [path, status] = gets[static_cast<std::size_t>(i) % gets.size()];
            burst += "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            expected.push_back(status);
            if (site && i % 200 == 100) {
                const std::string report = nlohmann::json{
                    {"email", "a@b"},
                    {"description", "Pipelined report " + std::to_string(i)},
                    {"diagnostics", {{"app", "Glintwatch 0.1.0"}}},
                    {"log_tail", ""}}.dump();
                burst +=
                    "POST /api/v1/report HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "X-Forwarded-For: 192.0.2." +
                    std::to_string(i / 200 + 1) + "\r\nContent-Length: " + std::to_string(report.size()) +
                    "\r\n\r\n" + report;
                expected.push_back(200);
            }
        }
        const auto connection = RawConnection::open(service->port(), "127.0.0.1", ca(*service));
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->write(burst));  // in one write
        const auto& answers = connection->readAnswers(expected.size());
        ASSERT_EQ(answers.complete, expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(answers.answers[i].status, expected[i]) << "answer " << i;
            EXPECT_FALSE(answers.answers[i].closes) << "answer " << i;
        }
        if (site) {
            service->stop();
            std::string output;
            const std::string command = std::string(GW_BIN_DIR) + "/glintwatch-site --config " +
                                        service->configurationFile().string() + " reports list";
            FILE* pipe = ::popen(command.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            char buffer[4096];
            while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
            EXPECT_EQ(::pclose(pipe), 0);
            for (int i = 100; i < 1000; i += 200) {
                EXPECT_NE(output.find("Pipelined report " + std::to_string(i)), std::string::npos)
                    << i << "\n"
                    << output;
            }
        }
    }
}

}  // namespace
}  // namespace gw::test
