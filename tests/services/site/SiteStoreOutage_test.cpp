// The site on a SQLite store that another process keeps locked ("BEGIN EXCLUSIVE"): the store is
// an outage its callers hear of at once and may retry, and /healthz says so, promptly.
#include <gtest/gtest.h>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "services/common/SQLiteDatabase.h"
#include "services/site/AllowanceLeases.h"
#include "tests/services/common/HeldSQLiteLock.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"
#include "tests/support/WaitUntil.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SiteStoreOutage : public test::SiteFixture {};

using gw::test::HeldLock;

std::string report(const std::string& description) {
    return nlohmann::json{{"email", "someone@example.org"},
                          {"description", description},
                          {"diagnostics", nlohmann::json::object()},
                          {"log_tail", "tail"}}
        .dump();
}

// While the store is locked: /healthz answers within a second, 503 saying the store takes no
// write; reports are answered 503 service_unavailable (the app tries again later), each within the
// store's wait from its own request, not one after another. Once the lock is let go, reports are
// taken again, and every report that was acknowledged is kept.
TEST_F(SiteStoreOutage, ALockedStoreIsAnOutageThatHealthSaysAtOnce) {
    auto configuration = this->configuration();
    configuration["workers"] = 16;
    configuration["allowances"]["reports_per_hour"] = 100;
    startSite(configuration);
    const int port = site_->port();
    const auto ca = folder_.path() / "site-ca.pem";
    ASSERT_EQ(test::post(port, ca, "/api/v1/report", report("Before the lock: the page froze.")).status, 200);

    HeldLock lock(folder_.path() / "site.sqlite");
    const auto lockedAt = Clock::now();
    std::mutex mutex;
    std::vector<std::pair<Clock::duration, test::SiteReply>> reports;
    std::vector<std::thread> senders;
    for (int r = 0; r < 4; ++r) {
        senders.emplace_back([&, r] {
            const auto sent = Clock::now();
            const auto reply = test::post(port, ca, "/api/v1/report", report("While locked: report " + std::to_string(r)));
            std::lock_guard guard(mutex);
            reports.emplace_back(Clock::now() - sent, reply);
        });
    }
    // A second caller asks /healthz while the reports wait.
    int said503 = 0;
    Clock::duration slowestHealth{};
    std::optional<Clock::time_point> firstSick;
    for (const auto until = lockedAt + 30s; said503 < 10 && Clock::now() < until;) {
        const auto sent = Clock::now();
        httplib::SSLClient client("127.0.0.1", port);
        client.set_ca_cert_path(ca.c_str());
        client.enable_server_certificate_verification(true);
        client.set_read_timeout(5s);
        const auto answer = client.Get("/healthz");
        const auto took = Clock::now() - sent;
        slowestHealth = std::max(slowestHealth, took);
        ASSERT_TRUE(answer);
        EXPECT_LT(took, 1s);
        if (answer->status == 503) {
            if (!firstSick) firstSick = Clock::now();
            ++said503;
            EXPECT_EQ(nlohmann::json::parse(answer->body)["store"],
                      nlohmann::json({{"reachable", true},
                                      {"writable", false},
                                      {"write_problem", "locked"},
                                      {"unreadable_tables", nlohmann::json::array()}}))
                << answer->body;
        } else {
            EXPECT_FALSE(firstSick) << "/healthz said healthy again while the store was locked: " << answer->body;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(firstSick);
    EXPECT_LT(*firstSick - lockedAt, 3s);
    for (auto& sender : senders) sender.join();
    ASSERT_EQ(reports.size(), 4u);
    for (const auto& [took, reply] : reports) {
        EXPECT_EQ(reply.status, 503) << reply.body;
        EXPECT_EQ(reply.json(), nlohmann::json({{"error", "service_unavailable"}, {"message", "The request was not served."}}));
        EXPECT_LT(took, services::SQLiteDatabase::waitLimit + 3s);
    }

    lock.release();
    ASSERT_TRUE(test::waitUntil([&] { return test::get(port, ca, "/healthz").status == 200; }, 10s));
    EXPECT_EQ(test::post(port, ca, "/api/v1/report", report("After the lock: the page froze again.")).status, 200);
    const auto kept = site_->store().reports();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].description, "Before the lock: the page froze.");
    EXPECT_EQ(kept[1].description, "After the lock: the page froze again.");
    std::printf("store locked: slowest /healthz %.0f ms, 503 from %.0f ms after the lock\n",
                std::chrono::duration<double, std::milli>(slowestHealth).count(),
                std::chrono::duration<double, std::milli>(*firstSick - lockedAt).count());
}

// A busy caller's Cloud Checks are counted against uses reserved ahead; while another program holds
// the store's lock, the block reserved ahead cannot land, and the request that finds none left
// waits for it and then for the store itself: one wait between them, so it is answered 503 within
// the store's limit of being sent, not after one limit for each.
TEST_F(SiteStoreOutage, ACloudCheckWaitsForALockedStoreOnce) {
    rdap_.handle("GET", "/rdap/domain/cached.example", test::Reply::json(200, R"({"objectClassName":"domain"})"));
    auto configuration = this->configuration();
    configuration["allowances"]["cloud_checks_per_day"] = 10'000;  // blocks of blockLimit
    startSite(configuration);
    const int port = site_->port();
    const auto ca = folder_.path() / "site-ca.pem";
    const auto check = [&] {
        return test::post(port, ca, "/api/v1/cloudcheck", R"({"registrable_domain":"cached.example"})");
    };
    // Enough checks that this caller's reservations have grown to full blocks.
    for (int i = 0; i < 2 * services::site::AllowanceLeases::blockLimit; ++i) ASSERT_EQ(check().status, 200);

    HeldLock lock(folder_.path() / "site.sqlite");
    std::optional<double> refusedAfter;
    for (int i = 0; !refusedAfter && i < 4 * services::site::AllowanceLeases::blockLimit; ++i) {
        const auto sent = Clock::now();
        const auto reply = check();
        if (reply.status == 503) refusedAfter = std::chrono::duration<double>(Clock::now() - sent).count();
        else ASSERT_EQ(reply.status, 200) << reply.body;
    }
    ASSERT_TRUE(refusedAfter) << "the caller's reservations never ran out";
    std::printf("a busy caller's check beside a locked store: 503 after %.1f s\n", *refusedAfter);
    EXPECT_LT(*refusedAfter, std::chrono::duration<double>(services::SQLiteDatabase::waitLimit + 2s).count());
}

}  // namespace
}  // namespace gw
