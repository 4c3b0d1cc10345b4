// Cloud Check on the real site, over TLS, against callers that make its work wait: an RDAP server
// that answers slowly, asked by a caller for names nobody has checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/services/common/RawConnection.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/support/WaitUntil.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawConnection;
using test::Reply;
using test::SiteFixture;

std::string cloudCheckRequest(const std::string& domain) {
    const std::string body = nlohmann::json{{"registrable_domain", domain}}.dump();
    return "POST /api/v1/cloudcheck HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class SiteCloudCheck : public SiteFixture {
protected:
    // An RDAP answer for a domain registered long ago.
    static std::string registered(const std::string& domain) {
        return nlohmann::json{{"objectClassName", "domain"},
                              {"ldhName", domain},
                              {"rdapConformance", {"rdap_level_0"}},
                              {"events", {{{"eventAction", "registration"}, {"eventDate", "2001-02-03T04:05:06Z"}}}}}
            .dump();
    }

    // One request on a kept-alive connection: its status, and the time from its sending to its
    // answer (0 when no answer came).
    static std::pair<int, double> timed(RawConnection& connection, const std::string& request, std::size_t& answered) {
        const auto sent = Clock::now();
        if (!connection.write(request)) return {0, 0};
        auto& answers = connection.readAnswers(answered + 1);
        if (answers.complete != answered + 1) return {0, 0};
        ++answered;
        return {answers.answers.back().status, std::chrono::duration<double>(Clock::now() - sent).count()};
    }
};

// One address opens many connections and asks Cloud Check for names under a TLD whose RDAP server
// answers only after `rdapDelay`; meanwhile another address's /healthz and Cloud Check of a cached
// name are each answered within a second of being sent, throughout.
TEST_F(SiteCloudCheck, ASlowRDAPServerDelaysNoOtherCaller) {
    constexpr auto rdapDelay = 3s;
    constexpr int attackConnections = 48;
    constexpr int namesPerConnection = 40;
    // Every name the attacker may ask for answers after the delay; the cached one at once.
    for (int c = 0; c < attackConnections; ++c) {
        for (int i = 0; i < namesPerConnection; ++i) {
            const std::string name = "never-seen-" + std::to_string(c) + "-" + std::to_string(i) + ".example";
            Reply slow = Reply::json(200, registered(name));
            slow.stallAfter = 0;
            slow.stallFor = rdapDelay;
            rdap_.handle("GET", "/rdap/domain/" + name, slow);
        }
    }
    rdap_.handle("GET", "/rdap/domain/cached.example", Reply::json(200, registered("cached.example")));
    auto configuration = this->configuration();
    configuration["workers"] = 16;
    configuration["rdap"]["timeout_seconds"] = 2 * rdapDelay.count();
    configuration["allowances"]["cloud_checks_per_day"] = 1'000'000;
    startSite(configuration);
    const int port = site_->port();
    const auto ca = folder_.path() / "site-ca.pem";

    // The other caller, on two kept-alive connections; the cached name is looked up once first.
    const auto health = RawConnection::open(port, "127.0.0.2", ca, true, 15s);
    const auto check = RawConnection::open(port, "127.0.0.2", ca, true, 15s);
    ASSERT_TRUE(health && check);
    std::size_t healthAnswered = 0, checkAnswered = 0;
    ASSERT_EQ(timed(*check, cloudCheckRequest("cached.example"), checkAnswered).first, 200);

    // The attack: each connection asks for the next unseen name once its last was answered, and
    // again a moment after a refusal.
    std::atomic<bool> attacking{true};
    std::atomic<int> refusals{0}, lookedUp{0};
    std::vector<std::thread> attackers;
    for (int c = 0; c < attackConnections; ++c) {
        attackers.emplace_back([&, c] {
            const auto connection = RawConnection::open(port, "127.0.0.9", ca, true, 15s);
            if (!connection) return;
            std::size_t answered = 0;
            for (int i = 0; attacking && i < namesPerConnection;) {
                const std::string name = "never-seen-" + std::to_string(c) + "-" + std::to_string(i) + ".example";
                const int status = timed(*connection, cloudCheckRequest(name), answered).first;
                if (status == 200) {
                    ++lookedUp;
                    ++i;
                } else if (status == 503) {
                    ++refusals;
                    std::this_thread::sleep_for(20ms);
                } else {
                    return;
                }
            }
        });
    }
    const auto attackNames = [&] {
        std::size_t count = 0;
        for (const auto& request : rdap_.requests()) count += request.rawPath.find("never-seen-") != std::string::npos;
        return count;
    };
    EXPECT_TRUE(test::waitUntil([&] { return attackNames() >= 4; }));

    // The other caller, one request after another, for twice the delay.
    std::vector<double> seconds;
    std::string failure;
    const auto until = Clock::now() + 2 * rdapDelay;
    while (failure.empty() && (Clock::now() < until || seconds.size() < 20)) {
        for (auto [connection, request, answered, what] :
             {std::tuple{health.get(), std::string("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), &healthAnswered, "/healthz"},
              std::tuple{check.get(), cloudCheckRequest("cached.example"), &checkAnswered, "the cached Cloud Check"}}) {
            const auto [status, took] = timed(*connection, request, *answered);
            seconds.push_back(took);
            if (status != 200 || took >= 1.0)
                failure = std::string(what) + " answered " + std::to_string(status) + " after " + std::to_string(took) + " s";
        }
        std::this_thread::sleep_for(50ms);
    }
    const std::size_t lookupsDuring = attackNames();
    attacking = false;
    rdap_.stop();  // the lookups under way end now
    for (auto& attacker : attackers) attacker.join();

    std::sort(seconds.begin(), seconds.end());
    std::printf("the other caller under a slow RDAP server: %zu requests, median %.1f ms, slowest %.1f ms; "
                "the attacker: %zu lookups, %d answered, %d refused at once\n",
                seconds.size(), 1000 * seconds[seconds.size() / 2], 1000 * seconds.back(), lookupsDuring,
                lookedUp.load(), refusals.load());
    EXPECT_EQ(failure, "");
    // The attack was in force: its lookups waited for the server while the other caller asked.
    EXPECT_GE(lookupsDuring, 4u);
    EXPECT_GT(refusals, 0);
}

}  // namespace
}  // namespace gw
