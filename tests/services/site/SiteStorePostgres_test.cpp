// The site on PostgreSQL: its store does what it does on SQLite, and two sites sharing one store
// never issue two grants for one reservation, more Cloud Checks than a caller's allowance, nor
// give one reservation's visit back twice. A stop gives back every unused use on either store.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "services/common/PostgreSQLDatabase.h"
#include "services/common/ReconciliationReceipt.h"
#include "services/common/SQLiteDatabase.h"
#include "services/site/AllowanceLeases.h"
#include "services/site/SiteStore.h"
#include "tests/services/common/PostgresTestCluster.h"
#include "tests/services/site/GatedStore.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/services/site/SiteHTTP.h"

namespace gw {
namespace {

using services::Database;
using services::site::SiteStore;

// The same behaviours on either store.
void exerciseStore(Database& database, const std::string& label) {
    SCOPED_TRACE(label);
    SiteStore store(database);
    const std::string key = store.callerKey("203.0.113.9");
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(SiteStore(database).callerKey("203.0.113.9"), key);  // one secret per store
    const std::int64_t now = 1'765'000'000;
    EXPECT_TRUE(store.take(key, "cloud_check", "day:x", now + 10, 2));
    EXPECT_TRUE(store.take(key, "cloud_check", "day:x", now + 10, 2));
    EXPECT_FALSE(store.take(key, "cloud_check", "day:x", now + 10, 2));
    EXPECT_FALSE(store.take(key, "visit", "day:x", now + 10, 0));
    store.giveBack(key, "cloud_check", "day:x");
    EXPECT_EQ(store.used(key, "cloud_check", "day:x"), 1);

    store.cacheAge("dated.example", now - 400 * 86'400, now + 86'400);
    store.cacheAge("undated.example", std::nullopt, now + 3'600);
    store.cacheAge("undated.example", std::nullopt, now + 3'600);
    EXPECT_EQ(store.cachedAge("dated.example", now)->registeredAt, now - 400 * 86'400);
    EXPECT_EQ(store.cachedAge("undated.example", now)->registeredAt, std::nullopt);

    // Reports: three fit the bound, the fourth is refused and nothing goes to make room for it.
    SiteStore::Report report{0, now, "a@example.org", "it broke", R"({"a":1})", "tail"};
    const std::int64_t size = report.size();
    EXPECT_EQ(size, 32);
    const auto first = store.addReport(report, 3 * size);
    const auto second = store.addReport(report, 3 * size);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*second, *first + 1);
    EXPECT_TRUE(store.addReport(report, 3 * size));
    EXPECT_FALSE(store.addReport(report, 3 * size));
    EXPECT_EQ(store.reports().size(), 3u);
    EXPECT_EQ(store.reportUsage().bytes, 3 * size);
    EXPECT_EQ(store.report(*second)->description, "it broke");
    EXPECT_TRUE(store.deleteReport(*first));
    EXPECT_FALSE(store.deleteReport(*first));
    EXPECT_EQ(store.reports().size(), 2u);
    EXPECT_EQ(store.reportUsage().reports, 2);
    EXPECT_EQ(store.reportUsage().bytes, 2 * size);
    SiteStore::Report later = report;
    later.receivedAt = now + 100;
    EXPECT_TRUE(store.addReport(later, 3 * size));
    EXPECT_EQ(store.deleteReportsReceivedBy(now), 2);
    EXPECT_EQ(store.reports().size(), 1u);
    EXPECT_EQ(store.reportUsage().reports, 1);
    EXPECT_EQ(store.reportUsage().bytes, size);

    const SiteStore::Reservation reservation{"r-1", "digest", key, 201, "{}", now + 120, "day:x", "month:x", std::nullopt};
    EXPECT_TRUE(store.addReservation(reservation, "jti-1"));
    EXPECT_FALSE(store.addReservation(reservation, "jti-2"));
    EXPECT_EQ(store.reservation("r-1")->answer, "{}");
    EXPECT_TRUE(store.settle("r-1", "visited", now));
    EXPECT_FALSE(store.settle("r-1", "visited", now));  // a reservation is settled once
    EXPECT_TRUE(store.recordReceipt("receipt-1", "r-1", "visited", now));
    EXPECT_FALSE(store.recordReceipt("receipt-1", "r-1", "visited", now));
    EXPECT_EQ(store.receiptDisposition("receipt-1"), "visited");
    EXPECT_EQ(store.reservation("r-1")->disposition, "visited");

    store.sweep(now + 3'600);
    EXPECT_EQ(store.used(key, "cloud_check", "day:x"), 0);
    EXPECT_FALSE(store.cachedAge("undated.example", now + 3'600));
    EXPECT_TRUE(store.cachedAge("dated.example", now + 3'600));
    EXPECT_TRUE(store.reservation("r-1"));
    store.sweep(now + 3 * 86'400);
    EXPECT_FALSE(store.reservation("r-1"));
    EXPECT_FALSE(store.receiptDisposition("receipt-1"));
}

TEST(StorePostgresSite, TheStoreBehavesAlikeOnBothBackends) {
    test::TemporaryFolder folder;
    services::SQLiteDatabase sqlite(folder.path() / "site.sqlite");
    exerciseStore(sqlite, "sqlite");
    const std::string connection = test::freshPostgresDatabase();
    ASSERT_FALSE(connection.empty());
    services::PostgreSQLDatabase postgres(connection);
    exerciseStore(postgres, "postgresql");
}

TEST(StorePostgresSite, ABusyCallersRequestsNeitherWriteToTheStoreNorWaitForItsWrites) {
    const std::string connection = test::freshPostgresDatabase();
    ASSERT_FALSE(connection.empty());
    services::PostgreSQLDatabase postgres(connection);
    test::busyCallersRequestsNeverWrite(postgres);
}

// A busy caller's requests on a store slow to take its block ahead, and the site's stop among
// them: requests that wait for that block when the stop comes, and requests still running on the
// pools after it (the service's stop does not wait for them past its bound). Afterwards the store
// counts exactly the uses handed out: no request reserves or hands out a use after the give-back,
// and no block is reserved ahead any more.
void aStopGivesBackEveryUnusedUse(Database& real, const std::string& label) {
    SCOPED_TRACE(label);
    using services::site::AllowanceLeases;
    using services::site::AllowancePeriod;
    test::GatedStore gated(real);
    SiteStore store(gated);
    const test::GatedStore::RequestThread requests;
    const std::string address = "203.0.113.78";
    const std::string caller = store.callerKey(address);
    const AllowancePeriod period{"day:stop", 1'765'003'600};
    const std::int64_t now = 1'765'000'000;
    AllowanceLeases leases(store, "cloud_check", 1'000'000);
    std::atomic<std::int64_t> served{0};
    // A request's use: false when it was refused as by a store that does not answer.
    const auto take = [&] {
        try {
            if (leases.take(address, period, now)) ++served;
            return true;
        } catch (const services::DatabaseError&) {
            return false;
        }
    };

    // The caller's reservations grow until a block is asked for ahead, which the slow store holds;
    // the caller uses up what it has.
    gated.close();
    while (!leases.stateNow(address, period).reservingAhead) {
        ASSERT_LT(served.load(), 1'000) << "no block was asked for ahead";
        ASSERT_TRUE(take());
    }
    ASSERT_TRUE(test::eventually([&] { return gated.heldWrites() == 1; })) << "no block was reserved ahead";
    while (leases.stateNow(address, period).held > 0) ASSERT_TRUE(take());
    // Its next requests wait for that block; the stop comes, and then the block.
    std::vector<std::thread> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.emplace_back([&] {
            test::GatedStore::markRequestThread();
            take();
        });
    }
    std::thread stop([&] {
        test::GatedStore::markRequestThread();  // its give-back passes the gate; the block ahead waits
        EXPECT_NO_THROW(leases.returnUnused());
    });
    gated.open();
    stop.join();
    for (auto& thread : waiting) thread.join();
    const std::int64_t handedOut = served;
    const int backgroundWrites = gated.backgroundWrites();

    // Requests still running on the pools after the stop: none is handed a use, none reserves.
    int refused = 0;
    for (int i = 0; i < 200; ++i) refused += take() ? 0 : 1;
    EXPECT_EQ(refused, 200) << "uses were handed out after the stop";
    EXPECT_EQ(leases.held(), 0);
    EXPECT_EQ(served.load(), handedOut);
    EXPECT_EQ(store.used(caller, "cloud_check", period.name), served.load());
    EXPECT_EQ(gated.backgroundWrites(), backgroundWrites) << "a block was reserved ahead after the stop";
}

TEST(SiteAllowances, AStopGivesBackEveryUnusedUse) {
    test::TemporaryFolder folder;
    services::SQLiteDatabase sqlite(folder.path() / "site.sqlite");
    aStopGivesBackEveryUnusedUse(sqlite, "sqlite");
    const std::string connection = test::freshPostgresDatabase();
    ASSERT_FALSE(connection.empty());
    services::PostgreSQLDatabase postgres(connection);
    aStopGivesBackEveryUnusedUse(postgres, "postgresql");
}

// A store as the site left it before report sizes were kept (its first schema), holding reports:
// the first start of the site now sizes them and counts them against the bound.
void upgradeStoreWithReports(Database& database, const std::string& label) {
    SCOPED_TRACE(label);
    database.migrate("site", {{
        "CREATE TABLE site_secret (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
        "CREATE TABLE allowance (caller TEXT NOT NULL, kind TEXT NOT NULL, period TEXT NOT NULL, "
        "used INTEGER NOT NULL, ends_at INTEGER NOT NULL, PRIMARY KEY (caller, kind, period))",
        "CREATE TABLE domain_age (domain TEXT PRIMARY KEY, registered_at INTEGER, expires_at INTEGER NOT NULL)",
        "CREATE TABLE report (id INTEGER PRIMARY KEY, received_at INTEGER NOT NULL, email TEXT NOT NULL, "
        "description TEXT NOT NULL, diagnostics TEXT NOT NULL, log_tail TEXT NOT NULL)",
        "CREATE TABLE reservation (id TEXT PRIMARY KEY, request_digest TEXT NOT NULL, caller TEXT NOT NULL, "
        "status INTEGER NOT NULL, answer TEXT NOT NULL, expires_at INTEGER NOT NULL, day_period TEXT NOT NULL, "
        "month_period TEXT NOT NULL, disposition TEXT, settled_at INTEGER)",
        "CREATE TABLE grant_id (jti TEXT PRIMARY KEY, expires_at INTEGER NOT NULL)",
        "CREATE TABLE receipt (digest TEXT PRIMARY KEY, reservation_id TEXT NOT NULL, disposition TEXT NOT NULL, "
        "received_at INTEGER NOT NULL)",
    }});
    // 150 reports: more than one batch of the sizing. Text of several bytes per character counts in bytes.
    std::int64_t bytes = 0;
    for (int i = 0; i < 150; ++i) {
        const SiteStore::Report report{0, 1'765'000'000 + i, "a@example.org", "Zweimal geöffnet, Nr. " + std::to_string(i), "{}", ""};
        database.execute("INSERT INTO report (received_at, email, description, diagnostics, log_tail) VALUES (?, ?, ?, ?, ?)",
                         {report.receivedAt, report.email, report.description, report.diagnostics, report.logTail});
        bytes += report.size();
    }
    SiteStore store(database);
    EXPECT_EQ(database.schemaVersion("site"), 2);
    EXPECT_EQ(store.reportUsage().reports, 150);
    EXPECT_EQ(store.reportUsage().bytes, bytes);
    // A second start finds nothing left to size.
    SiteStore again(database);
    EXPECT_EQ(again.reportUsage().bytes, bytes);
    EXPECT_FALSE(store.addReport({0, 1'765'000'500, "a@example.org", "one more report", "{}", ""}, bytes));
    EXPECT_EQ(store.deleteReportsReceivedBy(1'765'000'049), 50);
    EXPECT_EQ(store.reportUsage().reports, 100);
    std::int64_t left = 0;
    for (const auto& report : store.reports()) left += report.size();
    EXPECT_EQ(store.reportUsage().bytes, left);
}

TEST(StorePostgresSite, ReportsKeptBeforeTheirSizesWereAreCountedAtTheFirstStart) {
    test::TemporaryFolder folder;
    services::SQLiteDatabase sqlite(folder.path() / "site.sqlite");
    upgradeStoreWithReports(sqlite, "sqlite");
    const std::string connection = test::freshPostgresDatabase();
    ASSERT_FALSE(connection.empty());
    services::PostgreSQLDatabase postgres(connection);
    upgradeStoreWithReports(postgres, "postgresql");
}

constexpr const char* manifestDigest = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* profileDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class StorePostgresSites : public test::SiteFixture {
protected:
    nlohmann::json sharedStoreConfiguration(const std::string& connection) {
        auto c = configuration();
        c["store"] = {{"postgresql", connection}, {"connections", 4}};
        c["allowances"] = {{"visits_per_day", 1000}, {"visits_per_month", 1000}, {"attempts_per_day", 1000},
                           {"attempts_per_month", 1000}};
        c["scanner"] = {{"origin", "https://scanner.glintwatch.example"},
                        {"region", "eu-central"},
                        {"processor_manifest", {{"version", "pm-1.4.0"}, {"digest", manifestDigest}}},
                        {"profile", {{"version", "profile-7"}, {"digest", profileDigest}}},
                        {"report_signing_key_id", "report-a"},
                        {"receipt_keys", {{"report-a", test::base64URL(test::newKey().publicKey())}}}};
        return c;
    }
    // A second site with the same configuration, so on the same store, on a free port.
    static std::unique_ptr<services::site::Site> startOtherSite(const nlohmann::json& configuration) {
        services::site::Site::Options options;
        options.portOverride = 0;
        options.threatDataRecheck = std::chrono::milliseconds(0);
        auto other = std::make_unique<services::site::Site>(
            services::site::SiteConfiguration::fromText(configuration.dump()), options);
        other->start();
        return other;
    }
    static std::string grantRequest(const std::string& reservation) {
        const nlohmann::ordered_json body = {{"contract", "deep_inspection.v1"},
                                             {"launch_profile_digest", profileDigest},
                                             {"processor_manifest_digest", manifestDigest},
                                             {"processor_manifest_version", "pm-1.4.0"},
                                             {"profile_version", "profile-7"},
                                             {"proof_public_key", test::base64URL(std::string(32, 'p'))},
                                             {"region", "eu-central"},
                                             {"report_encryption_public_key", test::base64URL(std::string(32, 'r'))},
                                             {"reservation_id", reservation}};
        return body.dump();
    }
};

TEST_F(StorePostgresSites, TwoSitesNeverIssueTwoGrantsForOneReservation) {
    const std::string connection = test::freshPostgresDatabase();
    ASSERT_FALSE(connection.empty());
    const auto configuration = sharedStoreConfiguration(connection);
    startSite(configuration);
    auto other = startOtherSite(configuration);
    const int ports[2] = {site_->port(), other->port()};
    const auto ca = folder_.path() / "site-ca.pem";

    // Each reservation is asked for by six clients at once, three at each site.
    constexpr int reservations = 12;
    std::vector<std::string> ids;
    for (int r = 0; r < reservations; ++r) {
        char id[37];
        std::snprintf(id, sizeof id, "%08x-7425-40de-944b-e07fc1f90ae7", 0x7c9e0000 + r);
        ids.emplace_back(id);
    }
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> answers;
    std::map<std::string, std::set<int>> statuses;
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back([&, c] {
            for (const std::string& id : ids) {
                const auto reply = test::post(ports[c % 2], ca, "/api/v1/deep-inspection/grant", grantRequest(id));
                std::lock_guard lock(mutex);
                answers[id].insert(reply.body);
                statuses[id].insert(reply.status);
            }
        });
    }
    for (auto& client : clients) client.join();

    std::set<std::string> grants;
    for (const std::string& id : ids) {
        EXPECT_EQ(statuses[id], std::set<int>{201}) << id;
        EXPECT_EQ(answers[id].size(), 1u) << id;  // every client heard the first answer
        grants.insert(nlohmann::json::parse(*answers[id].begin(), nullptr, false).value("grant", ""));
    }
    EXPECT_EQ(grants.size(), static_cast<std::size_t>(reservations));
    services::PostgreSQLDatabase store(connection, 1);
    EXPECT_EQ(services::integerOf(store.query("SELECT COUNT(*) FROM grant_id").at(0).at(0)), reservations);
    EXPECT_EQ(services::integerOf(store.query("SELECT SUM(used) FROM allowance WHERE kind = 'visit' AND period LIKE 'day:%'")
                                      .at(0).at(0)),
              reservations);
    std::printf("two sites, one PostgreSQL store: %d reservations asked for %d times each, %zu grants issued\n",
                reservations, 6, grants.size());
    other->stop();
}

TEST_F(StorePostgresSites, TwoSitesNeverAnswerMoreCloudChecksThanTheAllowance) {
    const std::string connection = test::freshPostgresDatabase();
    ASSERT_FALSE(connection.empty());
    constexpr int allowance = 90;
    auto configuration = sharedStoreConfiguration(connection);
    configuration["allowances"]["cloud_checks_per_day"] = allowance;
    startSite(configuration);
    auto other = startOtherSite(configuration);
    const int ports[2] = {site_->port(), other->port()};
    const auto ca = folder_.path() / "site-ca.pem";

    // One caller (127.0.0.1) asks both sites at once, twice its allowance in all.
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 2 * allowance / 6; ++i) {
                const auto reply = test::post(ports[(c + i) % 2], ca, "/api/v1/cloudcheck",
                                              R"({"registrable_domain":"nobody.example"})");
                EXPECT_EQ(reply.status, 200) << reply.body;
                const bool exhausted = reply.body.find("daily_allowance_exhausted") != std::string::npos;
                (exhausted ? refused : answered) += 1;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_LE(answered.load(), allowance);
    EXPECT_GE(answered.load(), allowance - (services::site::AllowanceLeases::blockLimit - 1));
    EXPECT_EQ(answered + refused, 2 * allowance);

    // Stopped, both give back what they reserved and did not use: the store counts the answers.
    site_->stop();
    other->stop();
    services::PostgreSQLDatabase store(connection, 1);
    EXPECT_EQ(services::integerOf(
                  store.query("SELECT SUM(used) FROM allowance WHERE kind = 'cloud_check'").at(0).at(0)),
              answered.load());
}

// Receipts for the same reservations relayed at once to both sites, each receipt another one
// saying the same: every reservation is settled once and gives its visit back once.
TEST_F(StorePostgresSites, TwoSitesSettleEachReservationOnce) {
    const std::string connection = test::freshPostgresDatabase();
    ASSERT_FALSE(connection.empty());
    const auto receiptKey = test::newKey();
    auto configuration = sharedStoreConfiguration(connection);
    configuration["scanner"]["receipt_keys"] = {{"report-a", test::base64URL(receiptKey.publicKey())}};
    startSite(configuration);
    auto other = startOtherSite(configuration);
    const int ports[2] = {site_->port(), other->port()};
    const auto ca = folder_.path() / "site-ca.pem";

    // Twice as many reservations as are settled, so that a visit given back twice shows.
    constexpr int settled = 8;
    constexpr int relays = 6;
    std::vector<std::string> ids;
    for (int r = 0; r < 2 * settled; ++r) {
        char id[37];
        std::snprintf(id, sizeof id, "%08x-5a1e-4b2c-9d3e-0f4a5b6c7d8e", 0x3c9e0000 + r);
        ids.emplace_back(id);
        ASSERT_EQ(test::post(ports[r % 2], ca, "/api/v1/deep-inspection/grant", grantRequest(id)).status, 201);
    }
    const std::int64_t issued = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::mutex mutex;
    std::map<std::string, int> firsts;  // answers that were not replays, by reservation
    std::vector<std::thread> clients;
    for (int c = 0; c < relays; ++c) {
        clients.emplace_back([&, c] {
            for (int r = 0; r < settled; ++r) {
                const std::string receipt =
                    services::ReconciliationReceipt::issue({"https://scanner.glintwatch.example", ids[r], "not_admitted", issued - c},
                                                           receiptKey, "report-a")
                        .value();
                const auto reply = test::post(ports[(c + r) % 2], ca, "/api/v1/deep-inspection/reconcile",
                                              nlohmann::json{{"receipt", receipt}}.dump());
                EXPECT_EQ(reply.status, 200) << reply.body;
                std::lock_guard lock(mutex);
                firsts[ids[r]] += reply.json().value("replayed", true) ? 0 : 1;
            }
        });
    }
    for (auto& client : clients) client.join();
    for (int r = 0; r < settled; ++r) EXPECT_EQ(firsts[ids[r]], 1) << ids[r];
    services::PostgreSQLDatabase store(connection, 1);
    EXPECT_EQ(services::integerOf(store.query("SELECT SUM(used) FROM allowance WHERE kind = 'visit' AND period LIKE 'day:%'")
                                      .at(0).at(0)),
              settled);
    EXPECT_EQ(services::integerOf(store.query("SELECT COUNT(*) FROM reservation WHERE disposition = 'not_admitted'").at(0).at(0)),
              settled);
    other->stop();
}

}  // namespace
}  // namespace gw
