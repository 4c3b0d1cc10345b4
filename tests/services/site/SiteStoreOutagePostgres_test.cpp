// The site on a PostgreSQL server that stops answering: every process of the server stopped
// (SIGSTOP), its connections left open, as a machine that hangs or a network that drops every
// packet would leave them. The store is then an outage its callers hear of, never a hang.
#include <gtest/gtest.h>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/services/common/PausablePostgres.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"
#include "tests/support/WaitUntil.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StorePostgresSite : public test::SiteFixture {};

// One request and its answer (status 0: none came).
struct Exchange {
    Clock::time_point sent;
    Clock::time_point answered;
    int status = 0;
    std::string body;
};

Exchange healthOf(int port, const std::filesystem::path& ca) {
    Exchange exchange;
    exchange.sent = Clock::now();
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(ca.c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5s);
    client.set_read_timeout(5s);
    if (const auto answer = client.Get("/healthz")) {
        exchange.status = answer->status;
        exchange.body = answer->body;
    }
    exchange.answered = Clock::now();
    return exchange;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

// While the store is stopped: a second caller's /healthz is answered within a second each time,
// and says 503 naming the store soon after the stop; Cloud Checks are answered (503
// service_unavailable where they need the store), never left hanging. Once the server goes on, so
// does the site.
TEST_F(StorePostgresSite, AStoreThatStopsAnsweringIsAnOutageNotAHang) {
    test::PausablePostgres server;
    ASSERT_FALSE(server.connection().empty());
    auto configuration = this->configuration();
    configuration["store"] = {{"postgresql", server.connection()}, {"connections", 4}};
    configuration["workers"] = 16;
    configuration["allowances"]["cloud_checks_per_day"] = 100'000;
    startSite(configuration);
    const int port = site_->port();
    const auto ca = folder_.path() / "site-ca.pem";
    const auto check = [&](const std::string& domain) {
        Exchange exchange;
        exchange.sent = Clock::now();
        const auto reply = test::post(port, ca, "/api/v1/cloudcheck", R"({"registrable_domain":")" + domain + "\"}");
        exchange.answered = Clock::now();
        exchange.status = reply.status;
        exchange.body = reply.body;
        return exchange;
    };
    ASSERT_EQ(check("cached.example").status, 200);
    ASSERT_EQ(healthOf(port, ca).status, 200);

    std::mutex mutex;
    std::vector<Exchange> checks, healths;
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    // Four callers ask again and again, for names never asked before and for the cached one.
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
            for (int n = 0; !done; ++n) {
                const Exchange exchange =
                    check(n % 2 ? "cached.example" : "new-" + std::to_string(c) + "-" + std::to_string(n) + ".example");
                std::lock_guard lock(mutex);
                checks.push_back(exchange);
            }
        });
    }
    // A second caller asks /healthz ten times a second.
    callers.emplace_back([&] {
        while (!done) {
            const Exchange exchange = healthOf(port, ca);
            {
                std::lock_guard lock(mutex);
                healths.push_back(exchange);
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    const auto count = [&](const std::vector<Exchange>& list, Clock::time_point after, int status) {
        std::lock_guard lock(mutex);
        return std::count_if(list.begin(), list.end(), [&](const Exchange& e) {
            return e.sent >= after && (status == 0 || e.status == status);
        });
    };
    const auto since = Clock::now();
    ASSERT_TRUE(test::waitUntil([&] { return count(checks, since, 200) >= 8 && count(healths, since, 200) >= 2; }, 30s));

    ASSERT_TRUE(server.freeze());
    const auto stoppedAt = Clock::now();
    // Held until each caller has sent a check after the stop and heard its answer, and /healthz has
    // said 503 for a while.
    const bool heard = test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            const auto sentAfter = std::count_if(checks.begin(), checks.end(),
                                                 [&](const Exchange& e) { return e.sent > stoppedAt; });
            const auto sick = std::count_if(healths.begin(), healths.end(),
                                            [&](const Exchange& e) { return e.sent > stoppedAt && e.status == 503; });
            return sentAfter >= 8 && sick >= 20;
        },
        60s);
    server.thaw();
    const auto resumedAt = Clock::now();
    EXPECT_TRUE(heard);
    const bool recovered = test::waitUntil(
        [&] { return count(checks, resumedAt + 1s, 200) >= 4 && count(healths, resumedAt + 1s, 200) >= 1; }, 30s);
    done = true;
    for (auto& caller : callers) caller.join();
    EXPECT_TRUE(recovered);

    // /healthz while stopped: each answered within a second, and 503 naming the store from soon
    // after the stop until the server went on.
    std::optional<Clock::time_point> firstSick;
    Clock::duration slowestHealth{};
    for (const Exchange& e : healths) {
        if (e.sent < stoppedAt || e.answered > resumedAt) continue;
        slowestHealth = std::max(slowestHealth, e.answered - e.sent);
        EXPECT_LT(e.answered - e.sent, 1s) << "a /healthz sent " << std::chrono::duration<double>(e.sent - stoppedAt).count()
                                           << " s into the stop";
        if (firstSick) {
            EXPECT_EQ(e.status, 503) << e.body;
        } else if (e.status == 503) {
            firstSick = e.answered;
        } else {
            EXPECT_EQ(e.status, 200) << e.body;
        }
        if (e.status == 503) {
            const auto body = nlohmann::json::parse(e.body, nullptr, false);
            EXPECT_EQ(body.value("ok", true), false) << e.body;
            EXPECT_EQ(body["store"], nlohmann::json({{"reachable", false}})) << e.body;
        }
    }
    ASSERT_TRUE(firstSick);
    EXPECT_LT(*firstSick - stoppedAt, 3s);

    // Cloud Checks while stopped: every one answered, 200 from what the site holds in memory or
    // 503 with the site error body, none hanging, none a 500.
    Clock::duration slowestCheck{};
    int unavailable = 0;
    for (const Exchange& e : checks) {
        if (e.sent < stoppedAt || e.sent > resumedAt) continue;
        if (e.answered < resumedAt) slowestCheck = std::max(slowestCheck, e.answered - e.sent);
        EXPECT_TRUE(e.status == 200 || e.status == 503) << e.status << " " << e.body;
        if (e.status != 503) continue;
        ++unavailable;
        const auto body = nlohmann::json::parse(e.body, nullptr, false);
        EXPECT_EQ(body.value("error", ""), "service_unavailable") << e.body;
        EXPECT_EQ(body.size(), 2u) << e.body;
        EXPECT_LT(e.answered - e.sent, 15s);
    }
    EXPECT_GT(unavailable, 0);
    std::printf("store stopped for %.1f s: slowest /healthz %.0f ms, first 503 %.0f ms after the stop; slowest Cloud "
                "Check %.1f s, %d answered 503; load %s\n",
                std::chrono::duration<double>(resumedAt - stoppedAt).count(),
                std::chrono::duration<double, std::milli>(slowestHealth).count(),
                std::chrono::duration<double, std::milli>(*firstSick - stoppedAt).count(),
                std::chrono::duration<double>(slowestCheck).count(), unavailable, loadAverage().c_str());
}

}  // namespace
}  // namespace gw
