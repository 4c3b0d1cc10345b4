// Stopping the updater for the removal: the answer waits until a check in progress (and the
// install it makes) has finished, so the clean-up never removes a bundle half written.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/threatdata/ThreatDataUpdaterFixture.h"

namespace gw::testing {
namespace {

using namespace std::chrono_literals;

class ThreatDataUpdaterStop : public UpdaterFixture {};

TEST_F(ThreatDataUpdaterStop, StopAnswersOnlyAfterTheInstallUnderWay) {
    FakeServer server;
    server.serve(servedBundle(4));
    // The check is held inside its downloads until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    server.onRequest([&](const std::string&) {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    ThreatDataUpdater::Dependencies dependencies;
    dependencies.fetcher = server.fetcher();
    dependencies.postToMain = [](std::function<void()> work) { work(); };
    ThreatDataUpdater updater(FakeServer::endpoint(), installed, std::nullopt, publicKey, 3600.0, {900},
                              std::move(dependencies));

    std::optional<ThreatDataUpdater::Check> result;
    std::thread check([&] { result = updater.checkOnce({true}, freshNow()); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inside; }));
    }
    std::atomic<bool> ended{false};
    updater.stop([&] { ended = true; });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ended.load()) << "answered while a check was still running";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    check.join();
    for (int i = 0; i < 500 && !ended.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended.load());
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(stagingLeftovers().empty());
}

TEST_F(ThreatDataUpdaterStop, AnIdleUpdaterAnswersAtOnce) {
    ThreatDataUpdater::Dependencies dependencies;
    dependencies.postToMain = [](std::function<void()> work) { work(); };
    ThreatDataUpdater updater(std::nullopt, installed, std::nullopt, publicKey, 3600.0, {900},
                              std::move(dependencies));
    std::atomic<bool> ended{false};
    updater.stop([&] { ended = true; });
    for (int i = 0; i < 500 && !ended.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace gw::testing
