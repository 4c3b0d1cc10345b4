// Who a caller is, as the site counts its allowances: the connection's own address, an IPv6 one by
// its /64, unless the connection comes from the reverse proxy and its header's last value is an
// address. Each case is a day of its own (the clock moves a day between them), with one Cloud
// Check a day: a caller that has used its check gets "daily_allowance_exhausted".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/services/common/RawConnection.h"
#include "tests/services/site/SiteFixture.h"

namespace gw {
namespace {

constexpr std::int64_t day = 86'400;

class SiteCallers : public test::SiteFixture {
protected:
    // The site behind a reverse proxy on this machine: plain HTTP on 127.0.0.1, the proxy's
    // addresses left at their default (loopback: 127.0.0.1 and ::1).
    void startBehindAProxy() {
        auto c = configuration();
        c.erase("tls");
        c["reverse_proxy"] = {{"name", "test"}, {"client_address_header", "X-Forwarded-For"}};
        c["allowances"]["cloud_checks_per_day"] = 1;
        startSite(c);
    }

    // A Cloud Check sent from `source` with these extra header lines; true when the caller it
    // names had already used its check today.
    bool exhausted(const std::string& source, const std::vector<std::string>& lines = {}) {
        const std::string body = R"({"registrable_domain":"callers.example"})";
        std::string request = "POST /api/v1/cloudcheck HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/json\r\nConnection: close\r\n";
        for (const auto& line : lines) request += line + "\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const auto connection = test::RawConnection::open(site_->port(), source, std::nullopt);
        EXPECT_TRUE(connection && connection->write(request)) << source;
        if (!connection) return false;
        const auto& answers = connection->readAnswers(1);
        EXPECT_EQ(answers.complete, 1u) << source;
        if (answers.complete != 1) return false;
        EXPECT_EQ(answers.answers[0].status, 200) << answers.answers[0].body;
        return answers.answers[0].body.find("daily_allowance_exhausted") != std::string::npos;
    }
    // Whether the caller the proxy names by `address` had used its check.
    bool exhaustedFor(const std::string& address) { return exhausted(proxy, {"X-Forwarded-For: " + address}); }

    static constexpr const char* proxy = "127.0.0.1";
};

TEST_F(SiteCallers, TheProxyHeaderIsBelievedOnlyFromTheProxy) {
    startBehindAProxy();
    const struct {
        const char* what;
        std::string source;
        std::vector<std::string> lines;
        // The caller charged: an address the proxy names, or "" for the connection itself.
        std::string charged;
        // A caller the request must not have charged (as the proxy would name it), or "".
        std::string spared;
    } cases[] = {
        {"from the proxy, one address", proxy, {"X-Forwarded-For: 203.0.113.1"}, "203.0.113.1", ""},
        {"from the proxy, a list: its last element", proxy, {"X-Forwarded-For: 198.51.100.2, 203.0.113.2"},
         "203.0.113.2", "198.51.100.2"},
        {"from the proxy, two lines: the last", proxy,
         {"X-Forwarded-For: 198.51.100.3", "X-Forwarded-For: 203.0.113.3"}, "203.0.113.3", "198.51.100.3"},
        {"from the proxy, two lines ending in a list", proxy,
         {"X-Forwarded-For: 198.51.100.4", "X-Forwarded-For: 198.51.100.5, 203.0.113.4"}, "203.0.113.4",
         "198.51.100.4"},
        {"from the proxy, text that is no address", proxy, {"X-Forwarded-For: anything-at-all-1"}, "", ""},
        {"from the proxy, a list ending in no address", proxy, {"X-Forwarded-For: 203.0.113.5, unknown"}, "",
         "203.0.113.5"},
        {"from the proxy, an address with a port", proxy, {"X-Forwarded-For: 203.0.113.6:443"}, "",
         "203.0.113.6"},
        {"from the proxy, an empty last element", proxy, {"X-Forwarded-For: 203.0.113.7,"}, "", "203.0.113.7"},
        {"from the proxy, an IPv4 address written as IPv6", proxy, {"X-Forwarded-For: ::ffff:203.0.113.8"},
         "203.0.113.8", ""},
        {"not from the proxy, one address", "127.0.0.21", {"X-Forwarded-For: 203.0.113.9"}, "", "203.0.113.9"},
        {"not from the proxy, two lines", "127.0.0.22",
         {"X-Forwarded-For: 203.0.113.10", "X-Forwarded-For: 203.0.113.11"}, "", "203.0.113.11"},
        {"not from the proxy, a list", "127.0.0.23", {"X-Forwarded-For: 203.0.113.12, 203.0.113.13"}, "",
         "203.0.113.13"},
        {"not from the proxy, text that is no address", "127.0.0.24", {"X-Forwarded-For: anything-at-all-2"}, "", ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        clockOffset_ = static_cast<std::int64_t>(i + 1) * day;  // fresh allowances for every caller
        EXPECT_FALSE(exhausted(c.source, c.lines)) << c.what;
        if (!c.spared.empty()) {
            EXPECT_FALSE(exhaustedFor(c.spared)) << c.what << ": " << c.spared << " was charged";
        }
        // The connection's own address, when it is the caller, is found by a request of its own.
        if (c.charged.empty()) {
            EXPECT_TRUE(exhausted(c.source)) << c.what << ": " << c.source << " was not charged";
        } else {
            EXPECT_TRUE(exhaustedFor(c.charged)) << c.what << ": " << c.charged << " was not charged";
        }
    }
}

// An IPv6 caller is its /64: every address in it shares one allowance; the next /64 is another
// caller. An IPv4 address written as IPv6 is that IPv4 caller.
TEST_F(SiteCallers, AnIPv6CallerIsCountedByItsSlash64) {
    startBehindAProxy();
    const struct {
        const char* first;
        const char* then;
        bool shared;
    } cases[] = {
        {"2001:db8:1:2::5", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
        {"2001:db8:1:2::5", "2001:DB8:1:2:0:0:0:9", true},
        {"2001:db8:1:2::5", "2001:db8:1:3::5", false},
        {"2001:db8:1:2::5", "2001:db8:1:1:ffff:ffff:ffff:ffff", false},
        {"::ffff:198.51.100.20", "198.51.100.20", true},
        {"198.51.100.21", "198.51.100.22", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        clockOffset_ = static_cast<std::int64_t>(i + 1) * day;
        EXPECT_FALSE(exhaustedFor(c.first)) << c.first;
        EXPECT_EQ(exhaustedFor(c.then), c.shared) << c.first << " then " << c.then;
    }
}

}  // namespace
}  // namespace gw
