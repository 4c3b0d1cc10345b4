// The trim after a quiet period: a burst of activity gives one trim once it is over, nothing
// happens without activity, and later activity brings another.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>

#include "app/controller/IdleTrim.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` (or a generous limit, which fails the test's checks).
template <typename Done>
bool spinUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(IdleTrim, ABurstOfActivityGivesOneTrimOnceItIsOver) {
    int argc = 1;
    char name[] = "idle-trim";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    int trims = 0;
    IdleTrim idle(0ms, [&] { ++trims; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(idle.pending());
    EXPECT_EQ(trims, 0) << "no activity, no trim";

    idle.activity();
    idle.activity();
    idle.activity();
    EXPECT_TRUE(idle.pending());
    EXPECT_EQ(trims, 0) << "never in the middle of the work";
    ASSERT_TRUE(spinUntil([&] { return !idle.pending(); }));
    EXPECT_EQ(trims, 1);

    idle.activity();
    ASSERT_TRUE(spinUntil([&] { return !idle.pending(); }));
    EXPECT_EQ(trims, 2);

    // The real trim runs and returns.
    IdleTrim::trimAllocator();
}

}  // namespace
}  // namespace gw
