// Rules meant for attackers against honest callers: an upload that is coming keeps its connection
// at the cap however many newcomers reconnect, a slow link's report earns the time it needs, and
// bodies held just above the floor rate keep no room they will never use. The service in this
// process, in plain HTTP, with raw connections from addresses of the test's choosing.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/AnswerHeads.h"
#include "tests/services/common/PacedReports.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/TricklingCrowd.h"
#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t KiB = 1024;
using test::reportHead;
using test::Reports;
using test::sendAtPace;

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers time is theirs as much as the service's: a bound there is looser, and still
// well short of what a caller that waited behind the crowd waits.
constexpr auto storedWithin = 3s;
#else
constexpr auto storedWithin = 1s;
#endif

class ServicesHttpService : public ::testing::Test {
protected:
    void SetUp() override {
        test::raiseOpenFileLimit();
        ServiceLog::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    void TearDown() override { ServiceLog::setSink({}); }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Plain HTTP and the service's own deadlines and budget.
    static HttpService::Settings settings() {
        HttpService::Settings settings;
        settings.workers = 4;
        settings.stopDeadline = 1s;
        return settings;
    }

    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Many addresses, one connection each, reconnecting as soon as the service closes theirs, and
// sending nothing: at the cap, each new one takes the place of a quiet one.
class ReconnectingCrowd {
public:
    ReconnectingCrowd(int port, int addresses) : port_(port) {
        for (int i = 0; i < addresses; ++i)
            sources_.push_back("127.21." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
        thread_ = std::thread([this] { run(); });
    }
    ~ReconnectingCrowd() { stop(); }
    void stop() {
        going_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t opened() const { return opened_; }

private:
    void run() {
        std::vector<std::unique_ptr<test::RawConnection>> held(sources_.size());
        while (going_) {
            std::vector<pollfd> watched;
            for (const auto& connection : held) watched.push_back({connection ? connection->fd() : -1, POLLRDHUP, 0});
            ::poll(watched.data(), watched.size(), 10);
            for (std::size_t i = 0; i < held.size() && going_; ++i) {
                if (held[i] && watched[i].revents == 0) continue;
                held[i] = test::RawConnection::open(port_, sources_[i], std::nullopt, true, 2s);
                if (held[i]) ++opened_;
            }
        }
    }

    const int port_;
    std::vector<std::string> sources_;
    std::atomic<bool> going_{true};
    std::atomic<std::size_t> opened_{0};
    std::thread thread_;
};

// At a cap of 64 connections, 600 addresses with one connection each reconnect as fast as they are
// closed. Honest reports come at 10 KB/s, 20 KB/s and 200 KB/s (each taking 2 to 4 s): each is
// stored. Fresh callers meanwhile are answered, 99 in 100 within a second of connecting. The
// connections that gave way are counted in one log line, not one each.
TEST_F(ServicesHttpService, ARequestThatIsComingNeverGivesWayToANewcomer) {
    auto capped = settings();
    capped.connectionLimit = 64;
    HttpService service(capped);
    Reports reports;
    reports.route(service);
    const int port = service.start();

    ReconnectingCrowd crowd(port, 600);
    ASSERT_TRUE(test::waitUntil([&] { return crowd.opened() >= 1'000; }, 60s)) << "the crowd reconnects";

    struct Upload {
        std::size_t size;
        std::size_t rate;
    };
    const Upload uploads[] = {{40'000, 10'000}, {40'000, 20'000}, {400'000, 200'000}};
    std::atomic<bool> uploading{true};
    std::vector<std::thread> uploaders;
    std::vector<std::vector<int>> statuses(std::size(uploads));
    for (std::size_t u = 0; u < std::size(uploads); ++u) {
        uploaders.emplace_back([&, u] {
            for (int again = 0; again < 2; ++again) {
                const std::string source = "127.23." + std::to_string(u) + "." + std::to_string(again + 1);
                statuses[u].push_back(sendAtPace(port, source, uploads[u].size, uploads[u].rate));
            }
        });
    }
    int fresh = 0;
    int answered = 0;
    int withinASecond = 0;
    Clock::duration slowest{};
    std::thread callers([&] {
        while (uploading || fresh < 100) {
            const std::string source = "127.22." + std::to_string(fresh / 250) + "." + std::to_string(fresh % 250 + 1);
            const auto start = Clock::now();
            const auto caller = test::RawConnection::open(port, source, std::nullopt, true, 10s);
            ++fresh;
            if (!caller || !caller->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) continue;
            test::AnswerHeads heads(*caller);
            if (heads.final(10s) != 200) continue;
            ++answered;
            const auto took = Clock::now() - start;
            slowest = std::max(slowest, took);
            if (took < 1s) ++withinASecond;
            std::this_thread::sleep_for(20ms);
        }
    });
    for (auto& uploader : uploaders) uploader.join();
    uploading = false;
    callers.join();
    const std::size_t reconnections = crowd.opened();
    crowd.stop();
    service.stop();

    for (std::size_t u = 0; u < std::size(uploads); ++u) {
        SCOPED_TRACE(std::to_string(uploads[u].size) + " bytes at " + std::to_string(uploads[u].rate) + " B/s");
        for (const int status : statuses[u]) EXPECT_EQ(status, 200);
        EXPECT_EQ(reports.count(uploads[u].size), uploads[u].size == 40'000 ? 4u : 2u);
    }
    std::cout << reconnections << " reconnections; " << withinASecond << " of " << fresh
              << " fresh callers answered within a second, the slowest in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
    // The goal: 99 in 100 answered within a second (one not answered at all is not).
    EXPECT_GE(withinASecond * 100, fresh * 99) << answered << " of " << fresh << " answered at all";
    const auto logged = lines();
    const auto gaveWay = std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
        return line.find("gave way to new ones at the cap") != std::string::npos;
    });
    EXPECT_EQ(gaveWay, 1) << "one line counts them all";
    for (const auto& line : logged) {
        if (line.find("connections:") != std::string::npos) std::cout << line << "\n";
    }
}

// The largest report the app sends (52 KB) at 1 KiB/s on an idle service, and at 2 KB/s while 2
// addresses × 64 bodies trickle a byte every 50 ms: both stored (they take 51 s and 26 s; the
// head alone has 10 s). Both at once, on services of their own.
TEST_F(ServicesHttpService, ASlowLinkStillSendsTheLargestReport) {
    constexpr std::size_t largest = 52'000;
    HttpService idle(settings());
    Reports idleReports;
    idleReports.route(idle);
    const int idlePort = idle.start();
    auto crowded = settings();
    crowded.connectionsPerCaller = 64;
    HttpService busy(crowded);
    Reports busyReports;
    busyReports.route(busy);
    const int busyPort = busy.start();
    test::TricklingCrowd crowd(busyPort, 2, 64);
    ASSERT_TRUE(test::waitUntil([&] { return crowd.rounds() >= 10; }, 30s));

    int onIdle = 0;
    std::thread slowest([&] { onIdle = sendAtPace(idlePort, "127.24.0.1", largest, 1024); });
    const int whileTrickling = sendAtPace(busyPort, "127.24.0.2", largest, 2'000);
    const int rounds = crowd.rounds();
    slowest.join();
    crowd.stop();
    EXPECT_EQ(onIdle, 200) << "at 1 KiB/s on an idle service";
    EXPECT_EQ(whileTrickling, 200) << "at 2 KB/s while " << crowd.connections() << " bodies trickle";
    EXPECT_EQ(idleReports.count(largest), 1u);
    EXPECT_EQ(busyReports.count(largest), 1u);
    EXPECT_GE(rounds, 200) << "the crowd trickled all along";
    EXPECT_GE(crowd.answered(), 1) << "the crowd's bodies met their deadlines";
}

// 8 and 40 addresses × 16 bodies, each stating 512 KiB and sending 64 bytes every 50 ms (1.28 KB/s,
// just above the floor): others' 42 KB and 400 KB reports, one after another for 8 s, each stored
// within a second of connecting. Such a body cannot bring its 512 KiB before its deadline: the
// room for the rest of it would never be used.
TEST_F(ServicesHttpService, BodiesHeldJustAboveTheFloorLeaveOthersRoom) {
    for (const int addresses : {8, 40}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses × 16 bodies");
        HttpService service(settings());
        Reports reports;
        reports.route(service);
        const int port = service.start();
        test::TricklingCrowd::Pace pace;
        pace.bytesEachRound = 64;
        test::TricklingCrowd crowd(port, addresses, 16, pace);
        // A second of it: every body has begun and holds what it may.
        ASSERT_TRUE(test::waitUntil([&] { return crowd.rounds() >= 20; }, 30s));

        const int roundsBefore = crowd.rounds();
        int round = 0;
        int late = 0;
        Clock::duration slowest{};
        const auto until = Clock::now() + 8s;
        for (; round < 8 || Clock::now() < until; ++round) {
            const std::size_t size = round % 2 == 0 ? 42'000 : 400 * KiB;
            const std::string source = "127.25." + std::to_string(round / 250) + "." + std::to_string(round % 250 + 1);
            const auto start = Clock::now();
            const auto caller = test::RawConnection::open(port, source, std::nullopt, true, 10s);
            ASSERT_TRUE(caller);
            ASSERT_TRUE(caller->write(reportHead(size) + std::string(size, 'r')));
            test::AnswerHeads heads(*caller);
            const int status = heads.final(10s);
            const auto took = Clock::now() - start;
            slowest = std::max(slowest, took);
            EXPECT_EQ(status, 200) << "round " << round;
            if (took >= storedWithin) ++late;
        }
        const int rounds = crowd.rounds();
        crowd.stop();
        const auto slowestMs = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
        std::cout << addresses << " × 16 bodies held: " << round << " reports, the slowest stored in " << slowestMs
                  << " ms\n";
        EXPECT_EQ(late, 0) << "of " << round << " reports; the slowest took " << slowestMs << " ms";
        EXPECT_EQ(reports.count(42'000) + reports.count(400 * KiB), static_cast<std::size_t>(round));
        EXPECT_GE(rounds - roundsBefore, 80) << "the crowd kept sending, at least half its pace";
    }
}

}  // namespace
}  // namespace gw::services
