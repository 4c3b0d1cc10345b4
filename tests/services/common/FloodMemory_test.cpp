// Memory a flood left behind goes back to the system once the flood has passed, and not at each
// ebb of a flood that goes on, when giving it back would only hold up the callers still coming.
#include "services/common/FloodMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;

class Releases {
public:
    explicit Releases(std::chrono::milliseconds settle) : memory_(32, settle, [this] { ++count_; }) { memory_.start(); }

    // The count goes from where it is to `to`, one connection at a time.
    void to(std::size_t to) {
        while (open_ != to) memory_.connectionsOpen(open_ < to ? ++open_ : --open_);
    }
    std::size_t count() const { return count_; }

private:
    std::atomic<std::size_t> count_{0};
    std::size_t open_ = 0;
    FloodMemory memory_;
};

TEST(FloodMemory, AFloodThatHasPassedIsGivenBackOnce) {
    struct Case {
        const char* name;
        std::size_t peak;
        std::size_t fallsTo;
        std::size_t released;
    };
    for (const Case& c : {Case{"to none", 100, 0, 1}, Case{"to half", 100, 50, 1}, Case{"to a third", 90, 30, 1},
                          Case{"a fall by half from too few to be a flood", 20, 10, 0},
                          Case{"to none from next to none", 3, 0, 0}}) {
        SCOPED_TRACE(c.name);
        Releases releases(20ms);
        releases.to(c.peak);
        releases.to(c.fallsTo);
        if (c.released > 0) {
            EXPECT_TRUE(test::waitUntil([&] { return releases.count() >= c.released; }));
        } else {
            std::this_thread::sleep_for(200ms);  // ten times the settling time, to see nothing come
        }
        EXPECT_EQ(releases.count(), c.released);
    }
}

// A fall the count climbs back from within the settling time is a flood still going on: nothing
// is given back then. The fall that lasts, after it, is.
TEST(FloodMemory, AFloodThatGoesOnIsNotGivenBackAtEachEbb) {
    // Long enough that the ebb and the climb back, a moment's work, are over when it is judged.
    Releases releases(200ms);
    releases.to(100);
    for (int ebb = 0; ebb < 3; ++ebb) {
        releases.to(40);
        releases.to(100);
        std::this_thread::sleep_for(600ms);  // three times the settling time: the ebb is judged
        EXPECT_EQ(releases.count(), 0u) << "ebb " << ebb;
    }
    releases.to(0);
    EXPECT_TRUE(test::waitUntil([&] { return releases.count() == 1; }));
}

}  // namespace
}  // namespace gw::services
