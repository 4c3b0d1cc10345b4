// Cloud Check on the real site over a PostgreSQL store, with the default pools, against one caller
// whose store work waits long: the store holds that caller's allowance row locked (as another
// site's transaction on it would), so each of its requests that needs the store waits there, and
// the requests behind it wait for theirs. The store pool stays open to every other caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/common/PostgreSQLDatabase.h"
#include "tests/services/common/PostgresTestCluster.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/support/WaitUntil.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawConnection;
using test::Reply;
using test::cloudCheckRequest;

class SiteCloudCheck : public test::SiteFixture {};

// While one caller's requests, each needing its allowance from the store, wait on its locked row
// (every one it may have in flight), callers that the site has never seen ask for a name whose age
// it holds in memory: each is answered within a second, although its allowance must first be
// reserved in the store, on the store pool.
TEST_F(SiteCloudCheck, OneCallerNeverHoldsEveryStoreThread) {
    const std::string connection = test::freshPostgresDatabase();
    ASSERT_FALSE(connection.empty());
    rdap_.handle("GET", "/rdap/domain/cached.example",
                 Reply::json(200, nlohmann::json{{"objectClassName", "domain"},
                                                 {"ldhName", "cached.example"},
                                                 {"rdapConformance", {"rdap_level_0"}},
                                                 {"events", {{{"eventAction", "registration"},
                                                              {"eventDate", "2001-02-03T04:05:06Z"}}}}}
                                      .dump()));
    auto configuration = this->configuration();
    configuration.erase("workers");  // the default pools
    configuration["store"] = {{"postgresql", connection}};
    configuration["allowances"]["cloud_checks_per_day"] = 1'000'000;
    startSite(configuration);
    const int port = site_->port();
    const auto ca = folder_.path() / "site-ca.pem";
    const std::string holder = "127.0.0.9";
    {
        // The name's age is looked up once; the holder's allowance row is made by its first use.
        for (const std::string& address : {std::string("127.0.0.2"), holder}) {
            const auto first = RawConnection::open(port, address, ca, true, 15s);
            ASSERT_TRUE(first);
            std::size_t answered = 0;
            ASSERT_EQ(first->timedRequest(cloudCheckRequest("cached.example"), answered).first, 200);
        }
    }

    // The rows there are now stay locked by a transaction of the test's own until it ends.
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false, release = false;
    std::thread locker([&] {
        services::PostgreSQLDatabase store(connection, 1);
        store.transaction([&] {
            store.execute("UPDATE allowance SET used = used WHERE kind = 'cloud_check'");
            std::unique_lock lock(mutex);
            locked = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    });
    const auto unlock = [&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        locker.join();
    };
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return locked; });
    }

    // The holder asks again and again from eight connections: the first request waits on its
    // row, the others behind it.
    std::atomic<bool> holding{true};
    std::atomic<int> holderAnswers{0};
    std::vector<std::thread> holders;
    for (int c = 0; c < 8; ++c) {
        holders.emplace_back([&] {
            const auto held = RawConnection::open(port, holder, ca, true, 15s);
            if (!held) return;
            std::size_t answered = 0;
            while (holding) {
                if (held->timedRequest(cloudCheckRequest("cached.example"), answered).first == 0) return;
                ++holderAnswers;
            }
        });
    }
    services::PostgreSQLDatabase watcher(connection, 1);
    const auto waitingOnALock = [&] {
        const auto rows = watcher.query("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
        return services::integerOf(rows.at(0).at(0)).value_or(0) > 0;
    };
    EXPECT_TRUE(test::waitUntil(waitingOnALock)) << "the holder's request did not wait on its row";

    // New callers, one after another, for longer than the store lets a statement wait: none holds
    // a reserved allowance.
    std::vector<double> seconds;
    std::string failure;
    const auto until = Clock::now() + 8s;
    for (int caller = 0; failure.empty() && (Clock::now() < until || seconds.size() < 12); ++caller) {
        const std::string address = "127.0." + std::to_string(1 + caller / 250) + "." + std::to_string(10 + caller % 240);
        const auto other = RawConnection::open(port, address, ca, true, 15s);
        if (!other) {
            failure = "new caller " + std::to_string(caller) + " could not connect";
            break;
        }
        std::size_t answered = 0;
        const auto [status, took] = other->timedRequest(cloudCheckRequest("cached.example"), answered);
        seconds.push_back(took);
        if (status != 200 || took >= 1.0)
            failure = "new caller " + std::to_string(caller) + " answered " + std::to_string(status) + " after " +
                      std::to_string(took) + " s";
    }
    holding = false;
    unlock();
    for (auto& thread : holders) thread.join();

    ASSERT_FALSE(seconds.empty());
    std::sort(seconds.begin(), seconds.end());
    std::printf("new callers of a cached name beside a caller whose store work waits: %zu callers, median %.1f ms, "
                "slowest %.1f ms; the holder's requests answered meanwhile: %d\n",
                seconds.size(), 1000 * seconds[seconds.size() / 2], 1000 * seconds.back(), holderAnswers.load());
    EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace gw
