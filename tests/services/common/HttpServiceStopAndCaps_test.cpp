// The connection table and the service's ends: quiet connections give way at the overall cap, a
// stop ends within its deadline whatever the callers do, the listener takes no more sockets than
// its lanes can admit, and no connection ends under the table's locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <thread>

#include "services/common/ConnectionCaps.h"
#include "services/common/HttpConnection.h"
#include "services/common/TableLock.h"
#include "tests/services/common/HttpServiceFixture.h"
#include "tests/services/common/LoopbackSockets.h"
#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string healthz = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The connections waiting in the system's queue of the listening socket on `port` (its accept
// queue), as the system reports them.
std::size_t waitingToBeAccepted(int port) {
    for (const test::LoopbackSocket& socket : test::loopbackSockets())
        if (socket.listening && socket.localPort == port) return socket.waiting;
    return 0;
}

std::size_t openFiles() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// At the overall cap, a connection that has sent nothing of a request, or whose request stopped
// coming, or waits between requests, gives way to a new one, the one quiet the longest first; a connection whose request is being
// worked on never does. Only connections at work hold the table, however many sit silent.
TEST_F(ServicesHttpService, SilentConnectionsGiveWayAtTheCap) {
    auto settings = tlsSettings();
    settings.connectionLimit = 6;
    settings.connectionsPerCaller = 4;
    settings.threadsPerCaller = 4;
    settings.ioThreads = 1;  // one lane: the connections are taken up in the order they come
    HttpService service(settings);
    Gate gate;
    service.get("/held", [&](const HttpRequest& request) { return gate.pass(request); });
    service.start();
    const auto open = [&](const std::string& from, bool tls = true) {
        return test::RawConnection::open(service.port(), from, tls ? std::optional(caFile()) : std::nullopt, tls, 10s);
    };
    auto working = open("127.0.7.1");
    ASSERT_TRUE(working && working->write("GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(test::waitUntil([&] { return gate.waiting == 1; }));
    // Five quiet ones, oldest first: after the handshake; between requests; before the TLS hello;
    // in the middle of a request's header; and after the handshake again.
    std::vector<std::unique_ptr<test::RawConnection>> quiet;
    quiet.push_back(open("127.0.7.2"));
    quiet.push_back(open("127.0.7.2"));
    ASSERT_TRUE(quiet.back() && quiet.back()->write(healthz));
    ASSERT_EQ(quiet.back()->readAnswers(1).answers.at(0).status, 200);
    quiet.push_back(open("127.0.7.3", false));
    quiet.push_back(open("127.0.7.3"));
    ASSERT_TRUE(quiet.back() && quiet.back()->write("GET /healthz HTTP/1.1\r\nHo"));
    const auto headerStopped = std::chrono::steady_clock::now();
    quiet.push_back(open("127.0.7.4"));
    for (const auto& connection : quiet) ASSERT_TRUE(connection);
    // A header that is coming is at work; one whose bytes stopped coming (25 of them are worth an
    // eighth of a second at the floor rate) is quiet.
    std::this_thread::sleep_until(headerStopped + 500ms);
    // Each new caller is served, and a quiet one makes room for it, one at a time, the one quiet the
    // longest first. (Which of those that went quiet within a moment of each other is older is
    // the lane's to say.)
    const auto closedCount = [&] {
        return static_cast<std::size_t>(std::count_if(quiet.begin(), quiet.end(),
                                                      [](const auto& connection) { return connection->closedByService(); }));
    };
    std::vector<std::unique_ptr<test::RawConnection>> newcomers;
    for (std::size_t i = 0; i < quiet.size(); ++i) {
        newcomers.push_back(open("127.0.8." + std::to_string(1 + i)));
        ASSERT_TRUE(newcomers.back()) << "new caller " << i << " was refused";
        ASSERT_TRUE(newcomers.back()->write(healthz));
        ASSERT_EQ(newcomers.back()->readAnswers(1).answers.at(0).status, 200);
        EXPECT_TRUE(test::waitUntil([&] { return closedCount() >= i + 1; }, 5s));
        EXPECT_EQ(closedCount(), i + 1) << "after new caller " << i;
        if (i == 0) {
            EXPECT_TRUE(quiet.front()->closedByService());
        }
    }
    // The next one takes the place of the first new caller, now quiet between requests, never that
    // of the connection at work, which is answered.
    auto last = open("127.0.8.9");
    ASSERT_TRUE(last && last->write(healthz));
    EXPECT_EQ(last->readAnswers(1).answers.at(0).status, 200);
    EXPECT_TRUE(closedWhile(*newcomers.front(), 20ms, [] {}));
    EXPECT_FALSE(working->closedByService());
    gate.open();
    EXPECT_EQ(working->readAnswers(1).answers.at(0).status, 200);
    service.stop();
    for (const auto& line : lines()) EXPECT_EQ(line.find("refused at the caps"), std::string::npos) << line;
}

// At the cap, a crowd makes room out of its own connections: a caller with one connection, still
// in its handshake and quiet longer than any of the crowd's, is passed over for the crowd's, on
// whichever lane they are.
TEST_F(ServicesHttpService, ACrowdMakesRoomOutOfItsOwnConnections) {
    auto settings = tlsSettings();
    settings.connectionLimit = 8;
    settings.connectionsPerCaller = 6;
    settings.ioThreads = 2;
    HttpService service(settings);
    service.start();
    const auto open = [&](const std::string& from, bool tls = true) {
        return test::RawConnection::open(service.port(), from, tls ? std::optional(caFile()) : std::nullopt, tls, 10s);
    };
    // The lone caller's hello has begun and stalled; another has one connection between requests.
    const std::string hello = test::RawConnection::clientHello();
    auto lone = open("127.0.10.1", false);
    ASSERT_TRUE(lone && lone->writeRaw(hello.substr(0, 5)));
    auto between = open("127.0.10.2");
    ASSERT_TRUE(between && between->write(healthz));
    ASSERT_EQ(between->readAnswers(1).answers.at(0).status, 200);
    std::vector<std::unique_ptr<test::RawConnection>> crowd;
    for (int i = 0; i < 6; ++i) {
        crowd.push_back(open("127.0.10.3", i % 2 == 0));
        ASSERT_TRUE(crowd.back());
    }
    const auto crowdClosed = [&] {
        return static_cast<std::size_t>(
            std::count_if(crowd.begin(), crowd.end(), [](const auto& connection) { return connection->closedByService(); }));
    };
    // Four new callers, each served: each takes the place of one of the crowd's, never the lone
    // caller's nor the one between requests, until the crowd holds no more than they do.
    std::vector<std::unique_ptr<test::RawConnection>> newcomers;
    for (std::size_t i = 0; i < 4; ++i) {
        newcomers.push_back(open("127.0.11." + std::to_string(1 + i)));
        ASSERT_TRUE(newcomers.back()) << "new caller " << i << " was refused";
        ASSERT_TRUE(newcomers.back()->write(healthz));
        ASSERT_EQ(newcomers.back()->readAnswers(1).answers.at(0).status, 200);
        EXPECT_TRUE(test::waitUntil([&] { return crowdClosed() >= i + 1; }, 5s)) << "after new caller " << i;
    }
    EXPECT_EQ(crowdClosed(), 4u);
    EXPECT_FALSE(lone->closedByService());
    EXPECT_FALSE(between->closedByService());
    // The lone caller's handshake goes on where it stalled: the service's hello comes back.
    ASSERT_TRUE(lone->writeRaw(hello.substr(5)));
    const auto answer = lone->read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at(0), '\x16');  // a handshake record
    service.stop();
}

// A stop ends within its deadline, and a little more for cutting, whatever the callers do: a
// reader too slow for its answer, one that reads nothing, silent connections with and without TLS,
// requests half sent, and a handler that does not return until after the stop.
TEST_F(ServicesHttpService, AStopEndsWithinItsBoundWhateverCallersDo) {
    auto settings = tlsSettings();
    settings.ioThreads = 2;
    const auto bound = HttpService::Settings{}.stopDeadline + 2s;
    HttpService service(settings);
    const auto large = std::make_shared<const std::string>(16 * 1024 * 1024, 'x');
    service.get("/large", [&](const HttpRequest&) { return HttpAnswer::shared(200, "text/plain", large); },
                HttpService::Runs::atOnce);
    Gate gate;
    service.get("/held", [&](const HttpRequest& request) { return gate.pass(request); });
    service.start();
    const auto open = [&](const std::string& from, bool tls = true) {
        return test::RawConnection::open(service.port(), from, tls ? std::optional(caFile()) : std::nullopt, tls, 30s);
    };
    const auto large_request = "GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    auto slowReader = open("127.0.9.1");
    auto nonReader = open("127.0.9.2");
    ASSERT_TRUE(slowReader && slowReader->write(large_request));
    ASSERT_TRUE(nonReader && nonReader->write(large_request));
    // 16 KiB every tenth of a second: progress, but some 100 s for the whole answer.
    // Once the stop has returned, it reads what reached it at once, to the end of the stream.
    std::atomic<std::size_t> slowlyRead{0};
    std::atomic<bool> hurry{false};
    std::thread reading([&] {
        while (const auto bytes = slowReader->read()) {
            slowlyRead += bytes->size();
            if (!hurry) std::this_thread::sleep_for(100ms);
        }
    });
    auto held = open("127.0.9.3");
    ASSERT_TRUE(held && held->write("GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::vector<std::unique_ptr<test::RawConnection>> others;
    others.push_back(open("127.0.9.4", false));  // before its TLS hello
    others.push_back(open("127.0.9.4"));         // after its handshake
    others.push_back(open("127.0.9.5"));
    ASSERT_TRUE(others.back() && others.back()->write("GET /healthz HTTP/1.1\r\nHost: 12"));
    others.push_back(open("127.0.9.5"));
    ASSERT_TRUE(others.back() &&
                others.back()->write("POST /held HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc"));
    for (const auto& connection : others) ASSERT_TRUE(connection);
    ASSERT_TRUE(test::waitUntil([&] { return gate.waiting == 1 && slowlyRead > 0; }));

    const auto stopAt = Clock::now();
    auto stopped = std::async(std::launch::async, [&] {
        service.stop();
        return Clock::now() - stopAt;
    });
    const bool inTime = stopped.wait_for(bound + 10s) == std::future_status::ready;
    gate.open();  // lets the handler end, after the stop when it ended in time
    const auto took = stopped.get();
    hurry = true;
    EXPECT_TRUE(inTime);
    std::cout << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_LT(took, bound) << "the stop took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Whatever was under way was cut: the slow reader has its connection closed before its answer.
    reading.join();
    EXPECT_LT(slowlyRead, large->size());
    for (const auto& connection : others) EXPECT_TRUE(closedWhile(*connection, 20ms, [] {}, 5s));
}

// At the cap, a crowd whose connections all come back at once (here while its lane is busy, so
// that each of them is admitted before any connection that gave way to one has closed) takes no
// room from a new caller: the crowd's callers hold as many as each other and are refused, and the
// new caller, who holds none, takes the place of one of their quiet connections and is answered.
TEST_F(ServicesHttpService, NewcomersAreAdmittedWhileACrowdReconnects) {
    HttpService::Settings settings;
    settings.ioThreads = 1;  // one lane: its steps run in the order they come
    settings.connectionLimit = 9;
    settings.connectionsPerCaller = 100;
    HttpService service(settings);
    Gate gate;
    service.get("/hold-the-lane", [&](const HttpRequest& request) { return gate.pass(request); },
                HttpService::Runs::atOnce);
    service.start();
    const auto open = [&](const std::string& from) {
        return test::RawConnection::open(service.port(), from, std::nullopt, false, 10s);
    };
    // Two of the crowd's callers hold four connections each, quiet between requests.
    std::vector<std::unique_ptr<test::RawConnection>> crowd;
    for (int i = 0; i < 8; ++i) {
        crowd.push_back(open(i % 2 == 0 ? "127.0.16.1" : "127.0.16.2"));
        ASSERT_TRUE(crowd.back() && crowd.back()->write(healthz));
        ASSERT_EQ(crowd.back()->readAnswers(1).answers.at(0).status, 200);
    }
    auto holding = open("127.0.16.3");
    ASSERT_TRUE(holding && holding->write("GET /hold-the-lane HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(test::waitUntil([&] { return gate.waiting == 1; }));
    // The crowd comes back with as many connections again as the listener takes before the lane
    // admits them, and then a new caller comes, whose socket waits to be accepted behind them.
    std::vector<std::unique_ptr<test::RawConnection>> again;
    for (std::size_t i = 0; i < ConnectionCaps::accepting; ++i) {
        again.push_back(open(i % 2 == 0 ? "127.0.16.1" : "127.0.16.2"));
        ASSERT_TRUE(again.back());
    }
    auto newcomer = open("127.0.17.1");
    ASSERT_TRUE(newcomer);
    ASSERT_TRUE(test::waitUntil([&] { return waitingToBeAccepted(service.port()) == 1; }, 10s))
        << waitingToBeAccepted(service.port()) << " wait to be accepted";
    gate.open();
    EXPECT_EQ(holding->readAnswers(1).answers.at(0).status, 200);
    ASSERT_TRUE(newcomer->write(healthz)) << "the new caller was refused";
    const auto& answered = newcomer->readAnswers(1);
    ASSERT_EQ(answered.complete, 1u) << "the new caller was refused";
    EXPECT_EQ(answered.answers.at(0).status, 200);
    // It took the place of one of the crowd's; the crowd's that came back took none.
    EXPECT_TRUE(test::waitUntil([&] {
        return std::count_if(crowd.begin(), crowd.end(), [](const auto& one) { return one->closedByService(); }) == 1;
    }));
    for (const auto& one : again) EXPECT_TRUE(closedWhile(*one, 20ms, [] {}, 5s));
    EXPECT_EQ(std::count_if(crowd.begin(), crowd.end(), [](const auto& one) { return one->closedByService(); }), 1);
    service.stop();
}

// A stop that cuts a connection at its deadline, with no work on the pools, says so and no more:
// the pools' idle threads end with it, however late past the deadline they are told.
TEST_F(ServicesHttpService, AStopThatCutsAConnectionLeavesNoPoolThreadBehind) {
    auto settings = tlsSettings();
    settings.stopDeadline = 300ms;
    HttpService service(settings);
    const auto large = std::make_shared<const std::string>(16 * 1024 * 1024, 'x');
    service.get("/large", [&](const HttpRequest&) { return HttpAnswer::shared(200, "text/plain", large); },
                HttpService::Runs::atOnce);
    service.start();
    // A caller that reads nothing of a large answer keeps its connection past the deadline.
    auto nonReader = test::RawConnection::open(service.port(), "127.0.18.1", caFile());
    ASSERT_TRUE(nonReader && nonReader->write("GET /large HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto some = nonReader->read();
    ASSERT_TRUE(some);
    service.stop();
    const auto said = [&](const std::string& words) {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.find(words) != std::string::npos; });
    };
    EXPECT_TRUE(said("connections still open at the stop's deadline are cut"));
    for (const auto& line : lines()) EXPECT_EQ(line.find("still busy"), std::string::npos) << line;
}

// The listener accepts only while few sockets wait to be admitted on their lanes: with the one lane
// held up, further connections wait in the system's queue of the listening socket, the process's
// open files stay where they were, and all are taken up once the lane goes on.
TEST_F(ServicesHttpService, TheListenerAcceptsOnlyWhileFewSocketsWaitForTheirLanes) {
    constexpr std::size_t connecting = 400;
    test::raiseOpenFileLimit();
    HttpService::Settings settings;
    settings.ioThreads = 1;
    HttpService service(settings);
    Gate gate;
    service.get("/hold-the-lane", [&](const HttpRequest& request) { return gate.pass(request); },
                HttpService::Runs::atOnce);
    service.start();
    const auto open = [&](const std::string& from) {
        return test::RawConnection::open(service.port(), from, std::nullopt, false, 10s);
    };
    auto holding = open("127.0.10.1");
    ASSERT_TRUE(holding && holding->write("GET /hold-the-lane HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(test::waitUntil([&] { return gate.waiting == 1; }));
    const std::size_t filesBefore = openFiles();
    std::vector<std::unique_ptr<test::RawConnection>> callers;
    for (std::size_t i = 0; i < connecting; ++i) {
        callers.push_back(open("127.0.11." + std::to_string(1 + i / 50)));
        ASSERT_TRUE(callers.back());
    }
    EXPECT_TRUE(test::waitUntil(
        [&] { return waitingToBeAccepted(service.port()) >= connecting - ConnectionCaps::accepting; }, 10s))
        << waitingToBeAccepted(service.port()) << " of " << connecting << " wait to be accepted";
    EXPECT_LE(openFiles(), filesBefore + connecting + ConnectionCaps::accepting + 8);
    gate.open();
    EXPECT_EQ(holding->readAnswers(1).answers.at(0).status, 200);
    EXPECT_TRUE(test::waitUntil([&] { return waitingToBeAccepted(service.port()) == 0; }));
    auto later = open("127.0.12.1");
    ASSERT_TRUE(later && later->write(healthz));
    EXPECT_EQ(later->readAnswers(1).answers.at(0).status, 200);
    service.stop();
}

// A connection made as the service makes one, on a lane the test runs itself, whose caller has
// left: once made, the test's reference to it is its last.
class LastReference final : public HttpConnectionHost {
public:
    LastReference() : HttpConnectionHost(settings_) {
        namespace net = boost::asio;
        net::ip::tcp::acceptor acceptor(lane_, {net::ip::make_address("127.0.0.1"), 0});
        net::ip::tcp::socket caller(lane_);
        caller.connect(acceptor.local_endpoint());
        HttpConnection::Socket socket(lane_.get_executor());
        acceptor.accept(socket);
        HttpConnection::serve(std::move(socket), *this, nullptr, std::move(*caps_.admit("127.0.0.1")), "127.0.0.1");
        caller.close();
        lane_.run();  // it finds its caller gone and closes
    }

    ConnectionCaps& caps() { return caps_; }
    Route route(std::string_view, std::string_view) const override { return {}; }
    HttpAnswer errorAnswer(int status) const override { return HttpAnswer::json(status, "{}"); }
    bool runWaiting(Route::Runs, std::string_view, HttpServingThreads::Turn, std::function<void()>,
                    const HttpServingThreads::Executor&) override {
        return false;
    }
    ByteBudget& queuedBytes() override { return budget_; }
    bool stopping() const override { return false; }
    void opened(const std::shared_ptr<HttpConnection>& made, const std::string&) override { connection = made; }
    void closed(HttpConnection*) override {}

private:
    HttpService::Settings settings_;
    ConnectionCaps caps_{1, 1};
    ByteBudget budget_{1 << 20};
    boost::asio::io_context lane_{1};

public:
    std::shared_ptr<HttpConnection> connection;  // last: it ends before what it calls back into
};

// A connection that ends on a thread holding the caps' lock or a lane table's, or a strong
// reference made from a table there, fails at once with a line naming the lock order, in every
// build, whether or not the timing would have let it wait on itself. And the service, with
// newcomers taking the places of quiet connections (made and not yet made) on every lane as fast
// as four callers at once come, does neither.
TEST_F(ServicesHttpService, AConnectionThatDiesUnderATableLockFailsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* ends = "a connection ends while its thread holds the connection caps. or a lane table.s lock, "
                       "against the lock order";
    {
        // The caps tell a connection to give way once their lock is let go: there, its last
        // reference may go.
        LastReference made;
        ConnectionCaps caps(1, 1);
        auto held = caps.admit("127.0.0.2");
        ASSERT_TRUE(held);
        held->whenToGiveWay([&] { made.connection.reset(); });
        EXPECT_TRUE(caps.admit("127.0.0.3"));
        EXPECT_FALSE(made.connection);
    }
    EXPECT_DEATH(
        {
            LastReference made;
            std::mutex table;
            TableLock lock(table);
            made.connection.reset();
        },
        ends);
    EXPECT_DEATH(
        {
            LastReference made;
            const TableReference<HttpConnection> entry(made.connection);
            std::mutex table;
            TableLock lock(table);
            (void)entry.lock();
        },
        "a strong reference to a connection is taken while its thread holds");

    auto settings = tlsSettings();
    settings.connectionLimit = 16;
    settings.connectionsPerCaller = 16;
    settings.ioThreads = 4;
    HttpService service(settings);
    service.start();
    const auto open = [&](const std::string& from, bool handshake = true) {
        return test::RawConnection::open(service.port(), from, caFile(), handshake, 10s);
    };
    std::vector<std::unique_ptr<test::RawConnection>> crowd;
    for (int i = 0; i < 16; ++i) {
        crowd.push_back(open("127.0.13.1", i % 2 == 0));  // half before their hello
        ASSERT_TRUE(crowd.back());
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            std::vector<std::unique_ptr<test::RawConnection>> kept;  // quiet once answered
            for (int i = 0; i < 50; ++i) {
                auto connection = open("127.0.14." + std::to_string(1 + t * 50 + i));
                if (connection && connection->write(healthz) && connection->readAnswers(1).complete == 1 &&
                    connection->readAnswers(1).answers[0].status == 200)
                    ++answered;
                kept.push_back(std::move(connection));
            }
        });
    }
    for (auto& caller : callers) caller.join();
    std::cout << answered << " of 200 newcomers answered at the cap\n";
    // Each newcomer took a quiet connection's place (the crowd's first, then those of newcomers
    // answered before it), never that of one whose handshake or request was under way; 99 in 100
    // at least (a handshake that a loaded machine holds past a second counts as stalled).
    EXPECT_GE(answered.load(), 198);
    auto last = open("127.0.15.1");
    ASSERT_TRUE(last && last->write(healthz));
    EXPECT_EQ(last->readAnswers(1).answers.at(0).status, 200);
    service.stop();
}

}  // namespace
}  // namespace gw::services
