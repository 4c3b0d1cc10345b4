// Admission at the overall connection cap, on the caps' own counting: a caller that holds fewer
// than the caller holding the most is let in in the place of one of that caller's connections, the
// one that earns least; a caller that holds as many as the rest is refused; a connection at work or
// about to finish never gives way; and the connections still closing as they give way never shut
// out a caller who holds none. (The real crowds are in the HttpService tests.)
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/common/ConnectionCaps.h"
#include "services/common/ServiceLog.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ServicesConnectionCaps : public ::testing::Test {
protected:
    void SetUp() override { ServiceLog::setSink([](std::string_view) {}); }
    void TearDown() override { ServiceLog::setSink({}); }
};

// The open connections as a service holds them: each with its ticket, told to give way as the caps
// say; one told closes at once (`closeWhenTold`), or is slow to (it stays open, as one does while
// its lane is busy).
class Connections {
public:
    explicit Connections(ConnectionCaps& caps, bool closeWhenTold = true) : caps_(caps), closeWhenTold_(closeWhenTold) {}

    // A new connection from `address`, admitted or not.
    bool open(const std::string& address) {
        auto ticket = caps_.admit(address);
        if (!ticket) return false;
        const int id = next_++;
        // Told once the caps' lock is let go: one that closes at once gives its ticket back there.
        ticket->whenToGiveWay([this, id] {
            gaveWay_.push_back(open_.at(id).address);
            told_.push_back(id);
            if (closeWhenTold_) open_.erase(id);
        });
        open_.emplace(id, Open{address, std::move(*ticket)});
        return true;
    }
    ConnectionCaps::Ticket& ticket(int id) { return open_.at(id).ticket; }
    // Whose connections gave way, in turn.
    const std::vector<std::string>& gaveWay() const { return gaveWay_; }
    std::vector<int> told() const { return told_; }
    void close(int id) { open_.erase(id); }

private:
    struct Open {
        std::string address;
        ConnectionCaps::Ticket ticket;
    };
    ConnectionCaps& caps_;
    const bool closeWhenTold_;
    std::map<int, Open> open_;
    std::vector<int> told_;
    std::vector<std::string> gaveWay_;
    int next_ = 0;
};

TEST_F(ServicesConnectionCaps, AtTheCapACallerThatHoldsFewerTakesThePlaceOfTheCallerHoldingTheMost) {
    const std::string crowd = "192.0.2.1", other = "192.0.2.2", newcomer = "192.0.2.9";
    const struct {
        const char* name;
        std::size_t crowdHolds;
        std::size_t otherHolds;
        std::string asking;
        bool admitted;
        const char* gaveWay;  // whose connection, when one did
    } cases[] = {
        {"a caller that holds none, in the place of the caller holding the most", 4, 2, newcomer, true, "crowd"},
        {"a caller that holds none, in the place of one holding a single connection", 1, 1, newcomer, true, "crowd"},
        {"a caller that holds some, in the place of one holding two more", 4, 2, other, true, "crowd"},
        {"a caller that holds some, in the place of one holding one more", 4, 3, other, true, "crowd"},
        {"the caller holding the most is refused", 4, 2, crowd, false, nullptr},
        {"callers that hold as many as each other are refused", 3, 3, crowd, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionCaps caps(c.crowdHolds + c.otherHolds, 64);
        Connections connections(caps, false);
        for (std::size_t i = 0; i < c.crowdHolds; ++i) ASSERT_TRUE(connections.open(crowd));
        for (std::size_t i = 0; i < c.otherHolds; ++i) ASSERT_TRUE(connections.open(other));
        const std::size_t before = caps.open();
        EXPECT_EQ(connections.open(c.asking), c.admitted);
        if (c.gaveWay) {
            ASSERT_EQ(connections.gaveWay().size(), 1u);
            EXPECT_EQ(connections.gaveWay()[0], std::string(c.gaveWay) == "crowd" ? crowd : other);
            // The one giving way still counts until it has closed.
            EXPECT_EQ(caps.open(), before + 1);
        } else {
            EXPECT_TRUE(connections.gaveWay().empty());
            EXPECT_EQ(caps.open(), before);
        }
    }
}

// Of the caller holding the most, the connection that earns least gives way: the one quiet for
// longest, or the slowest over the last seconds; one at work, or whose body is about to finish at
// its pace, never does; one never told how to give way (not yet made) neither.
TEST_F(ServicesConnectionCaps, OfTheCallerHoldingTheMostTheOneEarningLeastGivesWay) {
    const std::string crowd = "192.0.2.1";
    const struct {
        const char* name;
        // What each of the crowd's three connections did, given the time now.
        void (*did)(Connections&, Clock::time_point now);
        int gives;  // which of them gives way (-1: none may)
    } cases[] = {
        {"the one quiet for longest",
         [](Connections& c, Clock::time_point now) {
             c.ticket(0).came(2'000, now - 2s);
             c.ticket(1).came(2'000, now - 4s);
             c.ticket(2).came(2'000, now - 1s);
         },
         1},
        {"the slowest over the last seconds",
         [](Connections& c, Clock::time_point now) {
             for (int step = 0; step < 30; ++step) {
                 const auto at = now - 3s + step * 100ms;
                 c.ticket(0).came(400, at);  // 4 KB/s
                 c.ticket(1).came(100, at);  // 1 KB/s, as long
                 c.ticket(2).came(200, at);  // 2 KB/s
             }
         },
         1},
        {"not one at work",
         [](Connections& c, Clock::time_point now) {
             c.ticket(0).came(2'000, now - 2s);
             c.ticket(1).came(2'000, now - 4s);
             c.ticket(1).atWork();
             c.ticket(2).came(2'000, now - 1s);
         },
         0},
        {"one at work again awaiting its next request",
         [](Connections& c, Clock::time_point now) {
             c.ticket(0).came(2'000, now - 2s);
             c.ticket(1).came(2'000, now - 4s);
             c.ticket(1).atWork();
             c.ticket(1).awaiting();
             c.ticket(2).came(2'000, now - 1s);
         },
         1},
        {"not a body about to finish at its pace",
         [](Connections& c, Clock::time_point now) {
             for (int step = 0; step < 30; ++step) {
                 const auto at = now - 3s + step * 100ms;
                 c.ticket(0).came(400, at, 100'000);
                 c.ticket(1).came(100, at, step == 29 ? 1'000 : 100'000);  // 1 KB/s, a second's worth to come
                 c.ticket(2).came(200, at, 100'000);
             }
         },
         2},
        {"when none of its may, the caller holding the most after it",
         [](Connections& c, Clock::time_point now) {
             c.ticket(0).atWork();
             c.ticket(1).atWork();
             c.ticket(2).came(200'000, now, 1'000);
         },
         3},
        {"none, when every connection is at work or about to finish",
         [](Connections& c, Clock::time_point now) {
             c.ticket(0).atWork();
             c.ticket(1).atWork();
             c.ticket(2).came(200'000, now, 1'000);
             c.ticket(3).atWork();
         },
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionCaps caps(4, 64);
        Connections connections(caps, false);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(connections.open(crowd));
        ASSERT_TRUE(connections.open("192.0.2.2"));
        c.did(connections, Clock::now());
        EXPECT_EQ(connections.open("192.0.2.9"), c.gives >= 0);
        if (c.gives >= 0) {
            EXPECT_EQ(connections.told(), std::vector<int>{c.gives});
        } else {
            EXPECT_TRUE(connections.told().empty());
        }
    }
}

// Connections that give way may be slow to close (their lanes are busy): while they do, callers
// that hold some are admitted above the cap only within the room for them, and callers that hold
// none within more room of their own, which the first never take.
TEST_F(ServicesConnectionCaps, ConnectionsGivingWayNeverShutOutACallerWhoHoldsNone) {
    constexpr std::size_t cap = 200;
    ConnectionCaps caps(cap, 1000);
    Connections connections(caps, false);  // none of them closes
    for (std::size_t i = 0; i < cap; ++i) ASSERT_TRUE(connections.open("192.0.2.1"));
    // A crowd's caller comes back again and again, each time in the place of one that is slow to go.
    std::size_t crowdAdmitted = 0;
    while (crowdAdmitted < 1000 && connections.open("192.0.2.2")) ++crowdAdmitted;
    EXPECT_EQ(crowdAdmitted, ConnectionCaps::givingWay);
    EXPECT_EQ(caps.open(), cap + ConnectionCaps::givingWay);
    EXPECT_FALSE(connections.open("192.0.2.1"));
    // Callers that hold none are still let in, in their own room.
    std::size_t newcomers = 0;
    while (newcomers < 1000 && connections.open("198.51.100." + std::to_string(1 + newcomers))) ++newcomers;
    EXPECT_EQ(newcomers, ConnectionCaps::newcomers);
    EXPECT_EQ(caps.open(), cap + ConnectionCaps::givingWay + ConnectionCaps::newcomers);
    // Once those giving way have closed, the crowd's caller is let in again.
    const auto told = connections.told();
    for (std::size_t i = 0; i < 2 + ConnectionCaps::newcomers; ++i) connections.close(told[i]);
    EXPECT_TRUE(connections.open("192.0.2.2"));
}

// A crowd of many addresses, one connection each, that reconnects as its connections give way: a
// caller whose connection gave way a moment ago is not a fresh one, and the room kept for fresh
// callers above the cap stays theirs.
TEST_F(ServicesConnectionCaps, ACrowdThatReconnectsNeverTakesTheFreshCallersRoom) {
    constexpr std::size_t cap = 500;
    const auto crowd = [](std::size_t i) { return "10.9." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); };
    const auto fresh = [](std::size_t i) { return "198.51." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); };
    ConnectionCaps caps(cap, 1000);
    std::size_t held = 0;
    {
        // The crowd holds every place, and then each of its connections gives way to a newcomer
        // and closes.
        Connections closing(caps, true);
        for (std::size_t i = 0; i < cap; ++i) ASSERT_TRUE(closing.open(crowd(i)));
        Connections staying(caps, false);
        for (std::size_t i = 0; i < cap; ++i) held += staying.open(fresh(i));
        EXPECT_EQ(closing.gaveWay().size(), cap);
        // The newcomers stay, slow to give way in their turn.
        std::size_t returning = 0;
        while (returning < cap && staying.open(crowd(returning))) ++returning;
        EXPECT_EQ(returning, ConnectionCaps::givingWay) << "callers coming back hold only the room for those giving way";
        // Fresh callers are let in, in the room of their own.
        std::size_t others = 0;
        while (others < 1000 && staying.open("203.0.113." + std::to_string(1 + others))) ++others;
        EXPECT_EQ(others, ConnectionCaps::newcomers);
    }
    EXPECT_EQ(held, cap);
    EXPECT_EQ(caps.open(), 0u);
}

}  // namespace
}  // namespace gw::services
