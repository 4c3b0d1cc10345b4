// A real store (SQLite or PostgreSQL) seen through a gate: it counts the writes made on the
// threads a test marks as requests' threads, and holds every write made on another thread (a
// service's own background work) while the gate is closed. Reads pass untouched.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "services/common/Database.h"
#include "services/site/AllowanceLeases.h"
#include "services/site/SiteStore.h"
#include <thread>

namespace gw::test {

// Whether `ready` comes true within `limit`, asked again after each short pause.
inline bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class GatedStore final : public services::Database {
public:
    explicit GatedStore(services::Database& store) : store_(store) {}

    // This thread's writes are a request's.
    static void markRequestThread() { requestThread() = true; }
    // ...while this lives (on a thread that goes on to other tests).
    struct RequestThread {
        RequestThread() { requestThread() = true; }
        ~RequestThread() { requestThread() = false; }
        RequestThread(const RequestThread&) = delete;
        RequestThread& operator=(const RequestThread&) = delete;
    };

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        opened_.notify_all();
    }
    int requestWrites() const { return requestWrites_; }
    int backgroundWrites() const { return backgroundWrites_; }
    int heldWrites() const { return heldWrites_; }

    std::vector<services::DatabaseRow> query(std::string_view sql, const std::vector<services::DatabaseValue>& values) override {
        // "INSERT ... RETURNING" is a write too.
        if (sql.starts_with("SELECT")) return store_.query(sql, values);
        write();
        return store_.query(sql, values);
    }
    std::int64_t execute(std::string_view sql, const std::vector<services::DatabaseValue>& values) override {
        write();
        return store_.execute(sql, values);
    }
    void transaction(const std::function<void()>& work) override {
        write();
        // The statements inside are this one write.
        const bool inside = std::exchange(insideTransaction(), true);
        try {
            store_.transaction(work);
        } catch (...) {
            insideTransaction() = inside;
            throw;
        }
        insideTransaction() = inside;
    }
    std::string_view rowLockSkippingLocked() const override { return store_.rowLockSkippingLocked(); }

protected:
    services::StoreCondition probe(const std::string&, const std::vector<std::string>&,
                                   std::chrono::steady_clock::time_point) override {
        return {};
    }

private:
    static bool& requestThread() {
        thread_local bool marked = false;
        return marked;
    }
    static bool& insideTransaction() {
        thread_local bool inside = false;
        return inside;
    }
    void write() {
        if (insideTransaction()) return;
        if (requestThread()) {
            ++requestWrites_;
            return;
        }
        ++backgroundWrites_;
        std::unique_lock lock(mutex_);
        if (!closed_) return;
        ++heldWrites_;
        opened_.wait(lock, [this] { return !closed_; });
        --heldWrites_;
    }

    services::Database& store_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool closed_ = false;
    std::atomic<int> requestWrites_{0};
    std::atomic<int> backgroundWrites_{0};
    std::atomic<int> heldWrites_{0};
};

// A busy caller's requests, past its first few, neither write to the store nor wait for a write:
// while the block reserved ahead is held at the gate, the uses left are handed out at once, and the
// request that finds none left waits for that block in memory and writes nothing of its own. The
// allowance stays exact.
inline void busyCallersRequestsNeverWrite(services::Database& real) {
    using services::site::AllowanceLeases;
    using services::site::AllowancePeriod;
    GatedStore gated(real);
    services::site::SiteStore store(gated);
    GatedStore::markRequestThread();
    const std::string address = "203.0.113.77";
    const std::string caller = store.callerKey(address);
    const AllowancePeriod period{"day:gated", 1'765'003'600};
    const std::int64_t now = 1'765'000'000;
    const std::int64_t limit = 1'000'000;
    AllowanceLeases leases(store, "cloud_check", limit);
    std::int64_t granted = 0;

    // The first requests reserve growing blocks themselves (1, 2, 4... up to blockLimit); then,
    // once fewer than aheadRefillBelow() are left, a block is reserved ahead.
    gated.close();
    while (!leases.stateNow(address, period).reservingAhead) {
        ASSERT_LT(granted, AllowanceLeases::blockLimit) << "no block was asked for ahead";
        ASSERT_TRUE(leases.take(address, period, now));
        ++granted;
    }
    ASSERT_TRUE(eventually([&] { return gated.heldWrites() == 1; })) << "no block was reserved ahead";
    const int rampWrites = gated.requestWrites();
    EXPECT_LE(rampWrites, 7);

    // Takes uses until a block asked for ahead is held at the gate (one that passed it before the
    // gate closed lands meanwhile).
    const auto untilABlockIsHeld = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (gated.heldWrites() == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "no block was asked for ahead";
                return;
            }
            const auto state = leases.stateNow(address, period);
            if (state.reservingAhead) {
                std::this_thread::yield();
                continue;
            }
            if (state.held == 0 || !leases.take(address, period, now)) {
                ADD_FAILURE() << "the caller ran out with no block asked for ahead";
                return;
            }
            ++granted;
        }
    };

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The block ahead is held at the gate: what is left is handed out without waiting for it.
        ASSERT_TRUE(eventually([&] { return gated.heldWrites() == 1; }));
        while (leases.stateNow(address, period).held > 0) {
            ASSERT_TRUE(leases.take(address, period, now));
            ++granted;
        }
        EXPECT_EQ(gated.heldWrites(), 1);
        // Nothing left: the next request waits for that block.
        auto waiting = std::async(std::launch::async, [&] {
            GatedStore::markRequestThread();
            return leases.take(address, period, now);
        });
        EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        gated.open();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_TRUE(waiting.get());
        ++granted;
        ASSERT_EQ(gated.requestWrites(), rampWrites) << "a request wrote to the store";
        // Until the next block is asked for ahead, then held at the gate.
        gated.close();
        untilABlockIsHeld();
    }
    EXPECT_EQ(gated.requestWrites(), rampWrites) << "a request wrote to the store";
    gated.open();
    const std::int64_t held = leases.held();
    EXPECT_LT(held, leases.aheadLimit());
    EXPECT_EQ(store.used(caller, "cloud_check", period.name), granted + held);
    leases.returnUnused();
    EXPECT_EQ(store.used(caller, "cloud_check", period.name), granted);
}

}  // namespace gw::test
