/*
 * Runs the store on a SQLite file in a temporary folder and checks the period arithmetic on a
 * fixed instant without a store. The store's answers are compared with values obtained another
 * way: keys with an HMAC computed here from the secret read out of the table, swept rows with a
 * direct query. Time is passed in as a number, so expiry is tested without waiting. The first
 * store is closed before the same file is opened again, which shows what outlives the process's
 * objects.
 */
#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "services/common/SQLiteDatabase.h"
#include "services/site/AllowancePeriods.h"
#include "services/site/SiteStore.h"
#include "tests/services/common/ServicesTestFiles.h"

namespace gw::services::site {
namespace {

TEST(SiteStore, CallersAreNamedByAKeyedDigestAndExpiredRowsGo) {
    test::TemporaryFolder folder;
    const auto file = folder.path() / "site.sqlite";
    std::string key;
    {
        SQLiteDatabase database(file);
        SiteStore store(database);
        key = store.callerKey("203.0.113.9");
        EXPECT_EQ(key.size(), 32u);
        // HMAC-SHA256 of the address under the store's secret, its first 16 bytes in hexadecimal.
        const auto secretOf = [](SQLiteDatabase& db) {
            return textOf(db.query("SELECT value FROM site_secret WHERE name = 'caller'").at(0).at(0)).value();
        };
        // Computes the key independently of the store: 16 of the 32 MAC bytes, two digits each,
        // give the 32 characters expected above.
        const auto digestKey = [](const std::string& secret, const std::string& address) {
            unsigned char mac[32];
            unsigned int macLength = 0;
            ::HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
                   reinterpret_cast<const unsigned char*>(address.data()), address.size(), mac, &macLength);
            std::string expected;
            for (int i = 0; i < 16; ++i) {
                char pair[3];
                // Two digits and the terminating zero fill the three chars; %02x keeps a leading
                // zero, so byte 0x0a becomes "0a".
                std::snprintf(pair, sizeof pair, "%02x", mac[i]);
                expected += pair;
            }
            return expected;
        };
        const std::string secret = secretOf(database);
        EXPECT_EQ(key, digestKey(secret, "203.0.113.9"));
        // Another store (another secret) asked in turn on this thread, and this one from another
        // thread: every key is its own store's digest of that address.
        test::TemporaryFolder otherFolder;
        SQLiteDatabase otherDatabase(otherFolder.path() / "site.sqlite");
        SiteStore other(otherDatabase);
        // Both stores are asked for each address in alternation, so a key remembered by address
        // alone would come back from the wrong store.
        for (const std::string address : {"203.0.113.10", "2001:db8::1", "203.0.113.9"}) {
            EXPECT_EQ(store.callerKey(address), digestKey(secret, address)) << address;
            EXPECT_EQ(other.callerKey(address), digestKey(secretOf(otherDatabase), address)) << address;
        }
        EXPECT_NE(store.callerKey("203.0.113.10"), key);
        std::string fromAnotherThread;
        std::thread([&] { fromAnotherThread = store.callerKey("203.0.113.9"); }).join();
        EXPECT_EQ(fromAnotherThread, key);
        const std::int64_t now = 1'765'000'000;
        EXPECT_TRUE(store.take(key, "cloud_check", "day:x", now + 10, 2));
        EXPECT_TRUE(store.take(key, "cloud_check", "day:x", now + 10, 2));
        // With a limit of 2 the third use is refused, and the count below stays at 2: a refusal is
        // not counted.
        EXPECT_FALSE(store.take(key, "cloud_check", "day:x", now + 10, 2));
        EXPECT_EQ(store.used(key, "cloud_check", "day:x"), 2);
        store.giveBack(key, "cloud_check", "day:x");
        EXPECT_EQ(store.used(key, "cloud_check", "day:x"), 1);
        store.cacheAge("dated.example", now - 400 * 86'400, now + 86'400);
        store.cacheAge("undated.example", std::nullopt, now + 3'600);
        EXPECT_EQ(store.cachedAge("dated.example", now)->registeredAt, now - 400 * 86'400);
        // An entry without a registration date is still an entry, unlike the empty result for an
        // expired one.
        EXPECT_EQ(store.cachedAge("undated.example", now)->registeredAt, std::nullopt);
        // The expiry second itself already counts as expired.
        EXPECT_FALSE(store.cachedAge("undated.example", now + 3'600));

        store.sweep(now + 3'600);
        EXPECT_EQ(store.used(key, "cloud_check", "day:x"), 0);
        EXPECT_TRUE(store.cachedAge("dated.example", now + 3'600));
        // Counts the rows directly, because cachedAge already hid the expired entry before the
        // sweep and could not show that it was deleted.
        EXPECT_EQ(database.query("SELECT domain FROM domain_age").size(), 1u);
        // Moves the write-ahead log into the main file, so that the byte search below covers what
        // was written here.
        database.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // The caller's key survives a restart (same secret); its address is nowhere in the file.
    SQLiteDatabase database(file);
    SiteStore store(database);
    EXPECT_EQ(store.callerKey("203.0.113.9"), key);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(bytes.find("203.0.113.9"), std::string::npos);
}

TEST(SiteStore, AllowancePeriodsEndAtUTCBoundaries) {
    using namespace std::chrono;
    // One minute before the hour, day, month and year all end, so the three periods share one end,
    // and each must carry over into 2027.
    const sys_seconds now = sys_days(2026y / December / 31) + hours(23) + minutes(59);
    EXPECT_EQ(dayOf(now).name, "day:2026-12-31");
    EXPECT_EQ(internetDate(dayOf(now).endsAt), "2027-01-01T00:00:00Z");
    EXPECT_EQ(monthOf(now).name, "month:2026-12");
    EXPECT_EQ(internetDate(monthOf(now).endsAt), "2027-01-01T00:00:00Z");
    EXPECT_EQ(hourOf(now).name, "hour:2026-12-31T23");
    EXPECT_EQ(internetDate(hourOf(now).endsAt), "2027-01-01T00:00:00Z");
}

}  // namespace
}  // namespace gw::services::site
