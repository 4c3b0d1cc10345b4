// Admission at the overall connection cap, on the caps' own counting: a caller that holds none or
// few is let in in the place of one that holds many, a caller that holds about as many as the rest
// is refused, and the connections still closing as they give way never shut out a caller who holds
// none. (The service's choice of the connection that gives way, and the real crowds, are in the
// HttpService tests.)
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/common/ConnectionCaps.h"
#include "services/common/ServiceLog.h"

namespace gw::services {
namespace {

class ServicesConnectionCaps : public ::testing::Test {
protected:
    void SetUp() override { ServiceLog::setSink([](std::string_view) {}); }
    void TearDown() override { ServiceLog::setSink({}); }
};

// The open connections as a service holds them: each caller's tickets, the oldest first. Making
// room closes the oldest connection of the caller that holds the most (the first listed of those
// that hold as many), provided it holds at least as many as the caps ask.
class Connections {
public:
    explicit Connections(ConnectionCaps& caps) : caps_(caps) {}

    bool open(const std::string& address) {
        std::optional<std::string> pick;
        auto ticket = caps_.admit(address, [&](const ConnectionCaps::Holdings& held, std::size_t fewest) {
            for (const auto& [caller, tickets] : open_) {
                if (!tickets.empty() && held(caller) >= fewest && (!pick || held(caller) > held(*pick))) pick = caller;
            }
            return pick.has_value();
        });
        if (!ticket) return false;
        // The one picked is told once the caps' lock is let go, and closes later.
        if (pick) {
            auto& tickets = open_[*pick];
            closing_.push_back(std::move(tickets.front()));
            tickets.erase(tickets.begin());
            gaveWay_.push_back(*pick);
        }
        open_[address].push_back(std::move(*ticket));
        return true;
    }
    const std::vector<std::string>& gaveWay() const { return gaveWay_; }

private:
    ConnectionCaps& caps_;
    std::map<std::string, std::vector<ConnectionCaps::Ticket>> open_;
    std::vector<ConnectionCaps::Ticket> closing_;
    std::vector<std::string> gaveWay_;
};

TEST_F(ServicesConnectionCaps, AtTheCapACallerThatHoldsFewTakesThePlaceOfOneThatHoldsMany) {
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
        {"a caller that holds some, never of one holding just one more", 4, 3, other, false, nullptr},
        {"the caller holding the most is refused", 4, 2, crowd, false, nullptr},
        {"callers that hold as many as each other are refused", 3, 3, crowd, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionCaps caps(c.crowdHolds + c.otherHolds, 64);
        Connections connections(caps);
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

// Connections that give way may be slow to close (their lanes are busy): while they do, callers
// that hold some are admitted above the cap only within the room for them, and callers that hold
// none within more room of their own, which the first never take.
TEST_F(ServicesConnectionCaps, ConnectionsGivingWayNeverShutOutACallerWhoHoldsNone) {
    constexpr std::size_t cap = 4;
    ConnectionCaps caps(cap, 1000);
    std::vector<ConnectionCaps::Ticket> held;  // none of them closes
    const auto admit = [&](const std::string& address) {
        auto ticket = caps.admit(address, [](const ConnectionCaps::Holdings&, std::size_t) { return true; });
        if (ticket) held.push_back(std::move(*ticket));
        return ticket.has_value();
    };
    for (std::size_t i = 0; i < cap; ++i) ASSERT_TRUE(admit("192.0.2.1"));
    // A crowd's caller comes back again and again, each time in the place of one that is slow to go.
    std::size_t crowdAdmitted = 0;
    while (crowdAdmitted < 1000 && admit("192.0.2.2")) ++crowdAdmitted;
    EXPECT_EQ(crowdAdmitted, ConnectionCaps::givingWay);
    EXPECT_EQ(caps.open(), cap + ConnectionCaps::givingWay);
    EXPECT_FALSE(admit("192.0.2.1"));
    // Callers that hold none are still let in, in their own room.
    std::size_t newcomers = 0;
    while (newcomers < 1000 && admit("198.51.100." + std::to_string(1 + newcomers))) ++newcomers;
    EXPECT_EQ(newcomers, ConnectionCaps::newcomers);
    EXPECT_EQ(caps.open(), cap + ConnectionCaps::givingWay + ConnectionCaps::newcomers);
    // Once those giving way have closed, the crowd's caller is let in again.
    held.erase(held.begin(), held.begin() + 2 + ConnectionCaps::newcomers);
    EXPECT_TRUE(admit("192.0.2.2"));
}

// A crowd of many addresses, one connection each, that reconnects as its connections give way: a
// caller whose connection gave way a moment ago is not a fresh one, and the room kept for fresh
// callers above the cap stays theirs.
TEST_F(ServicesConnectionCaps, ACrowdThatReconnectsNeverTakesTheFreshCallersRoom) {
    constexpr std::size_t cap = 4;
    ConnectionCaps caps(cap, 1000);
    std::vector<ConnectionCaps::Ticket> held;  // none of them closes
    const auto admit = [&](const std::string& address) {
        auto ticket = caps.admit(address, [](const ConnectionCaps::Holdings&, std::size_t) { return true; });
        if (ticket) held.push_back(std::move(*ticket));
        return ticket.has_value();
    };
    for (std::size_t i = 0; i < cap; ++i) ASSERT_TRUE(admit("192.0.2.1"));
    // Each of the crowd's addresses had a connection give way: they come back.
    const auto crowd = [](std::size_t i) { return "10.9." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); };
    for (std::size_t i = 0; i < 500; ++i) caps.gaveWay(crowd(i));
    std::size_t returning = 0;
    while (returning < 500 && admit(crowd(returning))) ++returning;
    EXPECT_EQ(returning, ConnectionCaps::givingWay) << "callers coming back hold only the room for those giving way";
    // Fresh callers are let in, in the room of their own.
    std::size_t fresh = 0;
    while (fresh < 1000 && admit("198.51.100." + std::to_string(1 + fresh))) ++fresh;
    EXPECT_EQ(fresh, ConnectionCaps::newcomers);
}

}  // namespace
}  // namespace gw::services
