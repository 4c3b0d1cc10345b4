// Allowances counted in memory against uses reserved in the store: the store still bounds every
// caller, whatever number of sites share it, and no stop or crash hands out a fresh allowance.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "services/common/SQLiteDatabase.h"
#include "services/site/AllowanceLeases.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/services/site/GatedStore.h"

namespace gw::services::site {
namespace {

constexpr std::int64_t now = 1'765'000'000;

class SiteAllowanceLeases : public ::testing::Test {
protected:
    SiteAllowanceLeases() : database_(folder_.path() / "site.sqlite"), store_(database_) {}

    std::int64_t used() { return store_.used(caller_, "cloud_check", period_.name); }
    static int takeAll(AllowanceLeases& leases, const std::string& address, const AllowancePeriod& period, int times,
                       std::int64_t at = now) {
        int granted = 0;
        for (int i = 0; i < times; ++i) granted += leases.take(address, period, at) ? 1 : 0;
        return granted;
    }

    test::TemporaryFolder folder_;
    SQLiteDatabase database_;
    SiteStore store_;
    const std::string address_ = "203.0.113.9";
    const std::string caller_ = store_.callerKey(address_);
    const AllowancePeriod period_{"day:2026-12-14", now + 3'600};
};

TEST_F(SiteAllowanceLeases, SitesSharingAStoreNeverHandOutMoreThanTheLimit) {
    // Limits around the block sizes, with one, two and three sites taking turns.
    for (const std::int64_t limit : {1, 2, 7, 64, 65, 200, 1000}) {
        for (const int sites : {1, 2, 3}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", sites " + std::to_string(sites));
            const AllowancePeriod period{"day:" + std::to_string(limit) + "-" + std::to_string(sites), now + 3'600};
            std::vector<std::unique_ptr<AllowanceLeases>> leases;
            for (int s = 0; s < sites; ++s) leases.push_back(std::make_unique<AllowanceLeases>(store_, "cloud_check", limit));
            std::int64_t granted = 0;
            for (std::int64_t i = 0; i < 3 * limit + 10; ++i) {
                granted += leases[static_cast<std::size_t>(i % sites)]->take(address_, period, now) ? 1 : 0;
            }
            EXPECT_LE(granted, limit);
            // Stranded at most a block less one at each other site.
            EXPECT_GE(granted, limit - (sites - 1) * (leases[0]->aheadLimit() - 1));
            EXPECT_EQ(store_.used(caller_, "cloud_check", period.name), limit);
            for (auto& lease : leases) lease->returnUnused();
            EXPECT_EQ(store_.used(caller_, "cloud_check", period.name), granted);
        }
    }
}

TEST_F(SiteAllowanceLeases, AStopGivesBackExactlyWhatWasNotUsedAndACrashGivesBackNothing) {
    {
        AllowanceLeases leases(store_, "cloud_check", 100);
        EXPECT_EQ(takeAll(leases, address_, period_, 10), 10);
        EXPECT_GT(leases.held(), 0);  // reserved ahead
        EXPECT_EQ(used(), 10 + leases.held());
        leases.returnUnused();
        EXPECT_EQ(used(), 10);
        EXPECT_EQ(leases.held(), 0);
    }
    {
        // A site that dies keeps its reservation counted: the next one starts from there.
        AllowanceLeases crashed(store_, "cloud_check", 100);
        EXPECT_EQ(takeAll(crashed, address_, period_, 20), 20);
        const std::int64_t counted = used();
        EXPECT_GE(counted, 30);
        AllowanceLeases restarted(store_, "cloud_check", 100);
        EXPECT_EQ(takeAll(restarted, address_, period_, 200), 100 - counted);
        EXPECT_EQ(used(), 100);
    }
    // Another caller and the next period are untouched.
    AllowanceLeases leases(store_, "cloud_check", 100);
    EXPECT_EQ(takeAll(leases, "203.0.113.10", period_, 3), 3);
    EXPECT_EQ(takeAll(leases, address_, {"day:2026-12-15", now + 90'000}, 3), 3);
}

TEST_F(SiteAllowanceLeases, ARefusalIsAskedAgainOnceAnotherSiteGaveUsesBack) {
    AllowanceLeases holder(store_, "cloud_check", 4);
    AllowanceLeases other(store_, "cloud_check", 4);
    EXPECT_EQ(takeAll(holder, address_, period_, 2), 2);  // reserves 1, then 2: one held
    EXPECT_EQ(takeAll(other, address_, period_, 2), 1);   // the last one in the store
    EXPECT_EQ(used(), 4);
    holder.returnUnused();
    EXPECT_EQ(used(), 3);
    // The refusal stands for a minute, then the store is asked again.
    EXPECT_FALSE(other.take(address_, period_, now + AllowanceLeases::recheckSeconds - 1));
    EXPECT_TRUE(other.take(address_, period_, now + AllowanceLeases::recheckSeconds));
    EXPECT_FALSE(other.take(address_, period_, now + AllowanceLeases::recheckSeconds));
    EXPECT_EQ(used(), 4);
}

TEST_F(SiteAllowanceLeases, BusyCallersTakingFromManyThreadsGetExactlyTheirAllowance) {
    // Past the growing reservations, blocks are reserved ahead (several callers' in one
    // transaction) while the callers' requests go on. Whether the limit is reached or not, every
    // use is counted once: granted plus held is what the store counts, no caller holds more than a
    // block less one, and a stop gives it back.
    for (const int callers : {1, 8}) {
        for (const std::int64_t limit : {3'000, 100'000}) {
            SCOPED_TRACE(std::to_string(callers) + " callers, limit " + std::to_string(limit));
            const AllowancePeriod period{"day:busy-" + std::to_string(callers) + "-" + std::to_string(limit), now + 3'600};
            std::vector<std::string> addresses;
            std::vector<std::string> keys;
            for (int c = 0; c < callers; ++c) {
                addresses.push_back("203.0.113." + std::to_string(100 + c));
                keys.push_back(store_.callerKey(addresses.back()));
            }
            const auto counted = [&] {
                std::int64_t total = 0;
                for (const auto& key : keys) total += store_.used(key, "cloud_check", period.name);
                return total;
            };
            AllowanceLeases leases(store_, "cloud_check", limit);
            std::atomic<std::int64_t> granted{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = 0; i < 500; ++i) granted += leases.take(addresses[t % callers], period, now) ? 1 : 0;
                });
            }
            for (auto& thread : threads) thread.join();
            for (int i = 0; i < 200; ++i) {
                granted += takeAll(leases, addresses[0], period, 1);
                ASSERT_LE(leases.held(), callers * (leases.aheadLimit() - 1));
            }
            const std::int64_t perCaller = 8 / callers * 500;
            EXPECT_EQ(granted, std::min(limit, perCaller + 200) + (callers - 1) * std::min(limit, perCaller));
            const std::int64_t held = leases.held();
            EXPECT_LE(held, callers * (leases.aheadLimit() - 1));
            EXPECT_EQ(counted(), granted + held);
            leases.returnUnused();
            EXPECT_EQ(counted(), granted);
        }
    }
}

TEST_F(SiteAllowanceLeases, ABusyCallersBlocksGrowWithItsAllowance) {
    // A busy caller holds at most blockLimit, or a 1/aheadShare part of a larger limit, and asks
    // for the next block a quarter of that ahead: the more it is allowed, the fewer store writes
    // its uses cost. The count stays exact.
    struct Case {
        std::int64_t limit;
        std::int64_t aheadLimit;
    };
    for (const auto [limit, aheadLimit] :
         {Case{200, 64}, Case{65'536, 64}, Case{100'000, 97}, Case{1'000'000, 976}, Case{10'000'000, 9'765}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const AllowancePeriod period{"day:grow-" + std::to_string(limit), now + 3'600};
        test::GatedStore gated(database_);
        SiteStore store(gated);
        AllowanceLeases leases(store, "cloud_check", limit);
        const int writesBefore = gated.backgroundWrites();
        EXPECT_EQ(leases.aheadLimit(), aheadLimit);
        EXPECT_EQ(leases.aheadRefillBelow(), std::max<std::int64_t>(AllowanceLeases::refillBelow, aheadLimit / 4));
        constexpr int uses = 20'000;
        const std::int64_t granted = takeAll(leases, address_, period, uses);
        EXPECT_EQ(granted, std::min<std::int64_t>(limit, uses));
        const std::int64_t held = leases.held();
        EXPECT_LT(held, aheadLimit);
        // Short of the limit: the growing blocks (at most seven), then about one per block ahead.
        const std::int64_t perBlock = aheadLimit - 1 - leases.aheadRefillBelow();
        if (limit > uses) {
            EXPECT_LE(gated.backgroundWrites() - writesBefore, 8 + 2 * granted / perBlock);
        }
        EXPECT_EQ(store.used(caller_, "cloud_check", period.name), granted + held);
        leases.returnUnused();
        EXPECT_EQ(store.used(caller_, "cloud_check", period.name), granted);
    }
}

TEST_F(SiteAllowanceLeases, AGiveBackEndsWithinItsBoundWhenABlockAheadDoesNotLand) {
    // One busy caller's block ahead is held by a store that does not take it; another caller holds
    // uses it will not need. The give-back returns the other's uses and ends within its bound,
    // saying what it could not give back; the block, once it lands, stays counted and is never
    // handed out.
    test::GatedStore gated(database_);
    SiteStore store(gated);
    const test::GatedStore::RequestThread requests;
    AllowanceLeases leases(store, "cloud_check", 1'000'000);
    const std::string quiet = "203.0.113.11";
    EXPECT_EQ(takeAll(leases, quiet, period_, 2), 2);  // reserves 1, then 2: one held
    gated.close();
    int granted = 0;
    while (!leases.stateNow(address_, period_).reservingAhead) {
        ASSERT_LT(granted, 1'000) << "no block was asked for ahead";
        granted += takeAll(leases, address_, period_, 1);
    }
    ASSERT_TRUE(test::eventually([&] { return gated.heldWrites() == 1; })) << "no block was reserved ahead";
    // What the busy caller holds, and the block on its way: as much as keeps it under the limit.
    const std::int64_t heldBefore = leases.stateNow(address_, period_).held;
    const std::int64_t block = leases.aheadLimit() - 1 - heldBefore;
    ASSERT_EQ(used(), granted + heldBefore);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(leases.returnUnused(), DatabaseError);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, AllowanceLeases::giveBackLimit / 2 - std::chrono::milliseconds(50));
    EXPECT_LT(took, AllowanceLeases::giveBackLimit + std::chrono::seconds(3));
    EXPECT_EQ(store.used(store.callerKey(quiet), "cloud_check", period_.name), 2);
    // The busy caller's uses, whose reservation under way had not landed, stay counted: none of
    // them went back, and none was handed out after the give-back.
    EXPECT_EQ(used(), granted + heldBefore);
    EXPECT_THROW(leases.take(address_, period_, now), DatabaseError);
    gated.open();
    // The block lands after the give-back: counted in the store, whole, and never handed out.
    EXPECT_TRUE(test::eventually([&] { return used() == granted + heldBefore + block; }))
        << used() << " counted; " << granted << " handed out, " << heldBefore << " held, a block of " << block;
    EXPECT_THROW(leases.take(address_, period_, now), DatabaseError);
    EXPECT_EQ(used(), granted + heldBefore + block);
}

TEST_F(SiteAllowanceLeases, ABusyCallersRequestsNeitherWriteToTheStoreNorWaitForItsWrites) {
    test::busyCallersRequestsNeverWrite(database_);
}

}  // namespace
}  // namespace gw::services::site
