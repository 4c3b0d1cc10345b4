// The update schedule with an injected sleeper and random source: the pauses after successes and
// failures, the random spread at both ends of its range, the clamp, one loop per updater, a prompt
// stop, and hops to the main thread that never hold up the worker.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "tests/threatdata/ThreatDataUpdaterFixture.h"

namespace gw::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A one-shot flag another thread waits for (bounded, so a broken updater fails rather than hangs).
class Latch {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// r = 1/2: the spread factor is exactly 1, so every pause equals its base.
constexpr std::uint64_t middleRandom = std::uint64_t{1} << 63;

enum class Step { installed, notModified, ineligible, unavailable, refused };

class ThreatDataUpdaterSchedule : public UpdaterFixture {
protected:
    void SetUp() override {
        UpdaterFixture::SetUp();
        placeBundle(installed, 1);
    }

    ThreatDataUpdater::Dependencies dependencies() {
        ThreatDataUpdater::Dependencies dependencies;
        dependencies.fetcher = server.fetcher();
        dependencies.now = [] { return freshNow(); };
        dependencies.postToMain = [](std::function<void()> work) { work(); };
        dependencies.random64 = [] { return middleRandom; };
        return dependencies;
    }

    // What the server offers so that the next check gives the step's outcome.
    void arrange(Step step) {
        server.clearFailures();
        switch (step) {
        case Step::installed: server.serve(servedBundle(++version_)); break;
        case Step::notModified:
        case Step::ineligible: server.serve(servedBundle(version_)); break;
        case Step::unavailable: server.fail("manifest.json", URLError::make(URLError::cannotConnectToHost)); break;
        case Step::refused: {
            auto served = servedBundle(version_ + 1);
            served["manifest.json.sig"] = signatureFile("something else");
            server.serve(served);
            break;
        }
        }
    }

    struct Run {
        std::vector<nanoseconds> pauses;
        std::vector<std::string> installedVersions;
        std::vector<std::size_t> installsBeforePause;  // installs handed over when each pause began
        int sleepsBeforeFirstRequest = -1;
    };

    // Runs the schedule through the steps, one check each, and ends it in the pause after the last.
    Run run(const std::vector<Step>& steps, double success = 3600, std::vector<double> retry = {900, 3600, 21600},
            std::function<std::uint64_t()> random = {}) {
        Run result;
        Latch finished;
        std::mutex mutex;
        std::size_t eligibilityCalls = 0;
        arrange(steps.front());
        auto deps = dependencies();
        if (random) deps.random64 = std::move(random);
        deps.sleeper = [&](nanoseconds pause, const ThreatDataUpdater::StopSignal&) {
            std::lock_guard lock(mutex);
            result.pauses.push_back(pause);
            result.installsBeforePause.push_back(result.installedVersions.size());
            if (result.pauses.size() == steps.size()) {
                finished.open();
                return false;
            }
            arrange(steps[result.pauses.size()]);
            return true;
        };
        server.onRequest([&](const std::string&) {
            std::lock_guard lock(mutex);
            if (result.sleepsBeforeFirstRequest < 0) result.sleepsBeforeFirstRequest = static_cast<int>(result.pauses.size());
        });
        auto updater = std::make_unique<ThreatDataUpdater>(FakeServer::endpoint(), installed, std::nullopt, publicKey,
                                                           success, std::move(retry), std::move(deps));
        // The k-th reading of the eligibility is the one the k-th check uses.
        updater->start(
            [&] {
                std::lock_guard lock(mutex);
                const std::size_t index = eligibilityCalls++;
                return ThreatDataUpdater::Eligibility{index >= steps.size() || steps[index] != Step::ineligible};
            },
            [&](ThreatLists lists) {
                std::lock_guard lock(mutex);
                result.installedVersions.push_back(lists.version());
            });
        EXPECT_TRUE(finished.wait());
        updater.reset();
        server.onRequest({});
        return result;
    }

    static std::vector<nanoseconds> seconds(std::initializer_list<long long> values) {
        std::vector<nanoseconds> pauses;
        for (const long long value : values) pauses.push_back(std::chrono::seconds(value));
        return pauses;
    }

    FakeServer server;

private:
    std::uint64_t version_ = 1;
};

TEST_F(ThreatDataUpdaterSchedule, TheFirstCheckRunsAtOnce) {
    const auto result = run({Step::unavailable});
    EXPECT_EQ(result.sleepsBeforeFirstRequest, 0);
    EXPECT_EQ(result.pauses, seconds({900}));
}

TEST_F(ThreatDataUpdaterSchedule, PausesBackOffAfterFailuresAndStartAgainAfterSuccess) {
    using enum Step;
    const std::vector<std::pair<std::vector<Step>, std::vector<nanoseconds>>> cases = {
        {{unavailable, unavailable, unavailable, unavailable}, seconds({900, 3600, 21600, 21600})},
        {{unavailable, unavailable, installed, unavailable}, seconds({900, 3600, 3600, 900})},
        {{unavailable, unavailable, ineligible, unavailable}, seconds({900, 3600, 900, 900})},
        {{refused, refused, notModified, refused}, seconds({900, 3600, 3600, 900})},
        {{ineligible, ineligible, installed}, seconds({900, 900, 3600})},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run(cases[i].first).pauses, cases[i].second);
    }
}

TEST_F(ThreatDataUpdaterSchedule, NewListsReachTheApplicationBeforeThePause) {
    const auto result = run({Step::installed, Step::notModified, Step::installed});
    EXPECT_EQ(result.installedVersions, (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(result.installsBeforePause, (std::vector<std::size_t>{1, 1, 2}));
    EXPECT_EQ(verifiedVersion(installed), 3u);
}

TEST_F(ThreatDataUpdaterSchedule, TheRandomDrawIsExactAndUnbiased) {
    struct Case {
        std::vector<std::uint64_t> draws;
        double r;
        std::size_t used;
    };
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Case> cases = {
        {{0, 1}, 0.0, 2},           // 0 lies in the biased low zone and is drawn again
        {{2048, 1}, 0.0, 2},        // so does 2^11, which would give k = 1
        {{1}, 0.0, 1},              // the smallest accepted draw: k = 0
        {{middleRandom}, 0.5, 1},   // k = 2^52
        {{max}, 1.0, 1},            // k = 2^53, the top of the closed range
    };
    for (const auto& draw : cases) {
        std::deque<std::uint64_t> values(draw.draws.begin(), draw.draws.end());
        std::size_t used = 0;
        const double r = ThreatDataUpdater::unitRandom([&] {
            ++used;
            const std::uint64_t value = values.front();
            values.pop_front();
            return value;
        });
        EXPECT_EQ(r, draw.r) << draw.draws.front();
        EXPECT_EQ(used, draw.used) << draw.draws.front();
    }
}

TEST_F(ThreatDataUpdaterSchedule, JitterReachesBothEndsOfItsRange) {
    // The first pause draws 0 (refused) then 1: r = 0, 0.9 x 3,600 s. The second draws the
    // largest value: r = 1, 1.1 x 900 s.
    std::deque<std::uint64_t> draws = {0, 1, std::numeric_limits<std::uint64_t>::max()};
    const auto result = run({Step::notModified, Step::unavailable}, 3600, {900, 3600, 21600}, [&] {
        const std::uint64_t value = draws.front();
        draws.pop_front();
        return value;
    });
    ASSERT_EQ(result.pauses.size(), 2u);
    EXPECT_EQ(result.pauses[0], 3240s);
    EXPECT_EQ(result.pauses[1], 990s);
    EXPECT_TRUE(draws.empty());
    for (const double r : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const auto pause = ThreatDataUpdater::spreadPause(21600, r);
        EXPECT_GE(pause, nanoseconds(19'440'000'000'000));
        EXPECT_LE(pause, nanoseconds(23'760'000'000'000));
    }
}

TEST_F(ThreatDataUpdaterSchedule, PausesAreClampedToOneSecondAndSevenDays) {
    EXPECT_EQ(run({Step::unavailable, Step::notModified}, 1'000'000, {0.5}).pauses, seconds({1, 604'800}));
    const std::vector<std::pair<double, double>> cases = {
        {-5, 1}, {0, 1}, {0.5, 1}, {1, 1}, {1.5, 1.5}, {604'800, 604'800}, {604'801, 604'800},
        {std::numeric_limits<double>::quiet_NaN(), 1}, {std::numeric_limits<double>::infinity(), 604'800}};
    for (const auto& [base, clamped] : cases) EXPECT_EQ(ThreatDataUpdater::clampedPause(base), clamped) << base;
}

// A sleeper that waits on the stop signal as the live one does, and says when a pause begins.
struct WatchedSleeper {
    Latch paused;
    std::atomic<int> calls{0};
    std::atomic<bool> endedEarly{false};
    ThreatDataUpdater::Sleeper sleeper() {
        return [this](nanoseconds pause, const ThreatDataUpdater::StopSignal& stop) {
            ++calls;
            paused.open();
            const bool full = stop.waitFor(pause);
            if (!full) endedEarly = true;
            return full;
        };
    }
};

TEST_F(ThreatDataUpdaterSchedule, StartTwiceRunsOneLoop) {
    WatchedSleeper sleeper;
    auto deps = dependencies();
    deps.sleeper = sleeper.sleeper();
    server.serve(servedBundle(1));
    std::atomic<int> eligibilityCalls{0};
    auto eligibility = [&] {
        ++eligibilityCalls;
        return ThreatDataUpdater::Eligibility{true};
    };
    auto updater = std::make_unique<ThreatDataUpdater>(FakeServer::endpoint(), installed, std::nullopt, publicKey,
                                                       3600.0, std::vector<double>{900}, std::move(deps));
    updater->start(eligibility, {});
    ASSERT_TRUE(sleeper.paused.wait());
    EXPECT_EQ(eligibilityCalls, 2);  // at the start, and after the check for the next one
    updater->start(eligibility, {});
    EXPECT_EQ(eligibilityCalls, 2);
    std::this_thread::sleep_for(50ms);  // room for a second loop to show itself
    updater.reset();
    EXPECT_EQ(sleeper.calls, 1);
    EXPECT_EQ(server.requestedNames(), (std::vector<std::string>{"manifest.json", "manifest.json.sig"}));
}

TEST_F(ThreatDataUpdaterSchedule, StartAfterStopStartsNothing) {
    auto deps = dependencies();
    server.serve(servedBundle(2));
    auto updater = std::make_unique<ThreatDataUpdater>(FakeServer::endpoint(), installed, std::nullopt, publicKey,
                                                       3600.0, std::vector<double>{900}, std::move(deps));
    updater->stop();
    bool asked = false;
    updater->start(
        [&] {
            asked = true;
            return ThreatDataUpdater::Eligibility{true};
        },
        {});
    updater.reset();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(verifiedVersion(installed), 1u);
}

TEST_F(ThreatDataUpdaterSchedule, StopDuringAPauseEndsItWithin100Milliseconds) {
    WatchedSleeper sleeper;
    auto deps = dependencies();
    deps.sleeper = sleeper.sleeper();
    server.serve(servedBundle(1));
    auto updater = std::make_unique<ThreatDataUpdater>(FakeServer::endpoint(), installed, std::nullopt, publicKey,
                                                       3600.0, std::vector<double>{900}, std::move(deps));
    updater->start([] { return ThreatDataUpdater::Eligibility{true}; }, {});
    ASSERT_TRUE(sleeper.paused.wait());
    const auto began = std::chrono::steady_clock::now();
    updater->stop();
    updater.reset();  // waits for the worker to end
    EXPECT_LT(std::chrono::steady_clock::now() - began, 100ms);
    EXPECT_TRUE(sleeper.endedEarly);
    EXPECT_EQ(sleeper.calls, 1);
    EXPECT_EQ(server.requests().size(), 2u);  // no second check
}

// The live hop: new lists and the eligibility are handled on the main thread through its event
// loop, and the worker reaches its pause while the main thread is not listening.
TEST_F(ThreatDataUpdaterSchedule, HopsToTheMainThreadNeverHoldUpTheWorker) {
    int argc = 1;
    char name[] = "ThreatDataUpdaterSchedule";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    WatchedSleeper sleeper;
    auto deps = dependencies();
    deps.postToMain = nullptr;  // the live hop through the application object
    deps.sleeper = sleeper.sleeper();
    server.serve(servedBundle(2));
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> eligibilityThreads;
    std::vector<std::pair<std::thread::id, std::string>> installs;
    auto updater = std::make_unique<ThreatDataUpdater>(FakeServer::endpoint(), installed, std::nullopt, publicKey,
                                                       3600.0, std::vector<double>{900}, std::move(deps));
    updater->start(
        [&] {
            eligibilityThreads.push_back(std::this_thread::get_id());
            return ThreatDataUpdater::Eligibility{true};
        },
        [&](ThreatLists lists) { installs.emplace_back(std::this_thread::get_id(), lists.version()); });

    // The main thread runs no event loop until the worker has installed and begun its pause.
    ASSERT_TRUE(sleeper.paused.wait());
    EXPECT_TRUE(installs.empty());
    EXPECT_EQ(eligibilityThreads.size(), 1u);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (installs.empty() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].first, mainThread);
    EXPECT_EQ(installs[0].second, "2");
    ASSERT_EQ(eligibilityThreads.size(), 2u);
    EXPECT_EQ(eligibilityThreads[1], mainThread);
    updater.reset();
}

}  // namespace
}  // namespace gw::testing
