// Cloud Check on the real site, over TLS, against callers that make its work wait: an RDAP server
// that answers slowly or never, asked by callers for names nobody has checked, callers that give up
// and leave, new callers asking for a name the site already knows, and others asking for names
// another RDAP server answers for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/services/common/RawConnection.h"
#include "tests/services/site/SilentRDAPServer.h"
#include "tests/services/site/SiteFixture.h"
#include "tests/support/WaitUntil.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawConnection;
using test::Reply;
using test::cloudCheckRequest;
using test::SilentRDAPServer;
using test::SiteFixture;

// Callers at 127.0.1.1 and on, `connectionsEach` connections each, asking Cloud Check for a new
// name (`nameOf(caller, connection, i)`) as soon as the last is answered, until stop().
class CheckingCrowd {
public:
    CheckingCrowd(int port, const std::filesystem::path& ca, int callers, int connectionsEach,
                  std::function<std::string(int, int, int)> nameOf)
        : nameOf_(std::move(nameOf)) {
        for (int a = 0; a < callers; ++a) {
            for (int c = 0; c < connectionsEach; ++c) {
                threads_.emplace_back([this, port, ca, a, c] {
                    auto connection = RawConnection::open(port, "127.0.1." + std::to_string(1 + a), ca, true, 30s);
                    std::size_t answered = 0;
                    for (int i = 0; connection && asking_; ++i) {
                        const int status = connection->timedRequest(cloudCheckRequest(nameOf_(a, c, i)), answered).first;
                        if (status == 0) return;
                        ++(status == 503 ? refused : this->answered);
                    }
                });
            }
        }
    }
    ~CheckingCrowd() { stop(); }
    void stop() {
        asking_ = false;
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }
    std::atomic<int> answered{0}, refused{0};

private:
    const std::function<std::string(int, int, int)> nameOf_;
    std::atomic<bool> asking_{true};
    std::vector<std::thread> threads_;
};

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

    // Makes the RDAP peer answer each of the names only after `delay`.
    void answerSlowly(const std::vector<std::string>& names, std::chrono::milliseconds delay) {
        for (const auto& name : names) {
            Reply slow = Reply::json(200, registered(name));
            slow.stallAfter = 0;
            slow.stallFor = delay;
            rdap_.handle("GET", "/rdap/domain/" + name, slow);
        }
    }
    // How many of the RDAP peer's requests name a domain that begins with `prefix`.
    std::size_t lookupsOf(const std::string& prefix) const {
        std::size_t count = 0;
        for (const auto& request : rdap_.requests()) count += request.rawPath.find("/domain/" + prefix) != std::string::npos;
        return count;
    }
    static double loadAverage() {
        double load = 0;
        if (FILE* file = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(file, "%lf", &load) != 1) load = 0;
            std::fclose(file);
        }
        return load;
    }
    // How many log lines the site wrote for Cloud Check requests that say `note` (all: "").
    std::size_t cloudCheckLines(const std::string& note = "") {
        std::size_t count = 0;
        for (const auto& line : logLines())
            count += line.find("/api/v1/cloudcheck") != std::string::npos && line.find(note) != std::string::npos;
        return count;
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
    ASSERT_EQ(check->timedRequest(cloudCheckRequest("cached.example"), checkAnswered).first, 200);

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
                const int status = connection->timedRequest(cloudCheckRequest(name), answered).first;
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
            const auto [status, took] = connection->timedRequest(request, *answered);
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

// Callers at eight addresses ask for names whose RDAP server answers only after `rdapDelay`,
// sixteen times as many as the server is asked at once, and leave without waiting (closing their
// connections). The lookups under way run to their end; none of the lookups queued for the
// callers that left is made, and each of their requests leaves its log line as it is dropped.
TEST_F(SiteCloudCheck, WorkForACallerThatLeftIsDropped) {
    constexpr auto rdapDelay = 3s;
    constexpr int callers = 8, connectionsPerCaller = 4, requests = callers * connectionsPerCaller;
    std::vector<std::string> names;
    for (int i = 0; i < requests; ++i) names.push_back("left-" + std::to_string(i) + ".example");
    answerSlowly(names, rdapDelay);
    rdap_.handle("GET", "/rdap/domain/after.example", Reply::json(200, registered("after.example")));
    auto configuration = this->configuration();
    configuration["workers"] = 4;  // one thread of it for each caller
    configuration["rdap"]["timeout_seconds"] = 2 * rdapDelay.count();
    configuration["rdap"]["lookups_per_server"] = 2;
    configuration["allowances"]["cloud_checks_per_day"] = 1'000;
    turnDeadline_ = 30s;  // every lookup left waiting comes to its turn, however slow the machine
    startSite(configuration);
    const auto ca = folder_.path() / "site-ca.pem";

    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < requests; ++i) {
        const std::string address = "127.0.0." + std::to_string(10 + i % callers);
        auto connection = RawConnection::open(site_->port(), address, ca, true, 15s);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->write(cloudCheckRequest(names[static_cast<std::size_t>(i)])));
        connections.push_back(std::move(connection));
    }
    // The RDAP server has as many lookups running as it may; the rest wait in its queue. Then the
    // callers leave.
    ASSERT_TRUE(test::waitUntil([&] { return lookupsOf("left-") >= 2; }));
    connections.clear();
    const std::size_t startedBeforeLeaving = lookupsOf("left-");

    // Another caller's new name is looked up, and every request of the callers that left has been
    // done with: answered (to nobody) or dropped.
    const auto other = RawConnection::open(site_->port(), "127.0.0.2", ca, true, 30s);
    ASSERT_TRUE(other);
    std::size_t answered = 0;
    const auto [status, took] = other->timedRequest(cloudCheckRequest("after.example"), answered);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(test::waitUntil([&] { return cloudCheckLines() >= requests + 1; }, 60s));

    const std::size_t started = lookupsOf("left-");
    const std::size_t dropped = cloudCheckLines("the caller left before its turn");
    std::printf("callers that left: %zu of %d lookups started before they left, %zu after; %zu requests dropped; "
                "the other caller's new name in %.1f s\n",
                startedBeforeLeaving, requests, started - startedBeforeLeaving, dropped, took);
    // A lookup whose turn came as its caller was closing may have started; no later one did.
    EXPECT_LE(started, startedBeforeLeaving + 4);
    EXPECT_GE(dropped, static_cast<std::size_t>(requests) - started);
}

// With the one lookup its RDAP server may run held by a slow answer, another caller's request for a
// new name under the same server is answered 503 once its turn deadline passes, long before the
// server is free, and its lookup is never made.
TEST_F(SiteCloudCheck, ARequestWhoseTurnComesTooLateIsRefusedWithoutRunning) {
    constexpr auto rdapDelay = 4s;
    turnDeadline_ = 1s;
    answerSlowly({"slow.example"}, rdapDelay);
    rdap_.handle("GET", "/rdap/domain/late.example", Reply::json(200, registered("late.example")));
    auto configuration = this->configuration();
    configuration["workers"] = 1;
    configuration["rdap"]["timeout_seconds"] = 2 * rdapDelay.count();
    configuration["rdap"]["lookups_per_server"] = 1;
    startSite(configuration);
    const auto ca = folder_.path() / "site-ca.pem";

    const auto holder = RawConnection::open(site_->port(), "127.0.0.10", ca, true, 15s);
    ASSERT_TRUE(holder && holder->write(cloudCheckRequest("slow.example")));
    ASSERT_TRUE(test::waitUntil([&] { return lookupsOf("slow.") == 1; }));
    const auto other = RawConnection::open(site_->port(), "127.0.0.11", ca, true, 15s);
    ASSERT_TRUE(other);
    std::size_t answered = 0;
    const auto [status, took] = other->timedRequest(cloudCheckRequest("late.example"), answered);
    EXPECT_EQ(status, 503);
    EXPECT_LT(took, 3.0) << "answered when the server came free, not at the deadline";

    // The slow lookup ends and is answered; the late request's lookup was never made.
    EXPECT_EQ(holder->readAnswers(1).complete, 1u);
    EXPECT_EQ(lookupsOf("late."), 0u);
    EXPECT_EQ(cloudCheckLines("its turn did not come in time"), 1u);
}

// While callers at eight addresses keep lookups waiting for a slow RDAP server, callers that the
// site has never seen ask for a name whose age it holds in memory: each is
// answered within a second, although its allowance must first be reserved in the store.
TEST_F(SiteCloudCheck, ACachedAnswerNeverWaitsBehindTheWaitingPool) {
    constexpr auto rdapDelay = 4s;
    constexpr int attackers = 8, namesPerAttacker = 20;
    std::vector<std::string> names;
    const auto busyName = [](int attacker, int i) {
        return "busy-" + std::to_string(attacker) + "-" + std::to_string(i) + ".example";
    };
    for (int a = 0; a < attackers; ++a)
        for (int i = 0; i < namesPerAttacker; ++i) names.push_back(busyName(a, i));
    answerSlowly(names, rdapDelay);
    rdap_.handle("GET", "/rdap/domain/cached.example", Reply::json(200, registered("cached.example")));
    auto configuration = this->configuration();
    configuration["workers"] = 4;
    configuration["rdap"]["timeout_seconds"] = 2 * rdapDelay.count();
    configuration["allowances"]["cloud_checks_per_day"] = 1'000;
    startSite(configuration);
    const int port = site_->port();
    const auto ca = folder_.path() / "site-ca.pem";
    {
        // The name's age is looked up once, by a caller of its own.
        const auto first = RawConnection::open(port, "127.0.0.2", ca, true, 15s);
        ASSERT_TRUE(first);
        std::size_t answered = 0;
        ASSERT_EQ(first->timedRequest(cloudCheckRequest("cached.example"), answered).first, 200);
    }

    std::atomic<bool> attacking{true};
    std::vector<std::thread> threads;
    for (int a = 0; a < attackers; ++a) {
        threads.emplace_back([&, a] {
            const auto connection = RawConnection::open(port, "127.0.0." + std::to_string(10 + a), ca, true, 15s);
            if (!connection) return;
            std::size_t answered = 0;
            for (int i = 0; attacking && i < namesPerAttacker; ++i) {
                if (connection->timedRequest(cloudCheckRequest(busyName(a, i)), answered).first == 0) return;
            }
        });
    }
    EXPECT_TRUE(test::waitUntil([&] { return lookupsOf("busy-") >= 4; }));

    // New callers, one after another, for twice the delay: none holds a reserved allowance.
    std::vector<double> seconds;
    std::string failure;
    const auto until = Clock::now() + 2 * rdapDelay;
    for (int caller = 0; failure.empty() && (Clock::now() < until || seconds.size() < 12); ++caller) {
        const std::string address = "127.0." + std::to_string(1 + caller / 250) + "." + std::to_string(1 + caller % 250);
        const auto connection = RawConnection::open(port, address, ca, true, 15s);
        ASSERT_TRUE(connection);
        std::size_t answered = 0;
        const auto [status, took] = connection->timedRequest(cloudCheckRequest("cached.example"), answered);
        seconds.push_back(took);
        if (status != 200 || took >= 1.0)
            failure = "new caller " + std::to_string(caller) + " answered " + std::to_string(status) + " after " +
                      std::to_string(took) + " s";
    }
    const std::size_t lookupsDuring = lookupsOf("busy-");
    attacking = false;
    rdap_.stop();
    for (auto& thread : threads) thread.join();

    std::sort(seconds.begin(), seconds.end());
    std::printf("new callers of a cached name beside a full pool: %zu callers, median %.1f ms, slowest %.1f ms; "
                "%zu slow lookups\n",
                seconds.size(), 1000 * seconds[seconds.size() / 2], 1000 * seconds.back(), lookupsDuring);
    EXPECT_EQ(failure, "");
    EXPECT_GE(lookupsDuring, 4u);
}

// Callers at 40 addresses, four connections each, ask for names under a TLD whose RDAP server
// takes their lookups and never answers, a new name as soon as the last is answered. Meanwhile
// others' requests that wait on the store alone are each answered within a second, throughout
// (more than twice the lookups' timeout): a problem report, Flight Check availability, a Cloud
// Check of a name whose age is held in memory from a caller the site has never seen, and one of a
// name whose age only the store's cache holds.
TEST_F(SiteCloudCheck, SlowLookupsNeverHoldReportsOrFlightCheck) {
    constexpr int attackers = 40, connectionsEach = 4;
    constexpr auto lookupTimeout = 5s;  // as long as a turn may wait: a held lookup outlasts the turns behind it
    SilentRDAPServer silent;
    rdap_.handle("GET", "/rdap/domain/cached.example", Reply::json(200, registered("cached.example")));
    folder_.write("dns.json", nlohmann::json{{"version", "1.0"},
                                             {"publication", "2026-12-01T00:00:00Z"},
                                             {"services", {{{"example"}, {rdap_.url("/rdap/")}}, {{"test"}, {silent.url()}}}}}
                                  .dump());
    auto configuration = this->configuration();
    configuration["workers"] = 16;
    configuration["rdap"]["timeout_seconds"] = lookupTimeout.count();
    configuration["allowances"]["cloud_checks_per_day"] = 1'000'000;
    configuration["allowances"]["reports_per_hour"] = 100'000;
    configuration["scanner"] = {{"origin", "https://scanner.glintwatch.example"},
                                {"region", "eu-central"},
                                {"processor_manifest", {{"version", "pm-1.4.0"}, {"digest", std::string(64, 'a')}}},
                                {"profile", {{"version", "profile-7"}, {"digest", std::string(64, 'b')}}},
                                {"report_signing_key_id", "report-a"},
                                {"receipt_keys", {{"report-a", test::base64URL(test::newKey().publicKey())}}}};
    startSite(configuration);
    const int port = site_->port();
    const auto ca = folder_.path() / "site-ca.pem";
    // Ages only the store's cache holds (as after a restart), a new one for each round.
    const std::int64_t now = this->now().time_since_epoch().count();
    constexpr int storedNames = 2'000;
    for (int i = 0; i < storedNames; ++i)
        site_->store().cacheAge("stored-" + std::to_string(i) + ".example", 981'173'106, now + 86'400);

    // The others, on kept-alive connections; the held name is looked up once first.
    const auto reporter = RawConnection::open(port, "127.0.0.2", ca, true, 30s);
    const auto planner = RawConnection::open(port, "127.0.0.3", ca, true, 30s);
    const auto checker = RawConnection::open(port, "127.0.0.4", ca, true, 30s);
    ASSERT_TRUE(reporter && planner && checker);
    std::size_t reported = 0, planned = 0, checked = 0;
    ASSERT_EQ(checker->timedRequest(cloudCheckRequest("cached.example"), checked).first, 200);
    const auto post = [](const std::string& path, const std::string& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string report = post("/api/v1/report", nlohmann::json{{"email", "someone@example.org"},
                                                                     {"description", "Links open slowly today."},
                                                                     {"diagnostics", nlohmann::json::object()},
                                                                     {"log_tail", ""}}
                                                          .dump());
    const std::string availability = post("/api/v1/deep-inspection/availability", R"({"contract":"deep_inspection.v1"})");

    CheckingCrowd crowd(port, ca, attackers, connectionsEach, [](int a, int c, int i) {
        return "fresh-" + std::to_string(a) + "-" + std::to_string(c) + "-" + std::to_string(i) + ".test";
    });
    // The lookups are held as many at once as the server may be asked.
    std::vector<double> seconds;
    std::string failure;
    if (!test::waitUntil([&] { return silent.taken() >= 8; }, 60s))
        failure = "only " + std::to_string(silent.taken()) + " lookups were held";
    const auto until = Clock::now() + 2 * lookupTimeout + 1s;
    for (int round = 0; failure.empty() && round < storedNames && (Clock::now() < until || round < 20); ++round) {
        std::this_thread::sleep_for(20ms);
        const auto newcomer =
            RawConnection::open(port, "127.0.2." + std::to_string(1 + round % 250), ca, true, 30s);
        if (!newcomer) {
            failure = "a new caller could not connect in round " + std::to_string(round);
            break;
        }
        std::size_t newcomerAnswered = 0;
        for (auto [connection, request, answered, what] :
             {std::tuple{reporter.get(), report, &reported, "a problem report"},
              std::tuple{planner.get(), availability, &planned, "Flight Check availability"},
              std::tuple{newcomer.get(), cloudCheckRequest("cached.example"), &newcomerAnswered,
                         "a new caller's Cloud Check of an age held in memory"},
              std::tuple{checker.get(), cloudCheckRequest("stored-" + std::to_string(round) + ".example"), &checked,
                         "a Cloud Check of an age the store holds"}}) {
            const auto [status, took] = connection->timedRequest(request, *answered);
            seconds.push_back(took);
            if (failure.empty() && (status != 200 || took >= 1.0))
                failure = std::string(what) + " in round " + std::to_string(round) + " answered " +
                          std::to_string(status) + " after " + std::to_string(took) + " s";
        }
    }
    const std::size_t heldDuring = silent.taken();
    silent.stop();  // the lookups under way fail now, and those after them at once
    crowd.stop();

    ASSERT_FALSE(seconds.empty()) << failure;
    std::sort(seconds.begin(), seconds.end());
    std::printf("others beside %d callers' held lookups: %zu requests, median %.1f ms, slowest %.1f ms; "
                "the callers: %zu lookups held, %d answered, %d refused\n",
                attackers, seconds.size(), 1000 * seconds[seconds.size() / 2], 1000 * seconds.back(), heldDuring,
                crowd.answered.load(), crowd.refused.load());
    EXPECT_EQ(failure, "");
    EXPECT_GE(site_->store().reports().size(), 20u);
}

// Callers at 40 addresses, four connections each, ask for names nobody has checked under the TLDs
// of one, two or three RDAP servers that never answer (one for both .com and .net; one silent
// from the first byte, one that shakes hands and reads the request first), a new name as soon as
// the last is answered. Meanwhile another caller's Cloud Checks of new .org names, which a fourth,
// healthy server answers, are each answered with the age it gives within a second of being sent,
// throughout (more than twice the lookups' timeout, so through the lookups that hang and the hold
// that follows them): however many servers hang, each holds only its own domains.
TEST_F(SiteCloudCheck, AnyNumberOfHangingRDAPServersHoldOnlyTheirOwnDomains) {
    constexpr int attackers = 40, connectionsEach = 4;
    constexpr auto lookupTimeout = 3s;
    constexpr int orgNames = 1'000;
    const std::vector<std::vector<std::string>> tldsOf = {{"com", "net"}, {"info"}, {"biz"}};
    test::TestCertificateAuthority hangingCA;
    folder_.write("rdap-ca.pem", rdap_.caPEM() + hangingCA.certificatePEM());
    for (std::size_t hangingCount = 1; hangingCount <= tldsOf.size(); ++hangingCount) {
        SCOPED_TRACE(std::to_string(hangingCount) + " hanging servers");
        const std::string round = std::to_string(hangingCount);
        std::vector<std::unique_ptr<SilentRDAPServer>> hanging;
        nlohmann::json services = nlohmann::json::array();
        for (std::size_t s = 0; s < hangingCount; ++s) {
            hanging.push_back(s % 2 ? std::make_unique<SilentRDAPServer>(hangingCA) : std::make_unique<SilentRDAPServer>());
            services.push_back({tldsOf[s], {hanging.back()->url()}});
        }
        services.push_back({{"org"}, {rdap_.url("/rdap/")}});
        for (int i = 0; i < orgNames; ++i) {
            const std::string name = "fresh-" + round + "-" + std::to_string(i) + ".org";
            rdap_.handle("GET", "/rdap/domain/" + name, Reply::json(200, registered(name)));
        }
        folder_.write("dns.json", nlohmann::json{{"version", "1.0"},
                                                 {"publication", "2026-12-01T00:00:00Z"},
                                                 {"services", services}}
                                      .dump());
        auto configuration = this->configuration();
        configuration["workers"] = 16;
        configuration["rdap"]["timeout_seconds"] = lookupTimeout.count();
        configuration["allowances"]["cloud_checks_per_day"] = 1'000'000;
        site_.reset();
        startSite(configuration);
        const int port = site_->port();
        const auto ca = folder_.path() / "site-ca.pem";
        const auto checker = RawConnection::open(port, "127.0.0.4", ca, true, 30s);
        ASSERT_TRUE(checker);

        // Each caller asks under the TLDs of one hanging server, in turn.
        CheckingCrowd crowd(port, ca, attackers, connectionsEach, [&tldsOf, hangingCount, round](int a, int c, int i) {
            const auto& tlds = tldsOf[static_cast<std::size_t>(a) % hangingCount];
            return "fresh-" + round + "-" + std::to_string(a) + "-" + std::to_string(c) + "-" + std::to_string(i) + "." +
                   tlds[static_cast<std::size_t>(c) % tlds.size()];
        });
        std::vector<double> seconds;
        std::string failure;
        // Every hanging server holds lookups.
        for (std::size_t s = 0; s < hangingCount && failure.empty(); ++s) {
            if (!test::waitUntil([&] { return hanging[s]->taken() >= 4; }, 60s))
                failure = "server " + std::to_string(s) + " held only " + std::to_string(hanging[s]->taken()) + " lookups";
        }
        const double loadBefore = loadAverage();
        const auto until = Clock::now() + 2 * lookupTimeout + 1s;
        std::size_t checked = 0;
        for (int i = 0; failure.empty() && i < orgNames && (Clock::now() < until || i < 20); ++i) {
            std::this_thread::sleep_for(20ms);
            const std::string name = "fresh-" + round + "-" + std::to_string(i) + ".org";
            const auto [status, took] = checker->timedRequest(cloudCheckRequest(name), checked);
            seconds.push_back(took);
            const std::string body = status == 200 ? checker->readAnswers(checked).answers.back().body : "";
            if (status != 200 || took >= 1.0 || body.find("\"domain_age_days\":null") != std::string::npos)
                failure = "a new .org name in check " + std::to_string(i) + " answered " + std::to_string(status) +
                          " after " + std::to_string(took) + " s: " + body;
        }
        const double loadAfter = loadAverage();
        std::size_t heldDuring = 0;
        for (const auto& server : hanging) heldDuring += server->taken();
        for (const auto& server : hanging) server->stop();  // the lookups under way fail now
        crowd.stop();

        ASSERT_FALSE(seconds.empty()) << failure;
        std::sort(seconds.begin(), seconds.end());
        std::printf("new .org names beside %d callers x %d connections on %zu hanging servers: %zu answered, "
                    "median %.1f ms, slowest %.1f ms (load %.1f to %.1f); the callers: %zu lookups held, %d answered, "
                    "%d refused\n",
                    attackers, connectionsEach, hangingCount, seconds.size(), 1000 * seconds[seconds.size() / 2],
                    1000 * seconds.back(), loadBefore, loadAfter, heldDuring, crowd.answered.load(), crowd.refused.load());
        EXPECT_EQ(failure, "");
        // The callers of the hanging servers were told at once that their checks are unavailable.
        EXPECT_GT(crowd.refused.load(), 0);
    }
}

// A server is held down only while its lookups time out, and for its hold alone. First it answers
// every lookup in half the timeout, a dozen at once from several callers, more than it
// is asked at once: each is answered with its age, and the server is never held down. Then it
// stops answering: the lookup that times out is answered without an age, and a check of another
// of its domains is answered 503 at once, asking it nothing. Once it answers again, its domains
// are refused until the hold has passed (from the time-out), and looked up again after it.
TEST_F(SiteCloudCheck, AServerIsHeldDownOnlyWhileItsLookupsTimeOut) {
    constexpr auto lookupTimeout = 4s, slowAnswer = 2s;
    constexpr auto hold = 2s;
    std::atomic<bool> hanging{false};
    for (int i = 0; i < 100; ++i) {
        const std::string name = "held-" + std::to_string(i) + ".example";
        rdap_.handle("GET", "/rdap/domain/" + name, [&hanging, name, slowAnswer, this](const test::RecordedRequest&) {
            Reply answer = Reply::json(200, registered(name));
            answer.stallAfter = 0;
            answer.stallFor = hanging ? 60s : slowAnswer;
            return answer;
        });
    }
    auto configuration = this->configuration();
    configuration["rdap"]["timeout_seconds"] = lookupTimeout.count();
    configuration["rdap"]["lookups_per_server"] = 4;  // within the peer's own threads
    configuration["rdap"]["hold_down_seconds"] = hold.count();
    configuration["allowances"]["cloud_checks_per_day"] = 1'000;
    turnDeadline_ = 20s;
    startSite(configuration);
    const int port = site_->port();
    const auto ca = folder_.path() / "site-ca.pem";
    const auto check = [&](const std::string& from, int name) {
        struct Checked {
            int status = 0;
            double took = 0;
            std::string body;
        };
        const auto connection = RawConnection::open(port, from, ca, true, 30s);
        if (!connection) return Checked{};
        std::size_t answered = 0;
        const auto [status, took] =
            connection->timedRequest(cloudCheckRequest("held-" + std::to_string(name) + ".example"), answered);
        return Checked{status, took, status ? connection->readAnswers(1).answers.back().body : ""};
    };

    // Slow but in time.
    std::vector<std::thread> callers;
    std::mutex mutex;
    std::vector<std::string> slowFailures;
    for (int i = 0; i < 12; ++i) {
        callers.emplace_back([&, i] {
            const auto checked = check("127.0.3." + std::to_string(1 + i % 4), i);
            if (checked.status != 200 || checked.body.find("\"domain_age_days\":null") != std::string::npos) {
                std::lock_guard lock(mutex);
                slowFailures.push_back(std::to_string(checked.status) + " " + checked.body);
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(slowFailures, std::vector<std::string>{});
    const auto after = check("127.0.3.9", 12);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(lookupsOf("held-12."), 1u);

    // Hanging: its lookup times out, and its other domains are refused at once.
    hanging = true;
    const auto hungAt = Clock::now();
    const auto hung = check("127.0.3.10", 20);
    EXPECT_EQ(hung.status, 200);
    EXPECT_NE(hung.body.find("\"domain_age_days\":null"), std::string::npos) << hung.body;
    const auto refused = check("127.0.3.11", 21);
    EXPECT_EQ(refused.status, 503);
    EXPECT_LT(refused.took, 1.0);
    EXPECT_EQ(lookupsOf("held-21."), 0u);

    // Back after the hold, and only after it: the hold began no earlier than the time-out.
    hanging = false;
    int name = 22, refusals = 0;
    auto answeredAt = Clock::now();
    for (; name < 100; ++name) {
        answeredAt = Clock::now();
        const auto checked = check("127.0.3.12", name);
        if (checked.status == 200) {
            EXPECT_EQ(checked.body.find("\"domain_age_days\":null"), std::string::npos) << checked.body;
            break;
        }
        EXPECT_EQ(checked.status, 503);
        EXPECT_LT(checked.took, 1.0);
        ++refusals;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_LT(name, 100) << "the server never came back";
    EXPECT_GE(answeredAt - hungAt, lookupTimeout + hold - 100ms);
    EXPECT_GT(refusals, 0);
    std::size_t holds = 0;
    for (const auto& line : logLines()) holds += line.find("is held down for 2 s") != std::string::npos;
    EXPECT_EQ(holds, 1u);
}

// A server's queue holds only its bound, and when it is full, the caller holding the most of it
// gives way to a newcomer holding less. One caller asks for eight slow names at once: two run, four
// wait, and two are refused at once. A new caller's check is then taken, the crowd's latest
// waiting check is refused in its place, and the newcomer's lookup goes before the crowd's next
// ones; a further check of the crowd's is refused at once, since it still holds the most.
TEST_F(SiteCloudCheck, AServersQueueRefusesBeyondItsBoundAndItsLargestHolderGivesWay) {
    constexpr auto rdapDelay = 1s;
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i) names.push_back("crowd-" + std::to_string(i) + ".example");
    names.push_back("newcomer.example");
    answerSlowly(names, rdapDelay);
    auto configuration = this->configuration();
    configuration["rdap"]["timeout_seconds"] = 10;
    configuration["rdap"]["lookups_per_server"] = 2;
    configuration["rdap"]["queued_per_server"] = 4;
    configuration["allowances"]["cloud_checks_per_day"] = 1'000;
    turnDeadline_ = 30s;
    startSite(configuration);
    const int port = site_->port();
    const auto ca = folder_.path() / "site-ca.pem";

    struct Checked {
        std::atomic<int> status{0};
        std::atomic<double> took{0};
    };
    std::vector<Checked> checked(names.size());
    std::atomic<int> refusals{0};
    std::vector<std::thread> callers;
    const auto ask = [&](std::size_t i, const std::string& from) {
        callers.emplace_back([&, i, from] {
            const auto connection = RawConnection::open(port, from, ca, true, 30s);
            if (!connection) return;
            std::size_t answered = 0;
            const auto [status, took] = connection->timedRequest(cloudCheckRequest(names[i]), answered);
            checked[i].took = took;
            checked[i].status = status;
            if (status == 503) ++refusals;
        });
    };
    for (std::size_t i = 0; i < 8; ++i) ask(i, "127.0.4.1");
    ASSERT_TRUE(test::waitUntil([&] { return refusals == 2 && lookupsOf("crowd-") == 2; }))
        << refusals << " refused, " << lookupsOf("crowd-") << " asked";
    ask(names.size() - 1, "127.0.4.2");
    ASSERT_TRUE(test::waitUntil([&] { return refusals == 3; })) << refusals;
    ask(8, "127.0.4.1");
    for (auto& caller : callers) caller.join();

    int answered = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        if (checked[i].status == 503) EXPECT_LT(checked[i].took, 1.0);
        else EXPECT_EQ(checked[i].status, 200);
        answered += checked[i].status == 200;
    }
    EXPECT_EQ(checked[names.size() - 1].status, 200);
    EXPECT_EQ(checked[8].status, 503);
    EXPECT_EQ(answered, 6);
    // The newcomer was asked among the first four: right after the two that ran.
    const auto requests = rdap_.requests();
    std::vector<std::string> order;
    for (const auto& request : requests) order.push_back(request.rawPath.substr(request.rawPath.rfind('/') + 1));
    const auto newcomer = std::find(order.begin(), order.end(), "newcomer.example");
    ASSERT_NE(newcomer, order.end());
    EXPECT_LT(newcomer - order.begin(), 4) << testing::PrintToString(order);
}

}  // namespace
}  // namespace gw
